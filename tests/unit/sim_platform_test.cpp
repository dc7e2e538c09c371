// The core's platform functions on the simulated PC, called from inside a
// program run: what they trace and how a fault inside them ends the run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/dos_services.h"
#include "base/physical_access.h"
#include "run_test_support.h"

namespace {

TEST(SimPlatform, MemoryCyclesOfTheServicesAreTraced) {
  uint8_t block[4] = {};
  uint8_t viaBios = 0, viaPhys = 0;
  runtest::Board board;
  runtest::Inside r = board.inside([&] {
    viaBios = dos::BiosSegmentByte(0xF479);
    viaPhys = PhysRead8(0x000FF479);
    dos::WriteScreenByte(0x00A0, 'X');
    DisableInterrupts();
    PlatformLoadFlatSegments();
    PhysReadBlock(0xFFFFFFFE, block, 2);
    EnableInterrupts();
  });
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(viaBios, '3');
  EXPECT_EQ(viaPhys, viaBios);
  char b0[32], b1[32];
  std::snprintf(b0, sizeof b0, "r8 fffffffe %02x", block[0]);
  std::snprintf(b1, sizeof b1, "r8 ffffffff %02x", block[1]);
  std::vector<std::string> expected = {
      "r8 000ff479 33", "r8 000ff479 33", "w8 000b80a0 58", "cli", "flat", b0, b1, "sti"};
  EXPECT_EQ(r.trace, expected);
}

TEST(SimPlatform, FaultsInsideAServiceEndTheRunWithTheirStatus) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int status;
    const char* error;
  } cases[] = {
      {"flash read before flat mode", [] { PhysRead8(0xFFFF0000); }, 4,
       "physical access above 1 MB before flat mode: ffff0000"},
      {"key that never comes", [] { dos::ReadKey(); }, 5,
       "the program waits for a key that was never given"},
      {"halt with interrupts off",
       [] {
         DisableInterrupts();
         HaltProcessor();
       },
       5, "the processor halted with interrupts disabled and no reset pending"},
      {"restart", [] { PortOut8(0x64, 0xFE); }, 3, ""},
      {"exit", [] { dos::Exit(0); }, 0, ""},
  };
  for (Case& c : cases) {
    bool after = false;
    runtest::Board board;
    runtest::Inside r = board.inside([&] {
      c.body();
      after = true;
    });
    EXPECT_FALSE(after) << c.what;
    EXPECT_TRUE(r.ran) << c.what;
    EXPECT_EQ(board.result().status, c.status) << c.what;
    EXPECT_EQ(board.result().error, c.error) << c.what;
  }
}

TEST(SimPlatform, HaltWithInterruptsOnReturns) {
  bool after = false;
  runtest::Board board;
  runtest::Inside r = board.inside([&] {
    HaltProcessor();
    after = true;
  });
  EXPECT_TRUE(after);
  EXPECT_EQ(r.trace, std::vector<std::string>{"hlt"});
}

TEST(SimPlatform, FilesAndBlocksThroughTheServices) {
  bool ok = false;
  uint8_t copied[3] = {};
  runtest::Board board;
  runtest::Inside r = board.inside([&] {
    uint16_t h = 0, seg = 0, got = 0;
    uint32_t size = 0;
    ok = dos::CreateFile("OUT.BIN", &h) && dos::WriteFile(h, "abc", 3) &&
         dos::SeekFile(h, 2, 0, &size) && size == 3 && dos::SeekFile(h, 0, 0, &size) &&
         dos::ResizeProgramBlock(0x1000) && dos::AllocateBlock(0x1000, &seg) &&
         dos::ReadFileToSegment(h, seg, 0xFFF0, 3, &got) && got == 3;
    dos::CopyFromSegment(copied, seg, 0xFFF0, 3);
    dos::FreeBlock(seg);
    dos::CloseFile(h);
    uint16_t h2 = 0;
    // A read-only open refuses writes; an unknown name fails.
    ok = ok && dos::OpenFile("out.bin", &h2) && !dos::WriteFile(h2, "x", 1) &&
         !dos::OpenFile("NONE.BIN", &h2) && !dos::OpenFile("../OUT.BIN", &h2);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copied), 3), "abc");
  EXPECT_TRUE(r.trace.empty());  // DOS calls and conventional memory are not bus cycles
}

// A copy that would run past the end of its segment stops there, as on the
// PC, where each byte is addressed with a 16-bit offset.
TEST(SimPlatform, SegmentCopiesStopAtTheSegmentEnd) {
  uint8_t in[32], out[32];
  for (uint8_t i = 0; i < 32; ++i) in[i] = static_cast<uint8_t>(0xA0 + i);
  std::memset(out, 0x55, sizeof out);
  uint8_t after = 0;
  runtest::Board board;
  runtest::Inside r = board.inside([&] {
    uint16_t seg = 0;
    ASSERT_TRUE(dos::ResizeProgramBlock(0x1000) && dos::AllocateBlock(0x1000, &seg));
    dos::CopyToSegment(seg, 0xFFF0, in, 32);
    dos::CopyFromSegment(out, seg, 0xFFF0, 32);
    uint8_t next = 0xEE;
    dos::CopyFromSegment(&next, static_cast<uint16_t>(seg + 0x1000), 0, 1);
    after = next;
  });
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(std::memcmp(out, in, 16), 0);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], 0x55) << i;
  EXPECT_NE(after, in[16]);
}

TEST(SimPlatform, ShortWriteOfAFullDiskIsAFailure) {
  bool first = false, second = true;
  runtest::Board board("bare-rom", R"({"dos": {"faults": {"diskFullAfter": 6}}})");
  board.inside([&] {
    uint16_t h = 0;
    dos::CreateFile("OUT.BIN", &h);
    first = dos::WriteFile(h, "abcd", 4);
    second = dos::WriteFile(h, "abcd", 4);
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

}  // namespace
