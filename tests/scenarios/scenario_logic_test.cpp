// The scenario runner's own logic: how scenario text becomes bytes, and what
// its comparisons accept.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

#include "sim/bios_image.h"
#include "tests/common/temp_dir.h"
#include "tests/scenarios/process.h"
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/scenario_setup.h"
#include "tests/scenarios/trace_stream.h"
#include "tools/common/escapes.h"

namespace scenario {
namespace {

using nlohmann::json;

// Checks the helpers the scenario runner is built on, without starting either of its tools. The
// tests follow scenario data along its path: JSON strings become bytes, defines are expanded,
// groups are parsed into scenarios and runs, and results are compared as text, binary or trace
// lines. Most helpers report failure by returning false with a message in `error`, while the
// comparisons return an empty string for a match, so many tests look for a telling part of the
// message as well as the failure. The trace tests feed TraceStreams by hand in awkward pieces, and
// one test starts real shell children to cover RunTogether.
TEST(ScenarioText, CodePointsUpToFFAreSingleBytes) {
  Bytes out;
  std::string error;
  // As nlohmann hands it over: "\n\r\u00c4\u0010A\u00ff" in JSON.
  ASSERT_TRUE(DecodeByteString(json::parse(R"("\n\r\u00c4\u0010A\u00ff\u0000")").get<std::string>(),
                               &out, &error))
      << error;
  EXPECT_EQ(out, Bytes("\n\r\xc4\x10"
                       "A\xff",
                       6) +
                     Bytes(1, '\0'));

  // A code point above FFh has no single byte to stand for it, so it is refused, and the message
  // names it for whoever wrote the scenario.
  EXPECT_FALSE(DecodeByteString(json::parse(R"("\u2500")").get<std::string>(), &out, &error));
  EXPECT_NE(error.find("U+2500"), std::string::npos);
  EXPECT_FALSE(DecodeByteString("\xc3", &out, &error));  // truncated sequence
}

TEST(ScenarioText, DefinesExpandNestedAndRejectTypos) {
  // `banner` refers to another define and `loop` to itself, so one table covers both nesting and
  // endless recursion.
  Defines d = {{"rule", "--"}, {"banner", "T{rule}"}, {"loop", "{loop}"}};
  Bytes out;
  std::string error;
  // {banner} becomes T{rule} and then T--, the x is copied, and {{ gives one literal brace. The
  // closing brace after y belongs to no open name, so it stays as it is.
  ASSERT_TRUE(ExpandDefines("{banner}x{{y}", d, &out, &error)) << error;
  EXPECT_EQ(out, "T--x{y}");
  EXPECT_FALSE(ExpandDefines("{baner}", d, &out, &error));
  EXPECT_NE(error.find("baner"), std::string::npos);
  // A define that contains itself must end in an error, not in unbounded expansion. The next check
  // covers a name whose closing brace never comes.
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
  // Pins the shared rule at exactly 79 bytes of C4h, so an edit of the shared texts that changes
  // its length fails here.
  EXPECT_EQ(rule, Bytes(79, '\xc4'));
  ASSERT_TRUE(ExpandDefines("{banner}", d, &banner, &error));
  ASSERT_TRUE(ExpandDefines("{usage}", d, &usage, &error));
  EXPECT_EQ(usage.substr(0, banner.size()), banner);
}

TEST(KeyEscapes, DecodeAndRoundTrip) {
  // In the table, \x takes at most two hex digits, so \x1bA is the byte 1Bh followed by a plain A,
  // and \xf with its single digit is 0Fh. The expected C++ literal has to be split because the
  // compiler's own \x has no such limit. The case with a NUL gives its length for the same reason
  // as any literal holding one: it would otherwise end there.
  struct Case {
    const char* in;
    Bytes out;
  } cases[] = {
      {R"(\r)", "\r"},
      {R"(a\nb)", "a\nb"},
      {R"(\x1b)", "\x1b"},
      {R"(\x1bA)",
       "\x1b"
       "A"},
      {R"(\\)", "\\"},
      {R"(\e\0)", Bytes("\x1b\0", 2)},
      {R"(\xf)", "\x0f"},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string error;
    ASSERT_TRUE(tools::DecodeEscapes(c.in, &out, &error)) << c.in << ": " << error;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // The three refusals are a backslash with nothing after it, an unknown escape letter, and \x
  // without a hex digit.
  for (const char* bad : {"\\", "\\q", "\\xg"}) {
    Bytes out;
    std::string error;
    EXPECT_FALSE(tools::DecodeEscapes(bad, &out, &error)) << bad;
  }
  // What the runner passes on a tool's command line decodes to the same bytes.
  Bytes all;
  // Covers all 256 byte values, among them NUL and the backslash itself, since tails and keys
  // travel through this escaping on a command line.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Bytes back;
  std::string error;
  ASSERT_TRUE(tools::DecodeEscapes(tools::EscapeBytes(all), &back, &error)) << error;
  EXPECT_EQ(back, all);
}

TEST(Comparisons, TextDifferenceNamesTheFirstDifferingByte) {
  EXPECT_EQ(DescribeTextDifference("abc", "abc"), "");
  // Offsets in the message count from zero: a and b match at 0 and 1, so the X is byte 2. For abc
  // against abcd the difference lies at 3, just past the end of the shorter text.
  std::string d = DescribeTextDifference("abcdef", "abXdef");
  EXPECT_NE(d.find("byte 2"), std::string::npos) << d;
  d = DescribeTextDifference("abc", "abcd");  // a longer text is a difference too
  EXPECT_NE(d.find("byte 3"), std::string::npos) << d;
  // The four common bytes are equal, so only the lengths can give this difference away.
  EXPECT_NE(DescribeBinaryDifference(Bytes(4, 'a'), Bytes(5, 'a')), "");
  // The lengths are explicit because the data begins with a NUL. Offsets 2 and 3 differ, hence a
  // count of two and a first offset written as 00002h.
  d = DescribeBinaryDifference(Bytes("\x00\x01\x02\x03", 4), Bytes("\x00\x01\xff\xff", 4));
  EXPECT_NE(d.find("2 bytes differ"), std::string::npos) << d;
  EXPECT_NE(d.find("00002h"), std::string::npos) << d;
}

TEST(Comparisons, TraceLinesInOrderAndAbsent) {
  Bytes trace = "cli\nout8 0070 8d\nr8 fffc0000 bf\nflat\n";
  EXPECT_EQ(CheckLines(trace, {"cli", "flat"}, {"reset"}), "");
  EXPECT_NE(CheckLines(trace, {"flat", "cli"}, {}), "");  // wrong order
  EXPECT_NE(CheckLines(trace, {"out8 0070"}, {}), "");    // whole lines only
  EXPECT_NE(CheckLines(trace, {}, {"r8 fffc0000 bf"}), "");

  // A fold line stands for the lines it folds: lines 3 to 7 are 40, 00,
  // 40, 00, 40 in turn.
  const Bytes folded = "r8 a 40\nr8 a 00\n* 5\ncli\n";
  EXPECT_EQ(CheckLines(folded, {"r8 a 00", "r8 a 40", "r8 a 00", "r8 a 40", "cli"}, {}), "");
  EXPECT_EQ(CheckLines(folded, {"r8 a 40", "r8 a 40", "r8 a 40", "r8 a 40", "cli"}, {}), "");
  EXPECT_NE(CheckLines(folded, {"r8 a 40", "r8 a 40", "r8 a 40", "r8 a 40", "r8 a 40"}, {}), "");
  const std::string unwanted = CheckLines(folded, {}, {"r8 a 00"});
  // A line written out is reported by its own number, while a match inside a fold is reported once
  // with the range the fold covers.
  EXPECT_NE(unwanted.find("unwanted line 2: r8 a 00"), std::string::npos) << unwanted;
  EXPECT_NE(unwanted.find("unwanted lines among 3 to 7: r8 a 00"), std::string::npos) << unwanted;
  EXPECT_EQ(CheckLines(folded, {}, {"* 5"}), "");  // not a line of the trace
}

// Feeds `text` to one side of `streams` in pieces of `piece` bytes.
void Feed(TraceStreams& streams, size_t side, const std::string& text, size_t piece) {
  // The last piece may be shorter than `piece`, so its size is cut to what is left of the text.
  for (size_t at = 0; at < text.size(); at += piece)
    streams.data(side, text.data() + at, std::min(piece, text.size() - at));
}

// Builds one numbered line for each value from `from` to `to`, both included. The line numbered
// `changed` gets a different text; the default of 0 changes nothing as long as `from` is at least
// 1.
std::string Lines(int from, int to, int changed = 0) {
  std::string text;
  for (int i = from; i <= to; ++i)
    text += (i == changed ? "w8 changed " : "r8 line ") + std::to_string(i) + "\n";
  return text;
}

TEST(TraceStreams, ComparedAsTheyComeWhateverTheChunks) {
  const struct {
    std::string sim, dos;
    const char* wantLine;   // null: alike
    const char* wantShown;  // a text the difference shows
  } cases[] = {
      {Lines(1, 40), Lines(1, 40), nullptr, nullptr},
      {Lines(1, 40), Lines(1, 40, 12), "part at line 12\n", "w8 changed 12"},
      {Lines(1, 900), Lines(1, 900, 777), "part at line 777\n", "w8 changed 777"},
      {Lines(1, 40), Lines(1, 10), "part at line 11\n", "(end of trace)"},
      {Lines(1, 10), Lines(1, 40), "part at line 11\n", "r8 line 11"},
      {"cli\nflat", "cli\nflap", "part at line 2\n", "flap"},  // within a last line without a break
      // Folded traces: the line numbers are those of the unfolded trace.
      {"a\nb\n* 100\nc\n", "a\nb\n* 100\nd\n", "part at line 103\n", "d"},
      {"a\nb\n* 100\nc\n", "a\nb\n* 101\nc\n", "part at line 3\n", "* 101"},
      {"a\nb\n* 9\n*\nb\n* 12\nc\n", "a\nb\n* 9\n*\nb\n* 12\nd\n", "part at line 26\n", "d"},
  };
  for (const auto& c : cases) {
    // A piece of 1 byte splits every line, 7 cuts at shifting places within lines, and 65536 is
    // larger than any text here, so each Feed is a single call. The result must not depend on the
    // choice.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 16}) {
      TraceStreams streams({"sim", "dos"}, {nullptr, nullptr});
      // The two sides arrive out of step.
      Feed(streams, 0, c.sim.substr(0, c.sim.size() / 2), piece);
      // This side gets its whole text while the other has only half, so the surplus has to be kept
      // until its counterpart arrives.
      Feed(streams, 1, c.dos, piece);
      Feed(streams, 0, c.sim.substr(c.sim.size() / 2), piece);
      // Both ends must be announced before the result is read: where one trace is a prefix of the
      // other, only the end of the shorter one makes the difference certain.
      streams.end(1);
      streams.end(0);
      const std::string d = streams.difference();
      SCOPED_TRACE(c.dos.substr(0, 40) + " piece " + std::to_string(piece));
      if (!c.wantLine) {
        EXPECT_EQ(d, "");
        continue;
      }
      EXPECT_NE(d.find(c.wantLine), std::string::npos) << d;
      EXPECT_NE(d.find(c.wantShown), std::string::npos) << d;
    }
  }
  // The lines before the difference are shown, and only a few of them.
  TraceStreams streams({"sim", "dos"}, {nullptr, nullptr});
  Feed(streams, 0, Lines(1, 40), 100);
  Feed(streams, 1, Lines(1, 40, 30), 100);
  // Neither side has been ended here; a difference in the lines already received can be reported
  // at once.
  const std::string d = streams.difference();
  EXPECT_NE(d.find("r8 line 29\n"), std::string::npos) << d;
  EXPECT_EQ(d.find("r8 line 20\n"), std::string::npos) << d;
  EXPECT_NE(d.find("sim:       r8 line 30"), std::string::npos) << d;
  EXPECT_NE(d.find("dos:       w8 changed 30"), std::string::npos) << d;
}

TEST(TraceStreams, AToolFarAheadWaitsForTheOther) {
  TraceStreams streams({"sim", "dos"}, {nullptr, nullptr});
  const std::string chunk(1 << 16, 'x');
  while (streams.ready(0)) streams.data(0, chunk.data(), chunk.size());
  // The loop above ends only because unmatched data makes side 0 unready. The side that is behind
  // has to stay ready, or both tools would wait for each other.
  EXPECT_TRUE(streams.ready(1));
  streams.data(1, chunk.data(), chunk.size());
  EXPECT_TRUE(streams.ready(0));  // the common part is dropped at once
  // Once the traces part, both sides are read on and dropped.
  streams.data(1, "y", 1);
  EXPECT_NE(streams.difference(), "");
  // Feeds 8 MiB more to one side without asking ready() in between. After a difference nothing
  // needs to be kept for comparison, and a side that became unready now would leave its tool stuck
  // on a full pipe.
  for (int i = 0; i < 128; ++i) streams.data(0, chunk.data(), chunk.size());
  EXPECT_TRUE(streams.ready(0));
  EXPECT_TRUE(streams.ready(1));
}

TEST(TraceStreams, CheckersSeeWholeLinesAcrossChunks) {
  // Each side has its own checker, given the lines wanted in order and the lines that must be
  // absent.
  LineChecker sim({"cli", "flat"}, {"reset"}), dos({"cli", "flat"}, {"reset"});
  TraceStreams streams({"sim", "dos"}, {&sim, &dos});
  for (const char* piece : {"cl", "i\r\nout8 0070 8d\nfl", "at\n"})
    streams.data(0, piece, std::strlen(piece));
  // The closing flat has no line break, so it becomes a whole line only when end() is called for
  // this side.
  for (const char* piece : {"cli\nreset\n", "flat"}) streams.data(1, piece, std::strlen(piece));
  streams.end(0);
  streams.end(1);
  EXPECT_EQ(sim.result(), "");
  EXPECT_NE(dos.result().find("unwanted line 2: reset"), std::string::npos) << dos.result();
  EXPECT_NE(streams.difference().find("line 1"), std::string::npos);  // CR LF against LF
}

// A fold line stands for lines that came in earlier chunks, whose buffer
// the reader has filled with other bytes since.
TEST(TraceStreams, CheckersUnfoldLinesOfEarlierChunks) {
  LineChecker checker({"r8 a 00", "r8 a 01", "end"}, {"r8 a 01"});
  TraceStreams streams({"sim"}, {&checker});
  char buffer[16];
  for (const char* piece : {"x\nr8 a 01\n", "r8 a 00\n", "* 3\n", "end\n"}) {
    const size_t n = std::strlen(piece);
    std::memcpy(buffer, piece, n);
    streams.data(0, buffer, n);
    // Overwrites the buffer as a reader's next read would. A checker that kept pointers into it,
    // not copies, would now unfold lines of Z.
    std::memset(buffer, 'Z', sizeof buffer);
  }
  streams.end(0);
  EXPECT_EQ(checker.result(), "unwanted line 2: r8 a 01\nunwanted lines among 4 to 6: r8 a 01\n");
}

TEST(ChildProcesses, StatusOutputAndStreamedTraceOfEach) {
  testdir::TempDir dir("promburn-logic-");
  ASSERT_FALSE(dir.path().empty());
  // Collects by child index, appending because a trace may arrive in several pieces. It reports
  // itself ready at all times, so neither child is held back.
  struct Sink : TraceSink {
    std::string got[2];
    bool ended[2] = {false, false};
    void data(size_t child, const char* bytes, size_t n) override { got[child].append(bytes, n); }
    void end(size_t child) override { ended[child] = true; }
    bool ready(size_t) const override { return true; }
  } sink;
  // The doubled backslashes leave \n for the shell's printf to turn into line breaks. The trace
  // goes to a relative name, which resolves in the child's working folder, and the exit status is
  // appended for each child below.
  const std::string write =
      std::string("printf 'a\\nb\\n' > ") + kTracePipeName + "; echo out; echo err >&2; exit ";
  // Both children share one folder and one pipe name, yet each trace must reach the sink under its
  // own index. Results come back in the order of the specs, whichever child finishes first.
  std::vector<ProcessResult> r = RunTogether({{{"/bin/sh", "-c", write + "3"}, dir.str(), true},
                                              {{"/bin/sh", "-c", write + "0"}, dir.str(), true}},
                                             &sink, 60);
  ASSERT_EQ(r.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(r[i].started);
    EXPECT_FALSE(r[i].timedOut);
    EXPECT_EQ(r[i].stdoutText, "out\n");
    EXPECT_EQ(r[i].stderrText, "err\n");
    EXPECT_EQ(sink.got[i], "a\nb\n");
    EXPECT_TRUE(sink.ended[i]);
  }
  EXPECT_EQ(r[0].status, 3);
  EXPECT_EQ(r[1].status, 0);

  // The guard kills what runs too long and says so.
  r = RunTogether({{{"/bin/sh", "-c", "exec sleep 600"}, dir.str(), false}}, nullptr, 1);
  EXPECT_TRUE(r[0].timedOut);
  EXPECT_EQ(r[0].signal, SIGKILL);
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
  // Twenty nines exceed the largest 64-bit value, 18446744073709551615, and must be refused rather
  // than wrapped to a smaller number.
  EXPECT_FALSE(ParseNumber(json("99999999999999999999"), &n));
}

// A sample's size code and type byte are characters: a JSON number would be
// the byte 03h where "3" was meant.
TEST(ScenarioData, SampleCodesAreCharacters) {
  Bytes image;
  std::string error;
  ASSERT_TRUE(
      MakeFileContents({"A.ROM", json{{"sample", "64K"}, {"sizeCode", "2"}, {"typeByte", "0x38"}}},
                       PROMBURN_SOURCE_DIR, &image, &error))
      << error;
  // "2" stands for the character, byte 32h, not for the value 2. The type byte "0x38" is given by
  // its code, and 38h is the character 8.
  EXPECT_EQ(image[sim::kSizeCodeOffset], '2');
  EXPECT_EQ(image[sim::kTypeByteOffset], '8');
  for (const char* field : {"sizeCode", "typeByte"}) {
    EXPECT_FALSE(MakeFileContents({"A.ROM", json{{"sample", "64K"}, {field, 3}}},
                                  PROMBURN_SOURCE_DIR, &image, &error));
    // rfind with position 0 can match only at the start, so the message has to begin with the name
    // of the offending field.
    EXPECT_EQ(error.rfind(std::string(field) + ": expected a character", 0), 0u) << error;
  }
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
      {R"({"scenarios": [{"name": "a", "runs": [{"tail": "", "exit": 1, "consol": "x"}]}]})",
       "consol"},
      {R"({"scenarios": [{"name": "a", "runs": [{"board": "bare-rom", "exit": 1}]}]})", "board"},
      {R"({"scenarios": [{"name": "a", "tail": "", "exit": 1, "console": "{nope}"}]})", "nope"},
      {R"({"scenarios": [{"name": "a", "files": {"../X.ROM": {"size": 1}}, "exit": 1}]})",
       "folder"},
      {R"({"scenarios": [{"name": "a", "exit": 1, "driveFiles": [{"file": "/etc/x", "absent": true}]}]})",
       "folder"},
  };
  for (const Case& c : cases) {
    std::vector<Scenario> out;
    std::string error;
    // Only `rule` is defined, which lets the accepted case expand its console text and makes
    // {nope} an unknown name.
    bool ok = ParseGroup("g", json::parse(c.json), {{"rule", "-"}}, &out, &error);
    if (c.errorPart == nullptr) {
      EXPECT_TRUE(ok) << c.json << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.json;
      // Requiring part of the message keeps a case from passing because it was refused for some
      // unrelated reason.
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
  // Each argument is preceded by one blank, including the first, as in a DOS command tail. An
  // empty list therefore gives an empty tail, not a single blank.
  EXPECT_EQ(out[0].runs[0].tail, " BIOS.ROM /-B");
  EXPECT_EQ(out[1].runs[0].tail, "");
  ASSERT_EQ(out[2].runs.size(), 2u);
  EXPECT_EQ(out[2].runs[1].tail, " Y");
  EXPECT_EQ(out[2].runs[0].files.size(), 1u);  // scenario files go before the first run
  EXPECT_TRUE(out[2].runs[1].files.empty());
}

TEST(ScenarioData, TraceLinesTakeDefines) {
  std::vector<Scenario> out;
  std::string error;
  ASSERT_TRUE(ParseGroup("g",
                         json::parse(R"({"defines": {"call": "smi 00b2 eax={ax}", "ax": "0788"},
      "scenarios": [{"name": "a", "exit": 1, "trace": {"inOrder": ["cli", "{call}"], "absent": ["{{x}"]}}]})"),
                         {}, &out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  // {call} expands to a text that itself holds {ax}, so the values are filled in through two
  // levels. In the absent list, {{x} stands for a literal {x}.
  EXPECT_EQ(out[0].runs[0].traceInOrder, (std::vector<std::string>{"cli", "smi 00b2 eax=0788"}));
  EXPECT_EQ(out[0].runs[0].traceAbsent, (std::vector<std::string>{"{x}"}));
  // An unknown name in an absent line must be an error: left unexpanded, the line would match
  // nothing and the check would pass without checking.
  EXPECT_FALSE(ParseGroup(
      "g",
      json::parse(R"({"scenarios": [{"name": "a", "exit": 1, "trace": {"absent": ["{nope}"]}}]})"),
      {}, &out, &error));
  EXPECT_NE(error.find("nope"), std::string::npos) << error;
}

TEST(ScenarioData, RowsBecomeOneTestEachWithTheirOwnValues) {
  std::vector<Scenario> out;
  std::string error;
  // Row a adds a board and keeps the scenario's tail and exit status; row b replaces both of
  // those. The console text is shared and differs only through each row's `part`.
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

  // A row's define can give a run's power cut.
  out.clear();
  // The power cut is written as a string so that it can hold a define; it is expanded first and
  // parsed as a number after that, so 3Ch becomes 60. The second run names no cut and must stay
  // without one in both rows.
  ASSERT_TRUE(ParseGroup("g", json::parse(R"({"scenarios": [
      {"name": "cut", "runs": [{"tail": " A", "powerCutAfter": "{cut}", "exit": 9}, {"tail": " A", "exit": 0}],
       "rows": [{"name": "early", "defines": {"cut": "1"}}, {"name": "late", "defines": {"cut": "3Ch"}}]}]})"),
                         {}, &out, &error))
      << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[0].runs[0].powerCutAfter, 1u);
  EXPECT_EQ(*out[1].runs[0].powerCutAfter, 0x3Cu);
  EXPECT_FALSE(out[1].runs[1].powerCutAfter);

  // These cases cover faults that show only once rows are applied, such as a define that a row
  // fails to supply, where the message names the test as s/a. The last two show that a power cut
  // must be a number after expansion and that 0 is refused.
  const struct {
    const char* json;
    const char* errorPart;
  } bad[] = {
      {R"({"scenarios": [{"name": "s", "exit": 1, "console": "{x}", "rows": [{"name": "a"}]}]})",
       "s/a"},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": [{"name": "a"}, {"name": "a"}]}]})",
       "twice"},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": [{"exit": 0}]}]})", "needs a \"name\""},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": []}]})", "non-empty"},
      {R"({"scenarios": [{"name": "s", "exit": 1, "rows": [{"name": "a", "consol": ""}]}]})",
       "consol"},
      {R"({"scenarios": [{"name": "s", "exit": 9, "powerCutAfter": "{k}", "rows": [{"name": "a", "defines": {"k": "x"}}]}]})",
       "expected a number"},
      {R"({"scenarios": [{"name": "s", "exit": 9, "powerCutAfter": 0, "rows": [{"name": "a"}]}]})",
       "from 1"},
  };
  for (const auto& c : bad) {
    out.clear();
    EXPECT_FALSE(ParseGroup("g", json::parse(c.json), {}, &out, &error)) << c.json;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.json << ": " << error;
  }
}

}  // namespace
}  // namespace scenario
