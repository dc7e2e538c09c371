// The text screen (teletype, code page 437 rendering), the bus trace format
// and the memory map's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/keyboard_controller.h"
#include "sim/machine.h"
#include "sim/memory_map.h"
#include "sim/text_screen.h"
#include "sim/trace.h"
#include "tests/unit/same_text.h"

namespace sim {
namespace {

struct Screen {
  Screen() : page(4000, 0), screen(page.data()) { screen.setMode3(); }
  void put(const std::string& s) {
    for (char c : s) screen.teletype(static_cast<uint8_t>(c));
  }
  std::vector<uint8_t> page;
  TextScreen screen;
};

TEST(SimTextScreen, TeletypeControlCharacters) {
  Screen s;
  s.put("ABC\rX\nY\x08Z\x07");
  EXPECT_EQ(s.screen.rowBytes(0).substr(0, 3), "XBC");
  // LF moves down without returning; BS steps back over Y; BEL prints nothing.
  EXPECT_EQ(s.screen.rowBytes(1).substr(0, 3), " Z ");
  EXPECT_EQ(s.screen.cursorRow(), 1);
  EXPECT_EQ(s.screen.cursorColumn(), 2);
  s.put("\r\x08");  // BS at column 0 stays there
  EXPECT_EQ(s.screen.cursorColumn(), 0);
}

TEST(SimTextScreen, WrapsAtColumn80AndScrollsAtRow25) {
  Screen s;
  s.page[1] = 0x1F;  // teletype keeps the cell's attribute
  s.put(std::string(80, 'a') + "b");
  EXPECT_EQ(s.screen.rowBytes(0), std::string(80, 'a'));
  EXPECT_EQ(s.screen.charAt(1, 0), 'b');
  EXPECT_EQ(s.screen.attributeAt(0, 0), 0x1F);
  EXPECT_EQ(s.screen.cursorRow(), 1);
  EXPECT_EQ(s.screen.cursorColumn(), 1);

  for (int i = 0; i < 23; ++i) s.put("\r\n");
  EXPECT_EQ(s.screen.cursorRow(), 24);
  s.put("last\r\n");  // scrolls: row 0 of 'a' is gone
  EXPECT_EQ(s.screen.cursorRow(), 24);
  EXPECT_EQ(s.screen.charAt(0, 0), 'b');
  EXPECT_EQ(s.screen.rowBytes(23).substr(0, 4), "last");
  EXPECT_EQ(s.screen.rowBytes(24), std::string(80, ' '));
  EXPECT_EQ(s.screen.attributeAt(24, 0), 0x07);
}

TEST(SimTextScreen, Mode3ClearsAndHomesTheCursor) {
  Screen s;
  s.put("xyz");
  s.screen.setCursor(10, 40);
  s.screen.setMode3();
  EXPECT_EQ(s.screen.cursorRow(), 0);
  EXPECT_EQ(s.screen.cursorColumn(), 0);
  EXPECT_EQ(s.page[0], 0x20);
  EXPECT_EQ(s.page[1], 0x07);
}

TEST(SimTextScreen, RenderMapsCodePage437AndTrimsTrailingBlanks) {
  Screen s;
  s.put("\xC4\xC4\x10 ok   \r\n\xB3\xDB\xE1\x01\x7F");
  std::string text = s.screen.render();
  std::string expected = "\u2500\u2500\u25BA ok\n\u2502\u2588\u00DF\u263A\u2302\n";
  for (int i = 2; i < 25; ++i) expected += "\n";
  EXPECT_EQ(text, expected);
}

TEST(SimTextScreen, EveryByteMapsToADistinctCharacterExceptTheBlanks) {
  std::vector<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    char32_t c = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_NE(c, 0u) << b;
    for (char32_t o : seen) EXPECT_NE(o, c) << "byte " << b;
    seen.push_back(c);
  }
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0x41), U'A');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
}

TEST(SimTrace, LineFormats) {
  Trace t;
  std::ostringstream out;
  t.setStream(&out);
  t.setCapture(true);
  t.portOut(0x70, 0x8D, 1);
  t.portIn(0x61, 0x10, 1);
  t.portOut(0xB2, 0x288, 2);
  t.portOut(0xCF8, 0x80003840, 4);
  t.portIn(0xCFE, 0x7110, 2);
  t.portIn(0xCFC, 0x12345678, 4);
  t.memWrite(0xFFFF5555, 0xAA, 1);
  t.memRead(0xFFFC0000, 0xBF, 1);
  t.memRead(0x000FF47A, 0x1234, 2);
  t.memRead(0x000F0000, 0x5854424B, 4);
  t.memWrite(0x000F1001, 0, 4);
  t.portIn(0x61, 0x123, 1);  // a value wider than its access shows in full
  t.memRead(0xFFFF0000, 0xABCDE, 2);
  SmiRegisters before, after;
  before.eax = 0x288;
  before.ebx = 0x1000;
  before.edi = 0xFFFFFFFF;
  after = before;
  after.eax = 0;
  t.smi(0xB2, before, after);
  for (const char* e : {"cli", "sti", "hlt", "flat", "reset"}) t.event(e);
  std::vector<std::string> expected = {
      "out8 0070 8d",
      "in8 0061 10",
      "out16 00b2 0288",
      "out32 0cf8 80003840",
      "in16 0cfe 7110",
      "in32 0cfc 12345678",
      "w8 ffff5555 aa",
      "r8 fffc0000 bf",
      "r16 000ff47a 1234",
      "r32 000f0000 5854424b",
      "w32 000f1001 00000000",
      "in8 0061 123",
      "r16 ffff0000 abcde",
      "smi 00b2 eax=00000288 ebx=00001000 ecx=00000000 edx=00000000 esi=00000000 edi=ffffffff"
      " -> eax=00000000 ebx=00001000 ecx=00000000",
      "cli",
      "sti",
      "hlt",
      "flat",
      "reset"};
  EXPECT_EQ(t.lines(), expected);
  std::string joined;
  for (const std::string& l : expected) joined += l + "\n";
  EXPECT_EQ(out.str(), joined);
}

// A watcher gets every access as its parts and every other line as its
// text, none folded, while the lines still go, folded, to the stream; one
// alone turns the trace on and makes no line.
TEST(SimTrace, AWatcherSeesEachAccessUnfoldedBesideTheLines) {
  struct Seen : Trace::Watcher {
    std::vector<std::string> got;
    void access(const Trace::AccessLine& a) override {
      char text[64];
      std::snprintf(text, sizeof text, "%d/%u/%u %x %x", static_cast<int>(a.op), a.width,
                    a.whereDigits, a.where, a.value);
      got.push_back(text);
    }
    void text(const char* line, size_t length) override { got.emplace_back(line, length); }
  } seen;
  Trace t;
  t.setFolded(true);
  std::ostringstream out;
  t.setStream(&out);
  t.setWatcher(&seen);
  for (int i = 0; i < 3; ++i) {
    t.memRead(0xFFFF0000, 0x40, 1);
    t.memRead(0xFFFF0000, 0x00, 1);
  }
  // Folded, the stream could take the polls in bulk; the watcher could not.
  EXPECT_FALSE(t.repeatsInBulk());
  t.portOut(0xB2, 0x288, 2);
  t.event("cli");
  t.setWatcher(nullptr);
  t.memWrite(0xFFFF5555, 0xAA, 1);
  t.flush();
  const std::vector<std::string> expected = {
      "2/1/8 ffff0000 40", "2/1/8 ffff0000 0", "2/1/8 ffff0000 40", "2/1/8 ffff0000 0",
      "2/1/8 ffff0000 40", "2/1/8 ffff0000 0", "1/2/4 b2 288",      "cli"};
  EXPECT_EQ(seen.got, expected);
  EXPECT_EQ(out.str(),
            "r8 ffff0000 40\nr8 ffff0000 00\n* 4\nout16 00b2 0288\ncli\nw8 ffff5555 aa\n");

  Trace alone;
  EXPECT_FALSE(alone.enabled());
  seen.got.clear();
  alone.setWatcher(&seen);
  EXPECT_TRUE(alone.enabled());
  alone.memRead(0xFFFC0000, 0xBF, 1);
  EXPECT_EQ(seen.got, std::vector<std::string>{"2/1/8 fffc0000 bf"});
  EXPECT_TRUE(alone.lines().empty());

  // Nor are a status poll's lines repeated in bulk for a file while one
  // watches.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Trace toFile;
  toFile.setFile(file);
  const Trace::AccessLine poll[2] = {{Trace::AccessLine::kWrite, 1, 0xFFFF0000, 8, 0x70},
                                     {Trace::AccessLine::kRead, 1, 0xFFFF0000, 8, 0x00}};
  EXPECT_TRUE(toFile.repeatsInBulk(poll, 2));
  toFile.setWatcher(&seen);
  EXPECT_FALSE(toFile.repeatsInBulk(poll, 2));
  toFile.setWatcher(nullptr);
  toFile.setFile(nullptr);
  std::fclose(file);
}

TEST(SimMemoryMap, WhatIsTracedAndWhatIsNot) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.trace().setCapture(true);
  m.memWrite8(0x9FFFF, 1);  // conventional memory: the program's own, untraced
  m.memRead8(0x00500);
  m.memWrite8(0xB8000, 'A');
  uint16_t w = m.memRead16(0xFF47A);
  char buf[32];
  std::snprintf(buf, sizeof buf, "r16 000ff47a %04x", w);
  EXPECT_EQ(m.trace().lines(), (std::vector<std::string>{"w8 000b8000 41", buf}));
  EXPECT_EQ(m.screen().charAt(0, 0), 'A');
  EXPECT_EQ(w, m.flash()->cells()[0x7F47A] | (m.flash()->cells()[0x7F47B] << 8));
}

TEST(SimMemoryMap, AboveOneMegabyteBeforeFlatModeIsAFault) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  for (uint32_t a : {0x00100000u, 0xFFFFFFFFu, 0xFFF80000u}) {
    try {
      m.memRead8(a);
      FAIL() << std::hex << a;
    } catch (const MachineFault& f) {
      EXPECT_EQ(f.status, 4);
      char want[80];
      std::snprintf(want, sizeof want, "physical access above 1 MB before flat mode: %08x", a);
      EXPECT_EQ(f.message, want);
    }
  }
  // A write is traced before the fault, a read is not.
  m.trace().setCapture(true);
  EXPECT_THROW(m.memWrite8(0xFFFF5555, 0xAA), MachineFault);
  EXPECT_THROW(m.memRead8(0xFFFF5555), MachineFault);
  EXPECT_EQ(m.trace().lines(), std::vector<std::string>{"w8 ffff5555 aa"});
  EXPECT_NO_THROW(m.memRead8(0xFFFFF));  // the last byte of the first megabyte
}

TEST(SimMemoryMap, FlashWindowAliasesTheROMAndTheBiosSegmentShadowsItsTop) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.cpu().flat = true;
  std::vector<uint8_t>& cells = m.flash()->cells();
  ASSERT_EQ(cells.size(), 0x80000u);
  // 0 - 40000h + 3FFFFh is the last byte of the window.
  EXPECT_EQ(m.memRead8(0u - 0x40000u + 0x3FFFFu), cells[0x7FFFF]);
  EXPECT_EQ(m.memRead8(0xFFF80000), cells[0]);
  EXPECT_EQ(m.memRead8(0xFFF00000), cells[0]);  // aliased below its size
  EXPECT_EQ(m.memRead8(0xFF000000 + 0x12345), cells[0x12345]);
  // The running BIOS: F000h:F479h is physical 000FF479h and the flash's top bank.
  EXPECT_EQ(m.memRead8(0x000FF479), '3');
  EXPECT_EQ(m.memRead8(0x000FF409), '0');
  EXPECT_EQ(m.memRead8(0x000FF479), cells[0x70000 + kSizeCodeOffset]);
  // A plain ROM without a bridge: the write reaches nothing.
  uint8_t before = cells[0x75555];
  m.memWrite8(0xFFFF5555, static_cast<uint8_t>(~before));
  EXPECT_EQ(cells[0x75555], before);
  // Unfitted holes read FFh.
  EXPECT_EQ(m.memRead8(0x00200000), 0xFF);
  EXPECT_EQ(m.memRead8(0x000C0000), 0xFF);
  m.memWrite8(0x000C0000, 0);
  EXPECT_EQ(m.memRead8(0x000C0000), 0xFF);
  // Flash cycles cost simulated time; shadow RAM does not.
  uint64_t t0 = m.clock().now();
  m.memRead8(0x000F0000);
  EXPECT_EQ(m.clock().now(), t0);
  m.memRead8(0xFFFF0000);
  EXPECT_EQ(m.clock().now(), t0 + kIsaMemCycleNs);
}

// --- the decode answers the memory map keeps per 4 KB page ---------------------

// A configuration write through mechanism #1, as the program makes it.
void CfgWrite8(Machine& m, uint8_t devfn, uint8_t reg, uint8_t value) {
  m.portOut(0xCF8, 0x80000000u | devfn << 8 | (reg & 0xFC), 4);
  m.portOut(0xCFC + (reg & 3), value, 1);
}

// The default board's ICH2 (device 31, function 0): FWH_DEC_EN1 bit 4
// decodes FFE00000h-FFE7FFFFh, bit 6 FFF00000h-FFF7FFFFh; BIOS_CNTL bit 0
// lets writes through.
constexpr uint8_t kIch2 = 0xF8;
constexpr uint8_t kFwhDecEn1 = 0xE3;
constexpr uint8_t kBiosCntl = 0x4E;

void SetA20(Machine& m, bool on) {
  m.portOut(0x64, 0xD1, 1);
  m.clock().advance(KeyboardController::kInputBusyNs);
  m.portOut(0x60, on ? 0xDF : 0xDD, 1);
  m.clock().advance(KeyboardController::kInputBusyNs);
}

TEST(SimMemoryMap, ReadsFollowEveryDecodeBitA20ChangeAndBoot) {
  Machine m(LoadBuiltinProfile("default"));
  m.cpu().flat = true;
  const std::vector<uint8_t>& cells = m.flash()->cells();
  uint32_t offset = 0;
  while (cells[offset] == 0xFF) ++offset;
  ASSERT_LT(offset, 0x1000u);
  const uint8_t byte = cells[offset];
  // Both addresses reach the same byte of the 512 KB part; with A20 off (as
  // after power-on) the upper one is the lower one.
  const uint32_t upper = 0xFFF00000u + offset;
  const uint32_t lower = 0xFFE00000u + offset;
  ASSERT_FALSE(m.keyboard().a20Enabled());

  // Each read is of a page whose answer the map has just kept.
  EXPECT_EQ(m.memRead8(upper), byte);
  CfgWrite8(m, kIch2, kFwhDecEn1, 0xEF);  // bit 4 off
  EXPECT_EQ(m.memRead8(upper), 0xFF) << "a decode bit turned off";
  SetA20(m, true);
  EXPECT_EQ(m.memRead8(upper), byte) << "A20 turned on";
  EXPECT_EQ(m.memRead8(lower), 0xFF);
  CfgWrite8(m, kIch2, kFwhDecEn1, 0xFF);
  EXPECT_EQ(m.memRead8(lower), byte) << "a decode bit turned on";
  CfgWrite8(m, kIch2, kFwhDecEn1, 0xEF);
  EXPECT_EQ(m.memRead8(lower), 0xFF);
  SetA20(m, false);
  EXPECT_EQ(m.memRead8(upper), 0xFF) << "A20 turned off";

  // The reset line, then the boot of the next run: FWH_DEC_EN1 is back at
  // FFh, which no port cycle after the reset told the map.
  m.portOut(0x64, 0xFE, 1);
  ASSERT_TRUE(m.resetRequested());
  EXPECT_EQ(m.memRead8(lower), 0xFF);
  m.beginRun();
  m.cpu().flat = true;
  EXPECT_EQ(m.memRead8(lower), byte) << "after boot";
}

// A new run ends flat mode but leaves the decode answers kept; a write into
// a page kept as passing writes still faults, traced first.
TEST(SimMemoryMap, AWriteBeforeFlatModeIsTracedThenFaultsWhateverTheMapKept) {
  Machine m(LoadBuiltinProfile("default"));
  m.cpu().flat = true;
  CfgWrite8(m, kIch2, kBiosCntl, 0x01);
  m.memWrite8(0xFFFF5555, 0xF0);
  m.beginRun();
  m.trace().setCapture(true);
  EXPECT_THROW(m.memWrite8(0xFFFF5555, 0xF0), MachineFault);
  EXPECT_EQ(m.trace().lines(), std::vector<std::string>{"w8 ffff5555 f0"});
}

TEST(SimMemoryMap, WritesFollowTheEnableBitAndAGateThatShutsCountsEach) {
  struct Case {
    const char* what;
    uint64_t closesAfterWrites;
    uint64_t blockedOfFour;  // of four writes with BIOSWE set
  } cases[] = {{"an open gate", 0, 0}, {"a gate that shuts after three writes", 3, 1}};
  for (const Case& c : cases) {
    nlohmann::json raw = LoadBuiltinProfile("default").raw;
    raw["chipset"]["functions"][1]["faults"] = {{"closesAfterWrites", c.closesAfterWrites}};
    Machine m(ParseBoardProfile(raw.dump(), c.what));
    m.cpu().flat = true;
    MemoryMap& map = m.memory();
    m.memWrite8(0xFFFF5555, 0xF0);
    EXPECT_EQ(map.blockedFlashWrites(), 1u) << c.what << ": BIOSWE clear";
    CfgWrite8(m, kIch2, kBiosCntl, 0x01);
    for (int i = 0; i < 4; ++i) m.memWrite8(0xFFFF5555, 0xF0);
    EXPECT_EQ(map.blockedFlashWrites(), 1u + c.blockedOfFour) << c.what << ": BIOSWE set";
    CfgWrite8(m, kIch2, kBiosCntl, 0x00);
    m.memWrite8(0xFFFF5555, 0xF0);
    EXPECT_EQ(map.blockedFlashWrites(), 2u + c.blockedOfFour) << c.what << ": BIOSWE clear again";
  }
}

// The status poll shortcut against the full path: a byte program on the
// default board's part, polled the way the platforms poll (pollRead8 first,
// else memRead8, which asks the shortcut too and traces it), must give the
// same bytes, clock, cycle count and trace as a machine whose kept poll is
// forgotten before every read; each event that could change the poll's way
// ends the shortcut, and the others keep it.
TEST(SimMemoryMap, PollShortcutAnswersAsTheFullPathUntilSomethingChanges) {
  const uint32_t target = 0xFFFFF000;  // in the top 64 KB block
  auto startProgram = [&](Machine& m) {
    m.cpu().flat = true;
    CfgWrite8(m, kIch2, kBiosCntl, 0x01);
    m.memWrite8(0xFFBF0002, 0x00);  // the top block's lock register: open
    m.memWrite8(0xFFFF5555, 0xAA);
    m.memWrite8(0xFFFF2AAA, 0x55);
    m.memWrite8(0xFFFF5555, 0xA0);
    m.memWrite8(target, 0x00);
  };
  auto read = [](Machine& m, uint32_t at, bool* shortcut) {
    uint8_t value = 0;
    *shortcut = m.pollRead8(at, value);
    return *shortcut ? value : m.memRead8(at);
  };

  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    Machine polled(LoadBuiltinProfile("default"));
    Machine full(LoadBuiltinProfile("default"));
    polled.trace().setCapture(traced);
    full.trace().setCapture(traced);
    startProgram(polled);
    startProgram(full);
    unsigned shortcuts = 0, reads = 0;
    bool shortcut = false;
    for (uint8_t expected = 0xFF; expected != 0x00 && reads < 200; ++reads) {
      // Busy, DQ7 shows the complement of 00h, so only the programmed byte is 00h.
      full.memory().forgetPoll();
      expected = full.memRead8(target);
      ASSERT_EQ(read(polled, target, &shortcut), expected) << "read " << reads;
      shortcuts += shortcut;
      ASSERT_EQ(polled.clock().now(), full.clock().now()) << "read " << reads;
      ASSERT_EQ(polled.busCycles(), full.busCycles()) << "read " << reads;
    }
    EXPECT_LT(reads, 200u) << "the byte program never ended";
    EXPECT_GT(shortcuts, reads / 2) << "the polls did not take the shortcut";
    EXPECT_FALSE(shortcut) << "a part no longer busy answers through the full path";
    if (traced) {
      EXPECT_EQ(full.trace().lines().back(), "r8 fffff000 00");
      EXPECT_EQ(polled.trace().lines(), full.trace().lines());
    }
  }

  // While the part is still busy (a sector erase, some milliseconds), each
  // event that could change the poll's way ends the shortcut, and full
  // reads of the poll start it again; the cycles that cannot (a delay
  // write, a refresh-toggle read, a write that the busy part ignores) keep
  // it, and the kept poll then answers as the full path does.
  const struct {
    const char* what;
    bool ends;
    std::function<void(Machine&)> event;
  } events[] = {
      {"a PCI configuration cycle", true, [](Machine& m) { m.portIn(0xCFC, 1); }},
      {"a keyboard controller cycle", true, [](Machine& m) { m.portIn(0x64, 1); }},
      {"a lock register write", true, [](Machine& m) { m.memWrite8(0xFFBF0002, 0x00); }},
      {"a new run (flat mode ends)", true, [](Machine& m) { m.beginRun(); }},
      {"a delay write", false, [](Machine& m) { m.portOut(0xE0, 0x00, 1); }},
      {"a refresh-toggle read", false, [](Machine& m) { m.portIn(0x61, 1); }},
      {"a flash write in the poll's page", false, [&](Machine& m) { m.memWrite8(target, 0xF0); }},
  };
  auto startErase = [&](Machine& m) {
    startProgram(m);
    while (m.memRead8(target) != 0x00) {
    }
    for (uint8_t command : {0xAA, 0x55, 0x80, 0xAA, 0x55}) {
      m.memWrite8(command == 0x55 ? 0xFFFF2AAA : 0xFFFF5555, command);
    }
    m.memWrite8(target, 0x30);
    m.memRead8(target);
  };
  for (const auto& e : events) {
    Machine m(LoadBuiltinProfile("default"));
    Machine full(LoadBuiltinProfile("default"));
    startErase(m);
    startErase(full);
    uint8_t value = 0;
    ASSERT_TRUE(m.pollRead8(target, value)) << e.what;
    full.memory().forgetPoll();
    ASSERT_EQ(value, full.memRead8(target)) << e.what;
    e.event(m);
    if (!e.ends) {
      e.event(full);
      full.memory().forgetPoll();
      ASSERT_TRUE(m.pollRead8(target, value)) << "after " << e.what;
      EXPECT_EQ(value, full.memRead8(target)) << "after " << e.what;
      EXPECT_EQ(m.clock().now(), full.clock().now()) << "after " << e.what;
      EXPECT_EQ(m.busCycles(), full.busCycles()) << "after " << e.what;
      continue;
    }
    EXPECT_FALSE(m.pollRead8(target, value)) << "after " << e.what;
    if (m.cpu().flat) {
      m.memRead8(target);  // the page's decode is looked up again
      m.memRead8(target);
      EXPECT_TRUE(m.pollRead8(target, value)) << "again after " << e.what;
    }
  }
}

// steps times step on each of two machines, which must read alike and
// fault (end their run) at the same step.
void RunAlike(Machine& a, Machine& b, int steps, const std::function<uint8_t(Machine&)>& step) {
  for (int i = 0; i < steps; ++i) {
    bool faulted[2] = {false, false};
    uint8_t read[2] = {0, 0};
    Machine* machines[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      try {
        read[k] = step(*machines[k]);
      } catch (const MachineFault&) {
        faulted[k] = true;
      }
    }
    ASSERT_EQ(faulted[0], faulted[1]) << "step " << i;
    if (faulted[0]) return;
    ASSERT_EQ(read[0], read[1]) << "step " << i;
  }
}

// The traces of two machines, each to a file of its own, read back whole.
class TraceFiles {
 public:
  TraceFiles() = default;
  TraceFiles(const TraceFiles&) = delete;
  TraceFiles& operator=(const TraceFiles&) = delete;
  ~TraceFiles() {
    for (std::FILE* f : files_)
      if (f != nullptr) std::fclose(f);
  }
  // Gives each machine its file; false when one cannot be made.
  bool open(Machine& a, Machine& b) {
    Machine* machines[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      files_[k] = std::tmpfile();
      if (files_[k] == nullptr) return false;
      machines[k]->trace().setFile(files_[k]);
    }
    machines_[0] = &a;
    machines_[1] = &b;
    return true;
  }
  bool opened() const { return machines_[0] != nullptr; }
  // Takes the traces off their files and gives what each file got.
  std::vector<std::string> texts() {
    std::vector<std::string> texts(2);
    for (int k = 0; k < 2; ++k) {
      machines_[k]->trace().setFile(nullptr);
      std::rewind(files_[k]);
      for (int ch; (ch = std::fgetc(files_[k])) != EOF;) texts[k] += static_cast<char>(ch);
    }
    return texts;
  }

 private:
  std::FILE* files_[2] = {nullptr, nullptr};
  Machine* machines_[2] = {nullptr, nullptr};
};

// The polls of a wait made at once (busyPolls) against the same reads made
// one by one: the count busyTogglePolls gives is every poll that reads the
// part busy, up to the part's end or the budget's, none of them settles, and
// the two machines leave them with the same clock, cycles, trace (off,
// folded, unfolded) and toggle phase, so that the rest of the wait reads
// alike.
TEST(SimMemoryMap, PollsMadeAtOnceAreThePollsOneByOne) {
  const uint32_t target = 0xFFFFF000;
  auto startProgram = [&](Machine& m) {
    m.cpu().flat = true;
    CfgWrite8(m, kIch2, kBiosCntl, 0x01);
    m.memWrite8(0xFFBF0002, 0x00);
    m.memWrite8(0xFFFF5555, 0xAA);
    m.memWrite8(0xFFFF2AAA, 0x55);
    m.memWrite8(0xFFFF5555, 0xA0);
    m.memWrite8(target, 0x00);
  };
  enum Tracing { kOff, kFolded, kUnfolded, kFile };
  const struct {
    const char* what;
    Tracing tracing;
    uint64_t budgetPolls;  // the bus-cycle budget leaves this many (0: none)
    uint64_t most;
    bool endOnPoll = false;  // the part ends just as a poll's second read does
  } cases[] = {
      {"untraced, to the part's end", kOff, 0, UINT64_MAX},
      {"folded, to the part's end", kFolded, 0, UINT64_MAX},
      {"unfolded, to the part's end", kUnfolded, 0, UINT64_MAX},
      {"unfolded to a file alone, to the part's end", kFile, 0, UINT64_MAX},
      {"unfolded to a file alone, as many as asked", kFile, 0, 5},
      {"folded, the part ending with a poll", kFolded, 0, UINT64_MAX, true},
      {"folded, to the budget's end", kFolded, 5, UINT64_MAX},
      {"untraced, the budget with an odd read to spare", kOff, 3, UINT64_MAX},
      {"folded, as many as asked", kFolded, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine bulk(LoadBuiltinProfile("default"));
    Machine single(LoadBuiltinProfile("default"));
    TraceFiles files;
    if (c.tracing == kFile) {
      ASSERT_TRUE(files.open(bulk, single));
    }
    for (Machine* m : {&bulk, &single}) {
      m->trace().setCapture(c.tracing == kFolded || c.tracing == kUnfolded);
      m->trace().setFolded(c.tracing == kFolded);
      startProgram(*m);
      m->memRead8(target);  // a first poll read, as the wait makes it
      if (c.endOnPoll) {
        const uint64_t before = m->clock().now();
        m->memRead8(target);
        const uint64_t twoReads = 2 * (m->clock().now() - before);
        const uint64_t left = m->memory().flash()->togglesUntil(target) - m->clock().now();
        m->clock().advance(left % twoReads);
      }
      if (c.budgetPolls != 0) {
        m->setCycleBudget(m->busCycles() + 2 * c.budgetPolls + (c.budgetPolls % 2));
      }
    }
    const uint64_t polls = bulk.busyTogglePolls(target, c.most);
    ASSERT_EQ(polls, single.busyTogglePolls(target, c.most));
    if (c.budgetPolls != 0) {
      EXPECT_EQ(polls, c.budgetPolls);
    }
    if (c.most != UINT64_MAX) {
      EXPECT_EQ(polls, c.most);
    }
    ASSERT_GT(polls, 2u);
    bulk.busyPolls(target, polls);
    for (uint64_t k = 0; k < polls; ++k) {
      const uint8_t first = single.memRead8(target);
      const uint8_t second = single.memRead8(target);
      // Busy, DQ7 reads the complement of the 00h being programmed.
      ASSERT_NE(first & second & 0x80, 0) << "poll " << k << " read the part done";
      ASSERT_NE((first ^ second) & 0x40, 0) << "poll " << k << " settled";
    }
    EXPECT_EQ(bulk.clock().now(), single.clock().now());
    EXPECT_EQ(bulk.busCycles(), single.busCycles());
    if (c.most == UINT64_MAX) {
      EXPECT_EQ(bulk.busyTogglePolls(target, 1), 0u) << "polls left out";
    }
    // The rest of the wait, until the byte reads programmed or the budget ends.
    RunAlike(bulk, single, 8, [&](Machine& m) { return m.memRead8(target); });
    bulk.trace().flush();
    single.trace().flush();
    EXPECT_EQ(bulk.trace().lines(), single.trace().lines());
    if (files.opened()) {
      const std::vector<std::string> texts = files.texts();
      EXPECT_GT(texts[1].size(), 0u);
      EXPECT_TRUE(SameText(texts[0], texts[1]));
    }
  }
}

// The same for a firmware hub's status wait (the status command, two
// delay writes, the status read): every counter of the report, the clock,
// the trace and the rest of the wait are as the polls one by one leave them.
TEST(SimMemoryMap, StatusPollsMadeAtOnceAreThePollsOneByOne) {
  const uint32_t target = 0xFFFFF000;
  enum Tracing { kOff, kCaptured, kFileFolded, kFile };
  const struct {
    const char* what;
    bool erase;  // a block erase (long), else a byte program (a few polls)
    Tracing tracing;
    uint64_t budgetPolls;  // the bus-cycle budget leaves this many (0: none)
    uint64_t most;
    bool endOnPoll = false;  // the part ends just as a poll's read does
  } cases[] = {
      {"a program, untraced, to the part's end", false, kOff, 0, UINT64_MAX},
      {"an erase, captured, ending with a poll", true, kCaptured, 0, UINT64_MAX, true},
      {"a program, captured, to the part's end", false, kCaptured, 0, UINT64_MAX},
      {"an erase, untraced, as many as asked", true, kOff, 0, 500},
      {"an erase, captured, as many as asked", true, kCaptured, 0, 50},
      {"an erase, untraced, to the budget's end", true, kOff, 7, UINT64_MAX},
      {"an erase, folded to a file alone, ending with a poll", true, kFileFolded, 0, UINT64_MAX,
       true},
      {"a program, folded to a file alone, to the part's end", false, kFileFolded, 0, UINT64_MAX},
      {"an erase, to a file alone, to the budget's end", true, kFile, 7, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine bulk(LoadBuiltinProfile("ich4-m50fw040"));
    Machine single(LoadBuiltinProfile("ich4-m50fw040"));
    TraceFiles files;
    if (c.tracing == kFileFolded || c.tracing == kFile) {
      ASSERT_TRUE(files.open(bulk, single));
    }
    for (Machine* m : {&bulk, &single}) {
      m->trace().setFolded(c.tracing == kFileFolded);
      m->trace().setCapture(c.tracing == kCaptured);
      m->cpu().flat = true;
      CfgWrite8(*m, kIch2, kBiosCntl, 0x01);
      m->memWrite8(0xFFBF0002, 0x00);  // the top block's lock register: open
      m->memWrite8(target, c.erase ? 0x20 : 0x40);
      m->memWrite8(target, c.erase ? 0xD0 : 0x00);
      m->memWrite8(target, 0x70);
      ASSERT_EQ(m->memRead8(target) & 0x80, 0) << "the part is not busy";
      if (c.endOnPoll) {
        const uint64_t before = m->clock().now();
        m->memWrite8(target, 0x70);
        m->portOut(0xE0, 0x00, 1);
        m->portOut(0xE0, 0x00, 1);
        m->memRead8(target);
        const uint64_t poll = m->clock().now() - before;
        const uint64_t left = m->memory().flash()->showsBusyStatusUntil(target) - m->clock().now();
        // A few polls before the end, on a poll's boundary.
        m->clock().advance(left - 20 * poll);
      }
      if (c.budgetPolls != 0) m->setCycleBudget(m->busCycles() + 4 * c.budgetPolls + 1);
    }
    const uint64_t polls = bulk.busyStatusPolls(target, 2, c.most);
    ASSERT_EQ(polls, single.busyStatusPolls(target, 2, c.most));
    if (c.budgetPolls != 0) {
      EXPECT_EQ(polls, c.budgetPolls);
    }
    if (c.most != UINT64_MAX) {
      EXPECT_EQ(polls, c.most);
    }
    ASSERT_GE(polls, 2u);
    const uint8_t status = bulk.statusPolls(target, 0x70, 0xE0, 0x00, 2, polls);
    uint8_t last = 0;
    for (uint64_t k = 0; k < polls; ++k) {
      single.memWrite8(target, 0x70);
      single.portOut(0xE0, 0x00, 1);
      single.portOut(0xE0, 0x00, 1);
      last = single.memRead8(target);
      ASSERT_EQ(last & 0x80, 0) << "poll " << k << " read the part ready";
    }
    EXPECT_EQ(status, last);
    EXPECT_EQ(bulk.clock().now(), single.clock().now());
    EXPECT_EQ(bulk.counters(), single.counters());
    if (c.budgetPolls == 0 && c.most == UINT64_MAX) {
      EXPECT_EQ(bulk.busyStatusPolls(target, 2, 1), 0u) << "polls left out";
    }
    RunAlike(bulk, single, 6, [&](Machine& m) {
      m.memWrite8(target, 0x70);
      m.portOut(0xE0, 0x00, 1);
      return m.memRead8(target);
    });
    EXPECT_EQ(bulk.counters(), single.counters());
    EXPECT_EQ(bulk.trace().lines(), single.trace().lines());
    if (files.opened()) {
      const std::vector<std::string> texts = files.texts();
      EXPECT_GT(texts[1].size(), polls * 4 * 13);
      EXPECT_TRUE(SameText(texts[0], texts[1]));
    }
  }
}

TEST(SimBiosImage, DeterministicWithItsCodesAndNoRecordSignatures) {
  std::vector<uint8_t> a = GenerateBiosImage(0x40000, '2', '1', 7);
  EXPECT_EQ(a, GenerateBiosImage(0x40000, '2', '1', 7));
  EXPECT_NE(a, GenerateBiosImage(0x40000, '2', '1', 8));
  ASSERT_EQ(a.size(), 0x40000u);
  EXPECT_EQ(a[0x30000 + 0xF479], '2');
  EXPECT_EQ(a[0x30000 + 0xF409], '1');
  EXPECT_EQ(a[0x3FFF0], 0xEA);  // a far jump at the reset vector
  std::string s(a.begin(), a.end());
  for (const char* sig : {"$KTX", "$C7S", "$HTS", "$ECB", "_TG_", "$BCS", "$MA"})
    EXPECT_EQ(s.find(sig), std::string::npos) << sig;
  // Some 4 KB blocks are erased, most are not.
  int blank = 0;
  for (size_t b = 0; b < a.size(); b += 0x1000) {
    bool allFF = true;
    for (size_t i = b; i < b + 0x1000; ++i) allFF = allFF && a[i] == 0xFF;
    blank += allFF;
  }
  EXPECT_GT(blank, 0);
  EXPECT_LT(blank, 0x40 / 2);
  EXPECT_THROW(GenerateBiosImage(0x18000, '3', '0'), std::invalid_argument);
}

}  // namespace
}  // namespace sim
