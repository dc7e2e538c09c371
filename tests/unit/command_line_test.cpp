// The command line parser: option word, file name and MAC code argument.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "base/run_state.h"

namespace {

// Parses text as a DOS command tail: its characters, then the CR.
void Parse(const std::string& text, uint8_t oem = 0xFF) {
  ResetRunState();
  std::vector<uint8_t> tail(text.begin(), text.end());
  tail.push_back(0x0D);
  ParseCommandLine(static_cast<uint8_t>(text.size()), tail.data(), oem);
}

std::string Name() { return std::string(g_run.romFileName); }

struct ParseCase {
  const char* tail;
  uint8_t oem;
  uint16_t flags;
  const char* name;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << "tail \"" << c.tail << "\" oem " << int(c.oem);
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, FlagsAndName) {
  const ParseCase& c = GetParam();
  Parse(c.tail, c.oem);
  EXPECT_EQ(g_run.optionFlags, c.flags) << "tail \"" << c.tail << "\"";
  EXPECT_EQ(Name(), c.name) << "tail \"" << c.tail << "\"";
}

const uint16_t kPE = ParameterError;
const uint16_t kBN = ProgramBootBlock | ProgramNvram;

INSTANTIATE_TEST_SUITE_P(
    Tails, ParseTable,
    ::testing::Values(
        // Too short to hold anything.
        ParseCase{"", 0xFF, kBN | kPE, ""}, ParseCase{" ", 0xFF, kBN | kPE, ""},
        ParseCase{"X", 0x00, kBN | kPE, ""},
        // The shortest tail that names a file.
        ParseCase{" X", 0xFF, kBN, "X"}, ParseCase{" BIOS.ROM", 0xFF, kBN, "BIOS.ROM"},
        ParseCase{" bios.Rom", 0xFF, kBN, "bios.Rom"},  // case kept
        ParseCase{" BIOS.ROM /-B /-N", 0xFF, 0x0000, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /b /c", 0xFF, kBN | CmosOption, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /C /-C", 0xFF, kBN, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /-C /C", 0xFF, kBN | CmosOption, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /B /N", 0xFF, kBN, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /A", 0xFF, kBN, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /-A", 0xFF, kBN, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /?", 0xFF, kBN | ShowHelp, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /S /K /O /G /R /W", 0xFF,
                  kBN | SaveRom | CheckBiosId | ForceDirect | EraseGpnv | ForceReboot | ProgramEc,
                  "BIOS.ROM"},
        // The character after a letter is a separator that is not looked at.
        ParseCase{" BIOS.ROM /CR", 0xFF, kBN | CmosOption, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /C/R", 0xFF, kBN | CmosOption | kPE, "BIOS.ROM"},
        ParseCase{" BIOS.ROM  /C", 0xFF, kBN | kPE, "BIOS.ROM"},
        ParseCase{" BIOS.ROM C", 0xFF, kBN | kPE, "BIOS.ROM"},
        // A blank after the name as the last character ends the parse.
        ParseCase{" BIOS.ROM ", 0xFF, kBN, "BIOS.ROM"},
        // S cannot be negated; unknown letters are errors; the first error
        // ends the parse, so the later command is not taken.
        ParseCase{" BIOS.ROM /-S", 0xFF, kBN | kPE, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /-s /C", 0xFF, kBN | kPE, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /X /C", 0xFF, kBN | kPE, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /", 0xFF, kBN | kPE, "BIOS.ROM"},
        ParseCase{" BIOS.ROM /-", 0xFF, kBN | kPE, "BIOS.ROM"},
        // No name: only an L, I or M command clears the error, wherever it
        // stands and whether negated or not.
        ParseCase{" /L", 0xFF, kBN | ListSupport, ""},
        ParseCase{" /C /L", 0xFF, kBN | CmosOption | ListSupport, ""},
        ParseCase{" /C", 0xFF, kBN | CmosOption | kPE, ""},
        ParseCase{" /I", 0xFF, kBN | IdentifyOnly, ""}, ParseCase{" /-L", 0xFF, kBN, ""},
        ParseCase{" /-B /-L", 0xFF, ProgramNvram, ""},
        // A command written right after the name.
        ParseCase{" BIOS.ROM/L", 0xFF, kBN | ListSupport, "BIOS.ROM"},
        ParseCase{" BIOS.ROM/C", 0xFF, kBN | CmosOption | kPE, "BIOS.ROM"},
        // Any OEM number but FFh reads from the first character.
        ParseCase{" BIOS.ROM /C", 0x00, kBN | kPE, ""},
        ParseCase{"/L", 0x00, kBN | ListSupport, ""},
        ParseCase{"BIOS.ROM /C", 0x01, kBN | CmosOption, "BIOS.ROM"},
        ParseCase{"BIOS.ROM /C", 0xFF, kBN | CmosOption, "IOS.ROM"}));

TEST(CommandLine, NameOf63CharactersIsTakenAnd64IsAnError) {
  const std::string name63(63, 'N');
  Parse(" " + name63 + " /C");
  EXPECT_EQ(g_run.optionFlags, kBN | CmosOption);
  EXPECT_EQ(Name(), name63);

  Parse(" " + name63 + "X /C");
  EXPECT_TRUE(g_run.optionFlags & ParameterError);
  EXPECT_FALSE(g_run.optionFlags & CmosOption);  // the parse stopped at the name
  EXPECT_EQ(Name().size(), 63u);                 // the store was not overrun

  // A long name ended by a command right after it is bounded the same way.
  Parse(" " + std::string(100, 'N') + "/L");
  EXPECT_TRUE(g_run.optionFlags & ParameterError);
  EXPECT_EQ(Name().size(), 63u);
}

TEST(CommandLine, LongestTailIsBoundedByItsLength) {
  // 126 characters with no terminator inside them: the parse stops at the
  // length, whatever lies after it.
  std::string text(126, 'A');
  std::vector<uint8_t> tail(text.begin(), text.end());
  tail.push_back(0x0D);
  ResetRunState();
  ParseCommandLine(126, tail.data(), 0xFF);
  EXPECT_TRUE(g_run.optionFlags & ParameterError);  // name too long
  EXPECT_EQ(Name(), std::string(63, 'A'));
}

std::vector<uint8_t> MacRecord() {
  return std::vector<uint8_t>(g_run.pendingMacCode, g_run.pendingMacCode + kMacRecordSize);
}

// "$MA", the length byte and the code bytes, padded with blanks to the
// record's size.
std::vector<uint8_t> Record(uint8_t length, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> r(kMacRecordSize, ' ');
  const uint8_t head[] = {'$', 'M', 'A', length};
  std::copy(std::begin(head), std::end(head), r.begin());
  for (size_t i = 0; i < bytes.size() && sizeof head + i < r.size(); ++i)
    r[sizeof head + i] = bytes[i];
  return r;
}

TEST(CommandLine, InitialMacRecordIsBlank) {
  Parse(" BIOS.ROM");
  EXPECT_EQ(MacRecord(), Record(0x20, {}));
}

TEST(CommandLine, MacCodeArgumentBecomesRecordBytes) {
  Parse(" /M0011AAbb");
  EXPECT_EQ(g_run.optionFlags, kBN | MacCode);
  EXPECT_EQ(MacRecord(), Record(0x08, {0x00, 0x11, 0xAA, 0xBB}));

  // The argument's last character counts as the command's end.
  Parse(" /M0102 /C");
  EXPECT_EQ(g_run.optionFlags, kBN | MacCode | CmosOption);
  EXPECT_EQ(MacRecord(), Record(0x06, {0x01, 0x02}));

  // A NUL ends the argument like a blank or the CR.
  ResetRunState();
  const uint8_t withNul[] = {' ', '/', 'M', '1', '2', 0x00, 0x0D};
  ParseCommandLine(6, withNul, 0xFF);
  EXPECT_EQ(g_run.optionFlags, kBN | MacCode);
  EXPECT_EQ(MacRecord(), Record(0x05, {0x12}));
}

TEST(CommandLine, BadMacCodeArgumentsAreErrorsWithMacCodeSet) {
  struct Case {
    const char* tail;
    uint8_t length;
  };
  const Case cases[] = {
      {" /M0011A", 0x06},  // odd: only the whole pairs count
      {" /M", 0x04},       // empty
      {" /M /C", 0x04},    // empty, ended by a blank
      {" /M1 ", 0x04},     // ended inside the first pair
  };
  for (const Case& c : cases) {
    Parse(c.tail);
    EXPECT_EQ(g_run.optionFlags & (MacCode | ParameterError), MacCode | ParameterError) << c.tail;
    EXPECT_FALSE(g_run.optionFlags & CmosOption) << c.tail;
    EXPECT_EQ(g_run.pendingMacCode[3], c.length) << c.tail;
  }
}

TEST(CommandLine, MacCodeArgumentBounds) {
  // 56 characters fill the 28 bytes of the record exactly.
  std::string arg56;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 28; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", i + 0xC0);
    arg56 += pair;
    bytes.push_back(static_cast<uint8_t>(i + 0xC0));
  }
  Parse(" /M" + arg56);
  EXPECT_EQ(g_run.optionFlags, kBN | MacCode);
  EXPECT_EQ(MacRecord(), Record(0x20, bytes));

  // 57 and 58 characters do not fit: an error with MacCode set, and the
  // record keeps its 32 bytes.
  for (const std::string extra : {"D", "DD"}) {
    Parse(" /M" + arg56 + extra);
    EXPECT_EQ(g_run.optionFlags & (MacCode | ParameterError), MacCode | ParameterError) << extra;
    EXPECT_EQ(MacRecord(), Record(0x20, bytes)) << extra;
  }
}

TEST(CommandLine, NegatedMacCodeReadsNoArgument) {
  // "/-M" clears the bit and clears the missing-name error; the next
  // character is only the separator.
  Parse(" /-M /C");
  EXPECT_EQ(g_run.optionFlags, kBN | CmosOption);
  EXPECT_EQ(MacRecord(), Record(0x20, {}));
}

TEST(CommandLine, UpperCaseChar) {
  const struct {
    uint8_t in, out;
  } cases[] = {{'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'?', '?'},   {'-', '-'},
               {0x60, 0x60}, {0x61, 0x41}, {0x7B, 0x5B}, {0xFF, 0xDF}, {0x00, 0x00}};
  for (const auto& c : cases) EXPECT_EQ(UpperCaseChar(c.in), c.out) << int(c.in);
}

TEST(CommandLine, HexPairToByte) {
  const struct {
    char high, low;
    uint8_t out;
  } cases[] = {
      {'0', '0', 0x00},
      {'1', '1', 0x11},
      {'A', 'A', 0xAA},
      {'b', 'b', 0xBB},
      {'f', '0', 0xF0},
      {'9', 'F', 0x9F},
      // Not hexadecimal digits: the same arithmetic, kept to 8 bits.
      {'G', '0', 0x00},  // 'G' - 30h - 7 = 10h, shifted out
      {'0', 'G', 0x10},  // low value 10h added in
      {'/', '0', 0x80},  // '/' - 30h = FFh, above 9: F8h; shifted: 80h
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexPairToByte(static_cast<uint8_t>(c.high), static_cast<uint8_t>(c.low)), c.out)
        << c.high << c.low;
  }
}

}  // namespace
