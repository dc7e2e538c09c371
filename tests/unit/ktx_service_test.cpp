// The KTX service's records in the BIOS segment: which convention the calls
// take, the begin command, the EC area and the firmware's stop.
#include "service/ktx_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "direct_run.h"
#include "run/run_state.h"
#include "run_probe.h"

namespace {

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
probe::Result OnBios(const Placements& bios, const std::function<void()>& body) {
  sim::Machine machine(probe::Board());
  std::vector<uint8_t>& cells = machine.flash()->cells();
  const size_t top = cells.size() - 0x10000;
  for (const auto& p : bios) {
    for (size_t i = 0; i < p.second.size(); ++i) {
      cells[top + p.first + i] = static_cast<uint8_t>(p.second[i]);
    }
  }
  machine.boot();
  machine.trace().setCapture(true);
  probe::Result result;
  probe::ProbeDevice device(machine, body, result);
  machine.ports().attach(&device);
  machine.dos().setTail(" /I");
  result.run = sim::RunNative(machine);
  EXPECT_TRUE(result.ran);
  return result;
}

struct Discovered {
  KtxRecords records = KtxStopped;
  uint16_t block = 0xFFFF;
  uint32_t ecFromEnd = 1, ecEndFromEnd = 1;
  probe::Result probe;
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
    EXPECT_EQ(direct::CountLines(d.probe.trace, kBegin), c.records == KtxParameterBlock ? 1u : 0u)
        << c.what;
    EXPECT_EQ(direct::CountLines(d.probe.trace, "smi "), 0u) << c.what;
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
  // A record that would run past the segment is none.
  d = Discover({{0x100, "$C7S"}, {0x200, "$HTS"}, {0xFFF4, EcRecord(1, 0x60000, 0x10000, 0x400)}});
  EXPECT_EQ(d.records, KtxParameterBlock);
  EXPECT_EQ(d.ecFromEnd, 0u);
}

TEST(DiscoverRecords, FirmwareStopShowsItsTextAndFinishes) {
  const std::string separator = "\n\r" + std::string(79, '\xC4');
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
    EXPECT_EQ(direct::CountLines(d.probe.trace, "smi 00b2 eax=00000788 ebx=00000204"), 1u)
        << c.what;
    EXPECT_EQ(direct::CountLines(d.probe.trace, "r8 00100000"), 0u) << c.what;
  }
}

}  // namespace
