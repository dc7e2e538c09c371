// The KTX service's records in the BIOS segment: which convention the calls
// take, the begin command, the EC area and the firmware's stop.
#include "service/ktx_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/dos_services.h"
#include "base/run_state.h"
#include "run_test_support.h"

namespace {

using runtest::CountLines;
using runtest::Inside;
using runtest::Text;

using Placements = std::vector<std::pair<uint32_t, std::string>>;

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string Le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// "$ECB" and its record: flags, area offset, area size, message offset.
std::string EcRecord(uint8_t flags, uint32_t offset, uint32_t size, uint16_t message) {
  return "$ECB" + std::string(1, static_cast<char>(flags)) + Le32(offset) + Le32(size) +
         Le16(message);
}

// Runs body inside a program run on a bare board whose running BIOS
// segment holds the placements (offset, bytes).
Inside OnBios(const Placements& bios, const std::function<void()>& body) {
  runtest::Board board;
  for (const auto& p : bios)
    board.putBios(static_cast<uint16_t>(p.first), runtest::Bytes(p.second));
  Inside result = board.inside(body);
  EXPECT_TRUE(result.ran);
  return result;
}

struct Discovered {
  KtxRecords records = KtxStopped;
  uint16_t block = 0xFFFF;
  uint32_t ecFromEnd = 1, ecEndFromEnd = 1;
  Inside probe;
};

Discovered Discover(const Placements& bios, uint8_t typeByte = '0', uint32_t romSize = 0x80000,
                    uint16_t flags = 0x0006) {
  Discovered d;
  d.probe = OnBios(bios, [&] {
    g_run.smiPort = 0x00B2;
    g_run.biosTypeByte = typeByte;
    g_run.romFileSize = romSize;
    g_run.optionFlags = flags;
    d.records = DiscoverRecords();
    d.block = g_run.htsRecordOffset;
    d.ecFromEnd = g_run.ecFromEnd;
    d.ecEndFromEnd = g_run.ecEndFromEnd;
  });
  return d;
}

const std::string kBegin = "out16 00b2 008b";

TEST(DiscoverRecords, ConventionByTheRecords) {
  const struct {
    const char* what;
    Placements bios;
    uint8_t typeByte;
    KtxRecords records;
    uint16_t block;
  } cases[] = {
      {"no records", {}, '0', KtxRegisterCalls, 0},
      {"$C7S and $HTS", {{0x100, "$C7S"}, {0x200, "$HTS"}}, '0', KtxParameterBlock, 0x204},
      {"$HTS without $C7S", {{0x200, "$HTS"}}, '0', KtxRegisterCalls, 0},
      {"$HTS without $C7S, type '8'", {{0x200, "$HTS"}}, '8', KtxParameterBlock, 0x204},
      {"$C7S without $HTS", {{0x100, "$C7S"}}, '0', KtxRegisterCalls, 0},
      {"$HTS not at a multiple of 4", {{0x100, "$C7S"}, {0x202, "$HTS"}}, '0', KtxRegisterCalls, 0},
      {"the lower of two",
       {{0x100, "$C7S"}, {0x300, "$HTS"}, {0x200, "$HTS"}},
       '0',
       KtxParameterBlock,
       0x204},
      {"block ends at FFFFh", {{0x100, "$C7S"}, {0xFFEC, "$HTS"}}, '0', KtxParameterBlock, 0xFFF0},
      {"block would run past the segment",
       {{0x100, "$C7S"}, {0xFFF0, "$HTS"}},
       '0',
       KtxRegisterCalls,
       0},
      {"$HTS at FFFCh", {{0x100, "$C7S"}, {0xFFFC, "$HTS"}}, '0', KtxRegisterCalls, 0},
  };
  for (const auto& c : cases) {
    Discovered d = Discover(c.bios, c.typeByte);
    EXPECT_EQ(d.records, c.records) << c.what;
    EXPECT_EQ(d.block, c.block) << c.what;
    // The begin command goes to the port once, and only with a block.
    EXPECT_EQ(CountLines(d.probe.trace, kBegin), c.records == KtxParameterBlock ? 1u : 0u)
        << c.what;
    EXPECT_EQ(CountLines(d.probe.trace, "smi "), 0u) << c.what;
    EXPECT_EQ(d.ecFromEnd, 0u) << c.what;
  }
}

TEST(DiscoverRecords, EcAreaClippedToTheImageAndWidenedToWholeBlocks) {
  const struct {
    uint32_t offset, size;
    uint16_t flags;
    uint32_t fromEnd, endFromEnd;
  } cases[] = {
      {0x60000, 0x10000, 0x0006, 0x20000, 0x10000},
      {0x60000, 0x10000, 0x2006, 0, 0},        // W: the area is flashed
      {0x80000, 0x1000, 0x0006, 0, 0},         // at the file's end: no area
      {0x90000, 0x1000, 0x0006, 0, 0},         // past it: no area, no wrap
      {0x70000, 0x20000, 0x0006, 0x10000, 0},  // runs past the end: up to it
      {0x60000, 0xFFFFFFFF, 0x0006, 0x20000, 0},
      {0x60800, 0x1000, 0x0006, 0x20000, 0x1E000},  // unaligned: whole blocks
      {0x7F800, 0x100, 0x0006, 0x1000, 0},
      {0x60000, 0, 0x0006, 0, 0},
  };
  for (const auto& c : cases) {
    Discovered d =
        Discover({{0x100, "$C7S"}, {0x200, "$HTS"}, {0x300, EcRecord(0, c.offset, c.size, 0)}}, '0',
                 0x80000, c.flags);
    EXPECT_EQ(d.records, KtxParameterBlock) << std::hex << c.offset << " " << c.size;
    EXPECT_EQ(d.ecFromEnd, c.fromEnd) << std::hex << c.offset << " " << c.size;
    EXPECT_EQ(d.ecEndFromEnd, c.endFromEnd) << std::hex << c.offset << " " << c.size;
  }
  // Without a parameter block "$ECB" is not looked for.
  Discovered d = Discover({{0x300, EcRecord(1, 0x60000, 0x10000, 0x400)}});
  EXPECT_EQ(d.records, KtxRegisterCalls);
  EXPECT_EQ(d.ecFromEnd, 0u);
}

// A record that runs past the segment's end cannot tell its area: it still
// stops the run when its flags say so (its text's offset is past the end),
// and otherwise the EC area is flashed only with W.
TEST(DiscoverRecords, ATruncatedEcRecordIsNoLicenceToFlashTheArea) {
  const std::string separator = Text("separator");
  const struct {
    uint16_t at;
    uint8_t recordFlags;
    uint16_t options;
    KtxRecords records;
    std::string console;
  } cases[] = {
      {0xFFF4, 0, 0x0006, KtxRecordUnread, ""},
      {0xFFF8, 0, 0x0006, KtxRecordUnread, ""},
      {0xFFF8, 0, 0x2006, KtxParameterBlock, ""},
      {0xFFF4, 1, 0x2006, KtxStopped, separator + "\n\r\n\r"},
      {0xFFF8, 1, 0x0006, KtxStopped, separator + "\n\r\n\r"},
  };
  for (const auto& c : cases) {
    const std::string record = EcRecord(c.recordFlags, 0x60000, 0x10000, 0x400);
    Discovered d = Discover({{0x100, "$C7S"},
                             {0x200, "$HTS"},
                             {c.at, record.substr(0, 0x10000 - c.at)},
                             {0x400, "text"}},
                            '0', 0x80000, c.options);
    EXPECT_EQ(d.records, c.records) << std::hex << c.at << " " << c.options;
    EXPECT_EQ(d.ecFromEnd, 0u) << std::hex << c.at << " " << c.options;
    EXPECT_EQ(d.probe.console, c.console) << std::hex << c.at << " " << c.options;
    const bool finished = CountLines(d.probe.trace, "smi 00b2 eax=00000788") == 1;
    EXPECT_EQ(finished, c.records == KtxStopped) << std::hex << c.at << " " << c.options;
  }
}

TEST(DiscoverRecords, FirmwareStopShowsItsTextAndFinishes) {
  const std::string separator = Text("separator");
  const struct {
    const char* what;
    uint16_t at;
    std::string text;
    std::string shown;
  } cases[] = {
      {"text up to its NUL", 0x400, std::string("Update the EC first.\0more", 25),
       "Update the EC first."},
      {"a '$' ends the console text", 0x400, std::string("Cost $5\0", 8), "Cost "},
      {"at most 99 bytes", 0x400, std::string(120, 'x'), std::string(99, 'x')},
      {"never past the segment's end", 0xFFF0, std::string(16, 'y'), std::string(16, 'y')},
  };
  for (const auto& c : cases) {
    // W does not lift the stop.
    Discovered d = Discover(
        {{0x100, "$C7S"}, {0x200, "$HTS"}, {0x300, EcRecord(0x81, 0, 0, c.at)}, {c.at, c.text}},
        '0', 0x80000, 0x2006);
    EXPECT_EQ(d.records, KtxStopped) << c.what;
    EXPECT_EQ(d.probe.console, separator + "\n\r" + c.shown + "\n\r") << c.what;
    EXPECT_EQ(CountLines(d.probe.trace, "smi 00b2 eax=00000788 ebx=00000204"), 1u) << c.what;
    EXPECT_EQ(CountLines(d.probe.trace, "r8 00100000"), 0u) << c.what;
  }
}

}  // namespace

// --- the calls against the simulated firmware --------------------------------

namespace {

// Runs body in a program run on a service board. The board's chipset is left
// out, so that the probe gets the PCI ports; the service needs none.
runtest::Inside OnServiceBoard(const std::string& name, const std::string& firmware,
                               const std::function<void()>& body) {
  std::string patch = R"({"chipset": null)";
  if (!firmware.empty()) patch += R"(, "firmware": )" + firmware;
  patch += "}";
  runtest::Board board(name, patch);
  runtest::Inside result = board.inside(body);
  EXPECT_TRUE(result.ran);
  return result;
}

const char kBlockBoard[] = "ich2-sst49lf004a-ktx";
const char kRegisterBoard[] = "ich2-sst49lf004a-ktx-register";

// The service found and its records read, as the run does before its calls.
KtxRecords Open() {
  g_run.romFileSize = 0x80000;
  EXPECT_TRUE(FindService());
  return DiscoverRecords();
}

std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0) {
      return std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end());
    }
  }
  return {};
}

}  // namespace

TEST(KtxCall, BlockConventionWritesTheBlockAndReadsItsStatus) {
  KtxReply erase{}, bad{};
  runtest::Inside r = OnServiceBoard(kBlockBoard, "", [&] {
    EXPECT_EQ(Open(), KtxParameterBlock);
    erase = KtxCall(KtxEraseBlock, 0, 0x1000, 0x1000);
    bad = KtxCall(KtxEraseBlock, 0, 0x1800, 0x1000);  // not a whole block: refused
  });
  EXPECT_EQ(erase.status, 0);
  EXPECT_EQ(bad.status, 2);
  const std::vector<std::string> expected = {
      "w8 000fe114 01",
      "w32 000fe115 00000000",
      "w32 000fe119 00001000",
      "w32 000fe11d 00001000",
      "smi 00b2 eax=00000188 ebx=0000e114 ecx=00001000 edx=000000b2 esi=00000000 edi=00001000"
      " -> eax=00000188 ebx=0000e114 ecx=00001000",
      "out8 00e0 00",
      "out8 00e0 00",
      "r8 000fe114 00",
  };
  std::vector<std::string> calls = From(r.trace, "w8 000fe114 01");
  calls.resize(std::min(calls.size(), expected.size()));
  EXPECT_EQ(calls, expected);
}

TEST(KtxCall, GetFlashInfoInBothConventions) {
  // Block mode reads its results from the block and reports success whatever
  // the status byte holds; register mode has the status in AX.
  const struct {
    const char* board;
    const char* firmware;
    uint16_t status;
    uint32_t ebx, ecx;
  } cases[] = {
      {kBlockBoard, "", 0, 0x10000, 0x20000},
      {kRegisterBoard, "", 0, 0x10000, 0x20000},
      {kBlockBoard, R"({"faults": [{"function": "GetFlashInfo", "call": 1, "status": "0x44"}]})", 0,
       0x8000, 0},
      {kRegisterBoard, R"({"faults": [{"function": "GetFlashInfo", "call": 1, "status": "0x44"}]})",
       0x44, 0, 0},
  };
  for (const auto& c : cases) {
    KtxReply info{};
    std::string name;
    runtest::Inside r = OnServiceBoard(c.board, c.firmware, [&] {
      Open();
      info = KtxCall(KtxGetFlashInfo, g_run.transferOffset, 0, 0);
      name = reinterpret_cast<const char*>(TransferBuffer());
    });
    EXPECT_EQ(info.status, c.status) << c.board << " " << c.firmware;
    if (c.status == 0 && c.firmware[0] == 0) {
      EXPECT_EQ(name, "SST 49LF004A") << c.board;
    }
    if (c.status != 0) continue;
    EXPECT_EQ(info.ebx, c.ebx) << c.board << " " << c.firmware;
    EXPECT_EQ(info.ecx, c.ecx) << c.board << " " << c.firmware;
  }
}

TEST(KtxCall, RegisterConventionPassesTheSignatureAndNoBlock) {
  KtxReply read{};
  runtest::Inside r = OnServiceBoard(kRegisterBoard, "", [&] {
    EXPECT_EQ(Open(), KtxRegisterCalls);
    read = KtxCall(KtxReadBlock, g_run.transferOffset, 0x2000, 0x2000);
    FinishService();  // nothing without a block
  });
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(runtest::CountLines(r.trace, "smi "), 1u);
  EXPECT_EQ(runtest::CountLines(r.trace,
                                "smi 00b2 eax=00000388 ebx=244b5458 ecx=00002000 edx=000000b2 "
                                "esi=00008000 edi=00002000 -> eax=00000000"),
            1u);
  EXPECT_EQ(runtest::CountLines(r.trace, "w8 000f"), 0u);
  EXPECT_EQ(runtest::CountLines(r.trace, "w32 000f"), 0u);
}

TEST(AgreeTransferBuffer, ByTheFirmwaresRule) {
  const struct {
    const char* what;
    const char* rule;
    bool agreed;
    uint16_t skew;
    size_t calls;
    size_t probes;
  } cases[] = {
      {"first candidate", R"({"rule": "first"})", true, 0, 2, 2},
      {"a skew of 6", R"({"rule": "skew", "skew": 6})", true, 6, 8, 2},
      // The probed buffer lies mostly past the first 8 KB of the work area.
      {"a skew of 4000", R"({"rule": "skew", "skew": 4000})", true, 4000, 4002, 2},
      // 5555h at +2, AAAAh only at +4: the agreement starts again from +4.
      {"restart", R"({"rule": "skew", "skew": 2, "skewAAAA": 4})", true, 4, 8, 4},
      {"restart just below the limit", R"({"rule": "skew", "skew": 100, "skewAAAA": 4093})", true,
       4093, 101 + 3994 + 2, 4},
      {"restart at the limit", R"({"rule": "skew", "skew": 100, "skewAAAA": 4094})", false, 0,
       101 + 3995, 2},
      {"refusal", R"({"rule": "never"})", false, 0, 4096, 1},
  };
  for (const auto& c : cases) {
    bool agreed = !c.agreed;
    uint16_t skew = 0xFFFF;
    const char* message = nullptr;
    runtest::Inside r =
        OnServiceBoard(kBlockBoard, std::string(R"({"checkBuffer": )") + c.rule + "}", [&] {
          Open();
          agreed = AgreeTransferBuffer();
          skew = static_cast<uint16_t>(g_run.transferOffset - 0x8000);
          message = g_run.pendingMessage;
        });
    EXPECT_EQ(agreed, c.agreed) << c.what;
    if (c.agreed) {
      EXPECT_EQ(skew, c.skew) << c.what;
    }
    if (!c.agreed) {
      EXPECT_EQ(runtest::MessageText(message), runtest::Text("cantAllocateBuffer")) << c.what;
    }
    EXPECT_EQ(runtest::CountLines(r.trace, "smi 00b2 eax=00000488"), c.calls) << c.what;
    // Every CheckBuffer call lies inside one probe with interrupts off.
    EXPECT_EQ(runtest::CountLines(r.trace, "cli"), c.probes) << c.what;
    EXPECT_EQ(runtest::CountLines(r.trace, "sti"), c.probes) << c.what;
    bool off = false;
    for (const std::string& line : r.trace) {
      if (line == "cli") off = true;
      if (line == "sti") off = false;
      if (line.rfind("smi 00b2 eax=00000488", 0) == 0) {
        EXPECT_TRUE(off) << c.what;
      }
    }
  }
}

TEST(ReadTopBank, TheFlashsLast64KInAddressOrder) {
  std::vector<uint8_t> bank(0x10000), flashTop;
  bool read = false;
  runtest::Inside r = OnServiceBoard(kBlockBoard, "", [&] {
    Open();
    uint16_t seg = 0;
    ASSERT_TRUE(dos::ResizeProgramBlock(0x1000) && dos::AllocateBlock(0x1000, &seg));
    read = ReadTopBank(seg);
    dos::CopyFromSegment(bank.data(), seg, 0, 0x8000);
    dos::CopyFromSegment(bank.data() + 0x8000, seg, 0x8000, 0x8000);
  });
  EXPECT_TRUE(read);
  EXPECT_EQ(runtest::CountLines(r.trace, "smi 00b2 eax=00000388"), 16u);
  runtest::Board fresh(kBlockBoard);
  const std::vector<uint8_t>& cells = fresh.flash();
  EXPECT_TRUE(std::equal(bank.begin(), bank.end(), cells.end() - 0x10000));
}

TEST(ReadTopBank, FailsAtTheFirstReadTheFirmwareFails) {
  bool read = true;
  runtest::Inside r = OnServiceBoard(
      kBlockBoard, R"({"faults": [{"function": "ReadBlock", "call": 5, "status": "0x04"}]})", [&] {
        Open();
        uint16_t seg = 0;
        ASSERT_TRUE(dos::ResizeProgramBlock(0x1000) && dos::AllocateBlock(0x1000, &seg));
        read = ReadTopBank(seg);
      });
  EXPECT_FALSE(read);
  EXPECT_EQ(runtest::CountLines(r.trace, "smi 00b2 eax=00000388"), 5u);
}
