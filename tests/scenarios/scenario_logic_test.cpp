// The scenario runner's own logic: how scenario text becomes bytes, and what
// its comparisons accept.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/scenario_setup.h"
#include "tools/common/escapes.h"

namespace scenario {
namespace {

using nlohmann::json;

TEST(ScenarioText, CodePointsUpToFFAreSingleBytes) {
  Bytes out;
  std::string error;
  // As nlohmann hands it over: "\n\r\u00c4\u0010A\u00ff" in JSON.
  ASSERT_TRUE(DecodeByteString(json::parse(R"("\n\r\u00c4\u0010A\u00ff\u0000")").get<std::string>(), &out, &error))
      << error;
  EXPECT_EQ(out, Bytes("\n\r\xc4\x10" "A\xff", 6) + Bytes(1, '\0'));

  EXPECT_FALSE(DecodeByteString(json::parse(R"("\u2500")").get<std::string>(), &out, &error));
  EXPECT_NE(error.find("U+2500"), std::string::npos);
  EXPECT_FALSE(DecodeByteString("\xc3", &out, &error));  // truncated sequence
}

TEST(ScenarioText, DefinesExpandNestedAndRejectTypos) {
  Defines d = {{"rule", "--"}, {"banner", "T{rule}"}, {"loop", "{loop}"}};
  Bytes out;
  std::string error;
  ASSERT_TRUE(ExpandDefines("{banner}x{{y}", d, &out, &error)) << error;
  EXPECT_EQ(out, "T--x{y}");
  EXPECT_FALSE(ExpandDefines("{baner}", d, &out, &error));
  EXPECT_NE(error.find("baner"), std::string::npos);
  EXPECT_FALSE(ExpandDefines("{loop}", d, &out, &error));
  EXPECT_FALSE(ExpandDefines("{rule", d, &out, &error));
}

TEST(ScenarioText, SharedTextsAllExpand) {
  Defines d;
  std::string error;
  ASSERT_TRUE(BaseDefines(PROMBURN_SOURCE_DIR, &d, &error)) << error;
  // A typo in a name inside the shared file shows here, not only in the
  // groups that happen to use that text.
  for (const auto& [name, raw] : d) {
    Bytes out;
    EXPECT_TRUE(ExpandDefines(raw, d, &out, &error)) << name << ": " << error;
  }
  Bytes rule, banner, usage;
  ASSERT_TRUE(ExpandDefines("{rule}", d, &rule, &error));
  EXPECT_EQ(rule, Bytes(79, '\xc4'));
  ASSERT_TRUE(ExpandDefines("{banner}", d, &banner, &error));
  ASSERT_TRUE(ExpandDefines("{usage}", d, &usage, &error));
  EXPECT_EQ(usage.substr(0, banner.size()), banner);
}

TEST(KeyEscapes, DecodeAndRoundTrip) {
  struct Case {
    const char* in;
    Bytes out;
  } cases[] = {
      {R"(\r)", "\r"}, {R"(a\nb)", "a\nb"}, {R"(\x1b)", "\x1b"}, {R"(\x1bA)", "\x1b" "A"},
      {R"(\\)", "\\"}, {R"(\e\0)", Bytes("\x1b\0", 2)}, {R"(\xf)", "\x0f"},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string error;
    ASSERT_TRUE(tools::DecodeEscapes(c.in, &out, &error)) << c.in << ": " << error;
    EXPECT_EQ(out, c.out) << c.in;
  }
  for (const char* bad : {"\\", "\\q", "\\xg"}) {
    Bytes out;
    std::string error;
    EXPECT_FALSE(tools::DecodeEscapes(bad, &out, &error)) << bad;
  }
  // What the runner passes on a tool's command line decodes to the same bytes.
  Bytes all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Bytes back;
  std::string error;
  ASSERT_TRUE(tools::DecodeEscapes(tools::EscapeBytes(all), &back, &error)) << error;
  EXPECT_EQ(back, all);
}

TEST(Comparisons, TextDifferenceNamesTheFirstDifferingByte) {
  EXPECT_EQ(DescribeTextDifference("abc", "abc"), "");
  std::string d = DescribeTextDifference("abcdef", "abXdef");
  EXPECT_NE(d.find("byte 2"), std::string::npos) << d;
  d = DescribeTextDifference("abc", "abcd");  // a longer text is a difference too
  EXPECT_NE(d.find("byte 3"), std::string::npos) << d;
  EXPECT_NE(DescribeBinaryDifference(Bytes(4, 'a'), Bytes(5, 'a')), "");
  d = DescribeBinaryDifference(Bytes("\x00\x01\x02\x03", 4), Bytes("\x00\x01\xff\xff", 4));
  EXPECT_NE(d.find("2 bytes differ"), std::string::npos) << d;
  EXPECT_NE(d.find("00002h"), std::string::npos) << d;
}

TEST(Comparisons, TraceLinesInOrderAndAbsent) {
  Bytes trace = "cli\nout8 0070 8d\nr8 fffc0000 bf\nflat\n";
  EXPECT_EQ(CheckLines(trace, {"cli", "flat"}, {"reset"}), "");
  EXPECT_NE(CheckLines(trace, {"flat", "cli"}, {}), "");          // wrong order
  EXPECT_NE(CheckLines(trace, {"out8 0070"}, {}), "");            // whole lines only
  EXPECT_NE(CheckLines(trace, {}, {"r8 fffc0000 bf"}), "");
}

TEST(Comparisons, TraceFilesComparedLineByLine) {
  std::string base = testing::TempDir() + "/scenario_logic_";
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(base + name, std::ios::binary) << text;
    return base + name;
  };
  std::string a = write("a", "cli\nflat\nhlt\n");
  std::string b = write("b", "cli\nflat\nhlt\n");
  std::string c = write("c", "cli\nsti\nhlt\n");
  std::string d = write("d", "cli\nflat\n");
  EXPECT_EQ(CompareFileLines(a, b), "");
  std::string diff = CompareFileLines(a, c);
  EXPECT_NE(diff.find("line 2"), std::string::npos) << diff;
  diff = CompareFileLines(a, d);  // one trace ends early
  EXPECT_NE(diff.find("line 3"), std::string::npos) << diff;
  EXPECT_NE(CompareFileLines(a, base + "missing"), "");
  EXPECT_EQ(CheckFileLines(a, {"cli", "hlt"}, {"reset"}), "");
  EXPECT_NE(CheckFileLines(a, {"hlt", "cli"}, {}), "");
}

TEST(ScenarioData, NumbersAndSizes) {
  uint64_t n = 0;
  EXPECT_TRUE(ParseSize("512K", &n));
  EXPECT_EQ(n, 0x80000u);
  EXPECT_TRUE(ParseSize("1M", &n));
  EXPECT_EQ(n, 0x100000u);
  EXPECT_TRUE(ParseNumber(json("FF000h"), &n));
  EXPECT_EQ(n, 0xFF000u);
  EXPECT_TRUE(ParseNumber(json("0x10"), &n));
  EXPECT_EQ(n, 16u);
  EXPECT_FALSE(ParseNumber(json("12x"), &n));
  EXPECT_FALSE(ParseNumber(json(-1), &n));
}

TEST(ScenarioData, GroupParsingRejectsWhatWouldCheckNothing) {
  struct Case {
    const char* json;
    const char* errorPart;  // null: accepted
  } cases[] = {
      {R"({"scenarios": [{"name": "a", "tail": "", "exit": 1, "console": "{rule}"}]})", nullptr},
      {R"({"scenarios": [{"name": "a", "tail": "", "exit": 1, "consol": "x"}]})", "consol"},
      {R"({"scenarios": [{"name": "a", "tail": ""}]})", "checks nothing"},
      {R"({"scenarios": [{"name": "a", "tail": "", "console": ""}]})", "exit status"},
      {R"({"scenarios": [{"name": "a", "exit": 1}, {"name": "a", "exit": 1}]})", "twice"},
      {R"({"scenarios": [{"name": "a", "runs": [{"exit": 1}], "exit": 1}]})", "inside a run"},
      {R"({"scenarios": [{"name": "a", "tail": "", "exit": 1, "console": "{nope}"}]})", "nope"},
      {R"({"scenarios": [{"name": "a", "files": {"../X.ROM": {"size": 1}}, "exit": 1}]})", "folder"},
      {R"({"scenarios": [{"name": "a", "exit": 1, "driveFiles": [{"file": "/etc/x", "absent": true}]}]})", "folder"},
  };
  for (const Case& c : cases) {
    std::vector<Scenario> out;
    std::string error;
    bool ok = ParseGroup("g", json::parse(c.json), {{"rule", "-"}}, &out, &error);
    if (c.errorPart == nullptr) {
      EXPECT_TRUE(ok) << c.json << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.json;
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.json << ": " << error;
    }
  }
}

TEST(ScenarioData, ArgsBecomeTheBlankJoinedTail) {
  std::vector<Scenario> out;
  std::string error;
  ASSERT_TRUE(ParseGroup("g", json::parse(R"({"scenarios": [
      {"name": "a", "args": ["BIOS.ROM", "/-B"], "exit": 1},
      {"name": "b", "args": [], "exit": 1},
      {"name": "c", "runs": [{"tail": " X", "exit": 1}, {"args": ["Y"], "exit": 0}],
       "files": {"X": {"size": 4}}}]})"),
                         {}, &out, &error))
      << error;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].runs[0].tail, " BIOS.ROM /-B");
  EXPECT_EQ(out[1].runs[0].tail, "");
  ASSERT_EQ(out[2].runs.size(), 2u);
  EXPECT_EQ(out[2].runs[1].tail, " Y");
  EXPECT_EQ(out[2].runs[0].files.size(), 1u);  // scenario files go before the first run
  EXPECT_TRUE(out[2].runs[1].files.empty());
}

TEST(ScenarioData, RowsBecomeOneTestEachWithTheirOwnValues) {
  std::vector<Scenario> out;
  std::string error;
  ASSERT_TRUE(ParseGroup("g", json::parse(R"({"board": "bare-rom", "scenarios": [
      {"name": "flash", "tail": " NEW.ROM", "exit": 0, "console": "[{part}]",
       "rows": [{"name": "a", "board": "piix4-sst39sf020", "defines": {"part": "SST"}},
                {"name": "b", "exit": 1, "defines": {"part": "AMD"}, "tail": " X.ROM"}]}]})"),
                         {}, &out, &error))
      << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "flash/a");
  EXPECT_EQ(out[0].board, "piix4-sst39sf020");
  EXPECT_EQ(*out[0].runs[0].console, "[SST]");
  EXPECT_EQ(*out[0].runs[0].exitStatus, 0);
  EXPECT_EQ(out[1].name, "flash/b");
  EXPECT_EQ(out[1].board, "bare-rom");  // the group's board where the row names none
  EXPECT_EQ(*out[1].runs[0].console, "[AMD]");
  EXPECT_EQ(*out[1].runs[0].exitStatus, 1);
  EXPECT_EQ(out[1].runs[0].tail, " X.ROM");

  const struct {
    const char* json;
    const char* errorPart;
  } bad[] = {
      {R"({"scenarios": [{"name": "s", "exit": 1, "console": "{x}", "rows": [{"name": "a"}]}]})", "s/a"},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": [{"name": "a"}, {"name": "a"}]}]})", "twice"},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": [{"exit": 0}]}]})", "needs a \"name\""},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": []}]})", "non-empty"},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": [{"name": "a", "consol": ""}]}]})", "consol"},
  };
  for (const auto& c : bad) {
    out.clear();
    EXPECT_FALSE(ParseGroup("g", json::parse(c.json), {}, &out, &error)) << c.json;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.json << ": " << error;
  }
}

}  // namespace
}  // namespace scenario
