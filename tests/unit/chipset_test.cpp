// The chipset step: the ISA bridge scan, the chipset table and the enable
// routines, checked against the bus trace of identify-only runs (" /I") on
// the simulated boards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_test_support.h"

namespace {

using namespace runtest;

const std::string kVendorLine = Text("chipsetVendor");

// One read-modify-write of a bridge register as it must appear in the trace:
// the configuration address and data port of the read and of the write, and
// the value written = (value read AND mask) OR bits.
struct Rmw {
  std::string address;  // as traced, 8 hex digits
  std::string port;     // 4 hex digits
  uint8_t mask;
  uint8_t bits;
};

// In the order of the chipset table, so that each is named as the same
// line of the chipset support list.
struct Row {
  const char* board;
  const char* idAddress;
  // Device id reads: one per row of the bridge's vendor up to its own.
  unsigned deviceReads;
  std::vector<Rmw> writes;
};

uint32_t TracedValue(const std::string& line) {
  return static_cast<uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16));
}

std::string Hex2(unsigned v) {
  char b[3];
  snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

// Checks the writes as consecutive trace lines from `at`; returns the index
// after them.
size_t ExpectRmws(const std::vector<std::string>& t, size_t at, const std::vector<Rmw>& rmws) {
  for (const Rmw& w : rmws) {
    if (at + 4 > t.size()) {
      ADD_FAILURE() << "trace ends before the write of " << w.address;
      return at;
    }
    EXPECT_EQ(t[at], "out32 0cf8 " + w.address);
    EXPECT_EQ(t[at + 1].substr(0, 9), "in8 " + w.port + " ");
    EXPECT_EQ(t[at + 2], "out32 0cf8 " + w.address);
    const uint8_t read = static_cast<uint8_t>(TracedValue(t[at + 1]));
    EXPECT_EQ(t[at + 3], "out8 " + w.port + " " + Hex2((read & w.mask) | w.bits))
        << "register behind " << w.address << " port " << w.port;
    at += 4;
  }
  return at;
}

const std::vector<Row>& Rows() {
  // Hand-aligned: one board a row.
  // clang-format off
  static const std::vector<Row> rows = {
      {"via686-am29f002t", "80003800", 1,
       {{"80003840", "0cff", 0xFF, 0xC0}, {"80003840", "0cfc", 0xFF, 0x01}}},
      {"vt8233-sst49lf004a", "80008800", 2,
       {{"80008840", "0cff", 0xFF, 0xC0}, {"80008840", "0cfc", 0xFF, 0x10}}},
      {"vt8233c-sst49lf040", "80008800", 3,
       {{"80008840", "0cff", 0xFF, 0xC0}, {"80008840", "0cfc", 0xFF, 0x10}}},
      {"vt8235-sst49lf004a", "80008800", 4,
       {{"80008840", "0cff", 0xFF, 0xC0}, {"80008840", "0cfc", 0xFF, 0x10}}},
      {"vt8237-pm49fl004", "80008800", 5,
       {{"80008840", "0cff", 0xFF, 0xC0}, {"80008840", "0cfc", 0xFF, 0x10}}},
      // XBCS at 4Eh, not the ISA recovery timer at 4Ch.
      {"piix4-sst39sf020", "80003800", 1, {{"8000384c", "0cfe", 0xFF, 0xC4}}},
      {"82801aa-n82802ab", "8000f800", 2,
       {{"8000f84c", "0cfe", 0xFF, 0x01}, {"8000f8e0", "0cff", 0xFF, 0xC0}}},
      {"ich2-n82802ab", "8000f800", 3,
       {{"8000f84c", "0cfe", 0xFF, 0x01}, {"8000f8e0", "0cff", 0xFF, 0xC0}}},
      {"ich3m-m50fw040", "8000f800", 4,
       {{"8000f84c", "0cfe", 0xFF, 0x01}, {"8000f8e0", "0cff", 0xFF, 0xC0}}},
      {"ich3s-n82802ab", "8000f800", 5,
       {{"8000f84c", "0cfe", 0xFF, 0x01}, {"8000f8e0", "0cff", 0xFF, 0xC0}}},
      {"ich4-m50fw040", "8000f800", 6,
       {{"8000f84c", "0cfe", 0xFF, 0x01}, {"8000f8e0", "0cff", 0xFF, 0xC0}}},
      {"ich5-m50fw040", "8000f800", 7,
       {{"8000f84c", "0cfe", 0xFF, 0x01}, {"8000f8e0", "0cff", 0xFF, 0xC0}}},
      {"sis-am29f040b", "80001000", 1,
       {{"80001040", "0cfc", 0xFF, 0x01}, {"80001044", "0cfd", 0x7F, 0x40}}},
      {"nvidia-mcp-w39v040f", "80000800", 1, {{"80000844", "0cfd", 0xFF, 0x01}}},
      {"st-client-mx29f002t", "80000800", 1, {}},
  };
  // clang-format on
  return rows;
}

TEST(ChipsetStep, EveryTableRowIsNamedAndOpensItsBridge) {
  const std::vector<std::string> names = ListedChipsets();
  ASSERT_EQ(names.size(), Rows().size());
  for (size_t i = 0; i < Rows().size(); ++i) {
    const Row& row = Rows()[i];
    SCOPED_TRACE(row.board);
    Board board(row.board);
    board.run(" /I");
    EXPECT_EQ(board.result().status, 1);
    EXPECT_EQ(board.console().substr(0, kVendorLine.size() + 23), kVendorLine + names[i]);

    const auto& t = board.trace();
    // The vendor id, then the device id of the bridge for each row of its
    // vendor up to the matching one, then the writes.
    const std::string idAddress = std::string("out32 0cf8 ") + row.idAddress;
    size_t at = FindLine(t, idAddress);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at + 1 + 2 * row.deviceReads, t.size());
    EXPECT_EQ(t[at + 1].substr(0, 10), "in16 0cfc ");
    at += 2;
    for (unsigned i = 0; i < row.deviceReads; ++i, at += 2) {
      EXPECT_EQ(t[at], idAddress);
      EXPECT_EQ(t[at + 1].substr(0, 10), "in16 0cfe ");
    }
    at = ExpectRmws(t, at, row.writes);
    // PCI-only routines end there: flat mode entry follows at once.
    if (std::string(row.board).rfind("sis", 0) != 0 &&
        std::string(row.board).rfind("st-", 0) != 0) {
      ASSERT_LT(at, t.size());
      EXPECT_EQ(t[at], "cli");
    }
  }
}

// Each Super I/O and index-port access is followed by one pause write.
std::vector<std::string> WithoutPauses(const std::vector<std::string>& t, size_t from, size_t to) {
  std::vector<std::string> out;
  for (size_t i = from; i < to; ++i) {
    EXPECT_EQ(t[i + 1], "out8 00e0 00") << "after " << t[i];
    out.push_back(t[i]);
    ++i;
  }
  return out;
}

TEST(ChipsetStep, SisAlsoOpensTheSuperIoFlashWrite) {
  Board board("sis-am29f040b");
  board.run(" /I");
  const auto& t = board.trace();
  const size_t first = FindLine(t, "out8 002e 87");
  const size_t cli = FindLine(t, "cli");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(cli, std::string::npos);
  // The Super I/O follows the two bridge writes directly.
  EXPECT_EQ(t[first - 1].substr(0, 10), "out8 0cfd ");
  std::vector<std::string> lines = WithoutPauses(t, first, cli);
  ASSERT_EQ(lines.size(), 9u);
  const std::vector<std::string> key = {"out8 002e 87", "out8 002e 01", "out8 002e 55",
                                        "out8 002e 55", "out8 002e 24"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), key);
  EXPECT_EQ(lines[5].substr(0, 9), "in8 002f ");
  const unsigned reg24 = TracedValue(lines[5]);
  EXPECT_EQ(lines[6], "out8 002f " + Hex2((reg24 & 0xFB) | 0x04));
  EXPECT_EQ(lines[7], "out8 002e 02");
  EXPECT_EQ(lines[8], "out8 002f 02");
}

TEST(ChipsetStep, StClientClearsTheWriteProtectBehindTheIndexPort) {
  Board board("st-client-mx29f002t");
  board.run(" /I");
  const auto& t = board.trace();
  const size_t first = FindLine(t, "out8 0022 51");
  const size_t cli = FindLine(t, "cli");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(cli, std::string::npos);
  EXPECT_EQ(t[first - 1].substr(0, 10), "in16 0cfe ");  // no PCI write before it
  std::vector<std::string> lines = WithoutPauses(t, first, cli);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 9), "in8 0023 ");
  EXPECT_EQ(lines[2], "out8 0023 " + Hex2(TracedValue(lines[1]) & 0xF7));
}

TEST(ChipsetStep, OfTwoIsaBridgesTheLowerFunctionIsUsed) {
  // A PIIX4 at 07.0 and an ICH5 at 1F.0.
  Board board("two-bridges");
  board.run(" /I");
  EXPECT_EQ(board.console().substr(0, kVendorLine.size() + 23),
            kVendorLine + Listed("Intel PIIX4 Chipset"));
  // The scan stops at the first match; the ICH5 is never touched.
  EXPECT_EQ(FindLine(board.trace(), "out32 0cf8 80003908"), std::string::npos);
  EXPECT_EQ(CountLines(board.trace(), "out32 0cf8 8000f8"), 0u);
}

// The chipset step's failures: nothing is written to any configuration
// register and the run ends with the step's message.
struct FailureCase {
  const char* what;
  sim::BoardProfile board;
  std::string console;
};

TEST(ChipsetStep, FailuresEndTheRunWithoutWritingTheChipset) {
  const std::string unknownVia = R"({"chipset": {"functions": [
      {"vendor": "0x8086", "deviceId": "0x7190", "class": "0x060000", "device": 0, "function": 0},
      {"vendor": "0x1106", "deviceId": "0x8231", "class": "0x060100", "device": 17, "function": 0}]}})";
  const std::string notSupported = Text("chipsetNotSupported");
  const std::string initFailed = Text("chipsetInitFailed");
  const std::vector<FailureCase> cases = {
      {"bridge not in the table", Profile("unknown-bridge"),
       kVendorLine + Text("unknownChipset") + notSupported},
      {"VIA vendor with an unknown device", Profile("via686-am29f002t", unknownVia),
       kVendorLine + Text("unknownChipset") + notSupported},
      {"PCI bus without an ISA bridge", Profile("no-bridge"), initFailed},
      {"no PCI bus at all", Profile("bare-rom"), initFailed},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.board);
    board.run(" /I");
    EXPECT_EQ(board.result().status, 1);
    EXPECT_EQ(board.console(), c.console);
    for (const char* port :
         {"out8 0cfc", "out8 0cfd", "out8 0cfe", "out8 0cff", "out8 0022", "out8 002e"})
      EXPECT_EQ(CountLines(board.trace(), port), 0u) << port;
    EXPECT_EQ(FindLine(board.trace(), "cli"), std::string::npos);  // flat mode never entered
  }
}

TEST(ChipsetStep, UnknownViaDeviceIsComparedWithEveryViaRow) {
  const std::string profile = R"({"chipset": {"functions": [
      {"vendor": "0x1106", "deviceId": "0x8231", "class": "0x060100", "device": 17, "function": 0}]}})";
  Board board("via686-am29f002t", profile);
  board.run(" /I");
  // One device id read per VIA row (five), none for the other vendors' rows.
  size_t deviceReads = 0;
  const auto& t = board.trace();
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == "out32 0cf8 80008800" && t[i + 1] == "in16 0cfe 8231") ++deviceReads;
  EXPECT_EQ(deviceReads, 5u);
}

TEST(ChipsetStep, ScanCoversBus0UpToDevice31Function6) {
  Board board("no-bridge");
  board.run(" /I");
  const auto& t = board.trace();
  std::vector<std::string> candidates;
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i].rfind("out32 0cf8 ", 0) == 0 && t[i + 1].rfind("in16 0cfe ", 0) == 0)
      candidates.push_back(t[i]);
  ASSERT_EQ(candidates.size(), 255u);
  EXPECT_EQ(candidates.front(), "out32 0cf8 80000008");
  EXPECT_EQ(candidates[1], "out32 0cf8 80000108");
  EXPECT_EQ(candidates.back(), "out32 0cf8 8000fe08");
}

}  // namespace
