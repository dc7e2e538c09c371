// The firmware flash service model against its contract: the records it
// leaves at boot, both call conventions, the call order, refused ranges, the
// real flash array behind it, the buffer rules, reaching the program's data
// and the injected faults. Driven through the Machine, the way the platforms
// drive it: SMIs with a register frame, the parameter block written with
// traced bus cycles, the program's data behind a mapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/board_profile.h"
#include "sim/ktx_firmware.h"
#include "sim/machine.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr uint16_t kPort = 0xB2;
constexpr uint32_t kBlock = 0xE114;      // right after the default "$HTS" at E110h
constexpr uint16_t kDataStart = 0x1000;  // the program's data as the mapper shows it
constexpr uint16_t kDataEnd = 0x9000;
constexpr uint16_t kBuffer = 0x2000;  // a transfer buffer inside it
constexpr uint32_t kSize = 0x80000;

enum Fn : uint8_t {
  kInfo = 0x00,
  kErase = 0x01,
  kWrite = 0x02,
  kRead = 0x03,
  kCheck = 0x04,
  kFinish = 0x07
};

json BaseProfile() {
  return json::parse(R"({
    "description": "firmware test board",
    "chipset": {"functions": [{"model": "ich2"}]},
    "flash": {"part": "sst49lf004a", "contents": "blank"},
    "firmware": {}
  })");
}

// A board with the firmware section given (merged over the defaults) and a
// program data segment of 32 KB from offset 1000h.
struct Board {
  explicit Board(const json& firmware = json::object(), const json& extra = json::object())
      : m(Profile(firmware, extra)), data(kDataEnd - kDataStart, 0) {
    m.setProgramDataMapper([this](uint16_t offset, size_t size) -> uint8_t* {
      if (offset < kDataStart || offset + size > kDataEnd) return nullptr;
      return data.data() + (offset - kDataStart);
    });
    m.beginRun();
  }
  static BoardProfile Profile(const json& firmware, const json& extra) {
    json p = BaseProfile();
    p["firmware"] = firmware;
    p.merge_patch(extra);
    return ParseBoardProfile(p.dump(), "test");
  }

  uint8_t* at(uint16_t offset) { return data.data() + (offset - kDataStart); }
  std::vector<uint8_t>& cells() { return m.flash()->cells(); }
  uint8_t seg(uint32_t offset) { return m.conventional()[0xF0000 + offset]; }
  std::string segText(uint32_t offset, size_t n) {
    return std::string(reinterpret_cast<const char*>(m.conventional() + 0xF0000 + offset), n);
  }

  // A register call: returns AX; the frame as the firmware left it in *out.
  uint16_t reg(uint8_t fn, uint32_t esi, uint32_t edi, uint32_t ecx, SmiRegisters* out = nullptr) {
    SmiRegisters r;
    r.eax = static_cast<uint32_t>(fn) << 8 | 0x88;
    r.ebx = kKtxRegisterSignature;
    r.ecx = ecx;
    r.edx = kPort;
    r.esi = esi;
    r.edi = edi;
    m.smi(kPort, static_cast<uint16_t>(r.eax), r);
    if (out != nullptr) *out = r;
    return static_cast<uint16_t>(r.eax);
  }
  void begin() { m.portOut(kPort, kKtxBeginCommand, 2); }
  // A block call: the block written as the program does, then the SMI.
  // Returns the status byte.
  uint8_t block(uint8_t fn, uint32_t esi, uint32_t edi, uint32_t ecx, uint32_t blockAt = kBlock) {
    const uint32_t b = 0xF0000 + blockAt;
    m.memWrite8(b, fn);
    m.memWrite32(b + 1, esi);
    m.memWrite32(b + 5, edi);
    m.memWrite32(b + 9, ecx);
    SmiRegisters r;
    r.eax = static_cast<uint32_t>(fn) << 8 | 0x88;
    r.ebx = blockAt;
    r.ecx = ecx;
    r.edx = kPort;
    r.esi = esi;
    r.edi = edi;
    m.smi(kPort, static_cast<uint16_t>(r.eax), r);
    return seg(blockAt);
  }
  uint32_t block32(uint32_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | seg(kBlock + offset + i);
    return v;
  }

  Machine m;
  std::vector<uint8_t> data;
};

void Fill(uint8_t* p, size_t n, uint8_t v) { std::memset(p, v, n); }

TEST(SimKtxFirmware, RecordsAreWrittenIntoTheBiosSegmentAtEveryBoot) {
  Board b(json::parse(R"({"port": "0x1234", "records": [
      {"signature": "$KTX", "at": "0xC001"},
      {"signature": "$HTS", "at": "0xFFF8"},
      {"signature": "$KTX", "at": "0xFFFC", "port": "0xB2"},
      {"signature": "$ECB", "at": "0xD000", "flags": 1, "areaOffset": "0x60000",
       "areaSize": "0x10000", "messageAt": "0xD100", "message": "EC busy"}]})"));
  EXPECT_EQ(b.segText(0xC001, 4), "$KTX");
  EXPECT_EQ(b.seg(0xC005), 0x34);
  EXPECT_EQ(b.seg(0xC006), 0x12);
  EXPECT_EQ(b.segText(0xFFF8, 4), "$HTS");  // the block itself is cut off at FFFFh
  EXPECT_EQ(b.seg(0xFFFC), '$');            // the later record overwrote the block's start
  EXPECT_EQ(b.segText(0xD000, 11), std::string("$ECB\x01\x00\x00\x06\x00\x00\x00", 11));
  EXPECT_EQ(b.segText(0xD009, 6), std::string("\x00\x00\x01\x00\x00\xD1", 6));
  EXPECT_EQ(b.segText(0xD0FF, 9), std::string("\xFF"
                                              "EC busy\0",
                                              9));

  // A boot shadows the flash again and puts the records back over it.
  b.m.conventional()[0xFC001] = 'x';
  b.m.boot();
  EXPECT_EQ(b.segText(0xC001, 4), "$KTX");
  EXPECT_EQ(b.seg(0xC000), 0xFF);  // the blank flash around it
}

TEST(SimKtxFirmware, BuiltInServiceBoardsCarryARunningBios) {
  int boards = 0;
  for (const BuiltinProfileInfo& info : ListBuiltinProfiles()) {
    if (info.name.find("-ktx") == std::string::npos) continue;
    ++boards;
    Machine m(LoadBuiltinProfile(info.name));
    ASSERT_NE(m.firmware(), nullptr) << info.name;
    const uint8_t* seg = m.conventional() + 0xF0000;
    auto text = [seg](uint32_t at, size_t n) {
      return std::string(reinterpret_cast<const char*>(seg + at), n);
    };
    EXPECT_EQ(text(0xE000, 4), "_TG_") << info.name;
    EXPECT_EQ(seg[0xF479], '3') << info.name;
    EXPECT_EQ(text(0xE100, 6), std::string("$KTX\xB2\0", 6)) << info.name;
    EXPECT_EQ(text(0xE020, 4), "$MA\x0A") << info.name;
    if (m.profile().typeByte == '8') {
      EXPECT_EQ(BootBlockSum(seg, m.firmware()->config().bootBlockSize), 0u) << info.name;
    }
  }
  EXPECT_GE(boards, 2);
}

TEST(SimKtxFirmware, RegisterCallsWorkOnTheRealFlashArray) {
  Board b;
  SmiRegisters out;
  ASSERT_EQ(b.reg(kInfo, kBuffer, 0, 0, &out), 0);
  EXPECT_EQ(out.ebx, 0x10000u);
  EXPECT_EQ(out.ecx, 0x20000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.at(kBuffer)), "SST 49LF004A");

  // Write 0Fh, then F0h over it: programming only clears bits.
  Fill(b.at(kBuffer), 0x1000, 0x0F);
  ASSERT_EQ(b.reg(kWrite, kBuffer, 0x3000, 0x1000), 0);
  EXPECT_EQ(b.cells()[kSize - 0x3000], 0x0F);
  EXPECT_EQ(b.cells()[kSize - 0x2001], 0x0F);
  EXPECT_EQ(b.cells()[kSize - 0x2000], 0xFF);  // the next block is untouched
  Fill(b.at(kBuffer), 0x1000, 0xF0);
  ASSERT_EQ(b.reg(kWrite, kBuffer, 0x3000, 0x1000), 0);
  EXPECT_EQ(b.cells()[kSize - 0x3000], 0x00);

  // Read 8 KB across the written block and a blank one.
  Fill(b.at(kBuffer), 0x2000, 0x55);
  ASSERT_EQ(b.reg(kRead, kBuffer, 0x3000, 0x2000), 0);
  EXPECT_EQ(b.at(kBuffer)[0], 0x00);
  EXPECT_EQ(b.at(kBuffer)[0xFFF], 0x00);
  EXPECT_EQ(b.at(kBuffer)[0x1000], 0xFF);

  // Erase puts FFh back in exactly the range asked for.
  b.cells()[kSize - 0x4000] = 0x12;
  ASSERT_EQ(b.reg(kErase, 0, 0x3000, 0x1000), 0);
  EXPECT_EQ(b.cells()[kSize - 0x3000], 0xFF);
  EXPECT_EQ(b.cells()[kSize - 0x2001], 0xFF);
  EXPECT_EQ(b.cells()[kSize - 0x4000], 0x12);
  // Register calls need no session and Finish ends nothing for them.
  EXPECT_EQ(b.reg(kFinish, 0, 0, 0), 0);
  EXPECT_EQ(b.reg(kRead, kBuffer, 0x1000, 0x1000), 0);
  EXPECT_EQ(b.reg(0x05, 0, 0, 0), kKtxBadFunction);
}

TEST(SimKtxFirmware, EachKindOfPartKeepsItsProgrammingRule) {
  struct Case {
    const char* part;
    uint8_t afterTwoWrites;  // 0Fh, then F0h over it
  } cases[] = {
      {"sst49lf004a", 0x00},  // JEDEC: bits only cleared
      {"m50fw040", 0x00},     // firmware hub
      {"sst28sf040a", 0x00},  // sector-protected
      {"w29c040", 0xF0},      // page write: the part rewrites the page
      {"am29f040b", 0x00},    // 64 KB sectors: the rest of the sector is kept on erase
  };
  for (const Case& c : cases) {
    Board b(json::object(), json{{"flash", {{"part", c.part}, {"contents", "blank"}}}});
    b.cells()[kSize - 0x8000] = 0x12;  // in the same 64 KB sector, outside the range
    Fill(b.at(kBuffer), 0x1000, 0x0F);
    ASSERT_EQ(b.reg(kWrite, kBuffer, 0x1000, 0x1000), 0) << c.part;
    Fill(b.at(kBuffer), 0x1000, 0xF0);
    ASSERT_EQ(b.reg(kWrite, kBuffer, 0x1000, 0x1000), 0) << c.part;
    EXPECT_EQ(b.cells()[kSize - 0x1000], c.afterTwoWrites) << c.part;
    EXPECT_EQ(b.reg(kErase, 0, 0x1000, 0x1000), 0) << c.part;
    EXPECT_EQ(b.cells()[kSize - 0x1000], 0xFF) << c.part;
    EXPECT_EQ(b.cells()[kSize - 1], 0xFF) << c.part;
    EXPECT_EQ(b.cells()[kSize - 0x8000], 0x12) << c.part;
  }
}

TEST(SimKtxFirmware, EachCallTakesThePartsOwnTime) {
  Board b;
  uint64_t t0 = b.m.clock().now();
  ASSERT_EQ(b.reg(kErase, 0, 0x1000, 0x1000), 0);
  uint64_t erase = b.m.clock().now() - t0;
  EXPECT_GE(erase, 18000000u);  // one 4 KB sector erase of the 49LF004A
  EXPECT_LT(erase, 19000000u);
  t0 = b.m.clock().now();
  ASSERT_EQ(b.reg(kWrite, kBuffer, 0x1000, 0x1000), 0);
  uint64_t write = b.m.clock().now() - t0;
  EXPECT_GE(write, 4096u * 14000u);  // 14 us per byte
  EXPECT_LT(write, 4096u * 14000u + 100000u);
}

TEST(SimKtxFirmware, BlockCallsNeedTheSessionAndAnsweringBlock) {
  Board b(json::parse(R"({"records": [
      {"signature": "$KTX", "at": "0xE100"},
      {"signature": "$HTS", "at": "0xE110"},
      {"signature": "$HTS", "at": "0xE130", "answers": false}]})"));
  b.m.trace().setCapture(true);
  // Before KtxBeginCommand the call goes unanswered: the block keeps what
  // the program wrote.
  EXPECT_EQ(b.block(kRead, kBuffer, 0x1000, 0x1000), kRead);
  EXPECT_EQ(b.m.firmware()->unansweredCalls(), 1u);
  b.begin();
  EXPECT_TRUE(b.m.firmware()->sessionOpen());
  EXPECT_EQ(b.block(kRead, kBuffer, 0x1000, 0x1000), 0);

  // GetFlashInfo: results at block offsets 1 and 5, the name at ESI.
  EXPECT_EQ(b.block(kInfo, kBuffer, 0, 0), 0);
  EXPECT_EQ(b.block32(1), 0x10000u);
  EXPECT_EQ(b.block32(5), 0x20000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.at(kBuffer)), "SST 49LF004A");

  // A decoy copy, or an offset that follows no "$HTS", is not served.
  EXPECT_EQ(b.block(kErase, 0, 0x1000, 0x1000, 0xE134), kErase);
  EXPECT_EQ(b.block(kErase, 0, 0x1000, 0x1000, 0xE118), kErase);
  // A block that names another function than the port.
  b.m.memWrite8(0xF0000 + kBlock, kWrite);
  SmiRegisters r;
  r.ebx = kBlock;
  b.m.smi(kPort, 0x0388, r);
  EXPECT_EQ(b.seg(kBlock), kKtxBadFunction);

  // Finish ends the session: later block calls go unanswered again.
  EXPECT_EQ(b.block(kFinish, 0, 0, 0), 0);
  EXPECT_FALSE(b.m.firmware()->sessionOpen());
  EXPECT_EQ(b.block(kRead, kBuffer, 0x1000, 0x1000), kRead);

  // The trace holds the program's block writes and one smi line per call.
  const std::vector<std::string>& lines = b.m.trace().lines();
  int smi = 0;
  for (const std::string& l : lines) smi += l.rfind("smi 00b2 ", 0) == 0;
  EXPECT_EQ(smi, 8);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "w32 000fe115 00002000"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "out16 00b2 008b"), lines.end());
}

TEST(SimKtxFirmware, BadRangesAreRefusedWithAStatus) {
  struct Case {
    const char* what;
    uint8_t fn;
    uint32_t distance, length;
    uint16_t status;
  } cases[] = {
      {"unaligned distance", kErase, 0x1800, 0x1000, kKtxBadDistance},
      {"distance beyond the flash", kRead, kSize + 0x1000, 0x1000, kKtxBadDistance},
      {"distance shorter than the length", kRead, 0x1000, 0x2000, kKtxBadDistance},
      {"distance 0", kWrite, 0, 0x1000, kKtxBadDistance},
      {"length 0", kErase, 0x2000, 0, kKtxBadLength},
      {"length of 12 KB", kRead, 0x4000, 0x3000, kKtxBadLength},
      {"length not a whole block", kWrite, 0x2000, 0x800, kKtxBadLength},
      {"the whole flash from its bottom", kRead, kSize, 0x2000, 0},
  };
  for (const Case& c : cases) {
    Board b;
    b.cells()[kSize - 0x1000] = 0x00;
    std::vector<uint8_t> before = b.cells();
    Fill(b.at(kBuffer), 0x2000, 0x00);
    EXPECT_EQ(b.reg(c.fn, kBuffer, c.distance, c.length), c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(b.cells(), before) << c.what;
    }
    // The same rules in block mode, as a status byte.
    b.begin();
    EXPECT_EQ(b.block(c.fn, kBuffer, c.distance, c.length), c.status) << c.what;
  }
}

TEST(SimKtxFirmware, CheckBufferRules) {
  const uint32_t w = 0x2000;  // where the program's fill starts
  struct Case {
    const char* what;
    const char* rule;
    uint32_t fillBytes;  // of pattern from w on
    uint16_t pattern;
    std::vector<uint32_t> accepted;  // candidates from w + 0 to w + 7 that are accepted
  } cases[] = {
      {"first: the first candidate",
       R"({"rule": "first"})",
       0x4000,
       0x5555,
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"first: only where all 4096 words hold it",
       R"({"rule": "first"})",
       0x2002,
       0x5555,
       {0, 1, 2}},
      {"skew of 3", R"({"rule": "skew", "skew": 3})", 0x4000, 0x5555, {3, 4, 5, 6, 7}},
      {"skew 3 for 5555h is 6 for AAAAh",
       R"({"rule": "skew", "skew": 3, "skewAAAA": 6})",
       0x4000,
       0xAAAA,
       {6, 7}},
      {"never", R"({"rule": "never"})", 0x4000, 0x5555, {}},
  };
  for (const Case& c : cases) {
    Board b(json{{"checkBuffer", json::parse(c.rule)}});
    for (uint32_t i = 0; i < c.fillBytes; i += 2) {
      b.at(w)[i] = static_cast<uint8_t>(c.pattern);
      b.at(w)[i + 1] = static_cast<uint8_t>(c.pattern >> 8);
    }
    std::vector<uint32_t> accepted;
    for (uint32_t k = 0; k < 8; ++k)
      if (b.reg(kCheck, w + k, c.pattern, 0x1000) == 0) accepted.push_back(k);
    EXPECT_EQ(accepted, c.accepted) << c.what;
  }
  // The pattern the program names is what counts.
  Board b;
  Fill(b.at(w), 0x2000, 0x55);
  EXPECT_EQ(b.reg(kCheck, w, 0xAAAA, 0x1000), kKtxBufferRefused);
  EXPECT_EQ(b.reg(kCheck, w, 0x5555, 0x1000), 0);
}

TEST(SimKtxFirmware, ABufferOutsideTheProgramsDataIsAFaultOfTheRun) {
  struct Case {
    const char* what;
    uint8_t fn;
    uint32_t esi;
  } cases[] = {
      {"a read ending past the data", kRead, kDataEnd - 0x1000 + 1},
      {"a write from below the data", kWrite, kDataStart - 0x10},
      {"an offset with upper bits", kRead, 0x10000 + kBuffer},
      {"the probe's 8 KB past the data", kCheck, kDataEnd - 0x1FFF},
      {"the part name", kInfo, kDataEnd - 4},
  };
  for (const Case& c : cases) {
    Board b;
    try {
      b.reg(c.fn, c.esi, c.fn == kCheck ? 0x5555 : 0x1000, 0x1000);
      ADD_FAILURE() << c.what << ": no fault";
    } catch (const MachineFault& f) {
      EXPECT_EQ(f.status, 4) << c.what;
      EXPECT_NE(f.message.find("outside the program's data"), std::string::npos) << f.message;
    }
  }
}

TEST(SimKtxFirmware, InjectedFaults) {
  // A status at the N-th call, once or from then on, in one convention.
  {
    Board b(json::parse(R"({"faults": [
        {"function": "EraseBlock", "call": 2, "status": "0x44"},
        {"function": "WriteBlock", "call": 2, "status": 7, "fromThenOn": true},
        {"function": "GetFlashInfo", "status": 9, "convention": "register"}]})"));
    std::vector<uint16_t> erases, writes;
    for (int i = 0; i < 4; ++i) erases.push_back(b.reg(kErase, 0, 0x1000, 0x1000));
    for (int i = 0; i < 4; ++i) writes.push_back(b.reg(kWrite, kBuffer, 0x1000, 0x1000));
    EXPECT_EQ(erases, (std::vector<uint16_t>{0, 0x44, 0, 0}));
    EXPECT_EQ(writes, (std::vector<uint16_t>{0, 7, 7, 7}));
    SmiRegisters out;
    EXPECT_EQ(b.reg(kInfo, kBuffer, 0, 0, &out), 9);
    EXPECT_EQ(out.ebx, kKtxRegisterSignature);  // the failed call left the registers alone
    b.begin();
    EXPECT_EQ(b.block(kInfo, kBuffer, 0, 0), 0);  // block mode still answers
    EXPECT_EQ(b.block32(1), 0x10000u);
    // A new run counts again.
    b.m.beginRun();
    EXPECT_EQ(b.reg(kErase, 0, 0x1000, 0x1000), 0);
    EXPECT_EQ(b.reg(kErase, 0, 0x1000, 0x1000), 0x44);
  }
  // Success that does nothing: a write, and a read that leaves the buffer.
  {
    Board b(json::parse(R"({"faults": [
        {"function": "WriteBlock", "noEffect": true},
        {"function": "ReadBlock", "call": 2, "noEffect": true}]})"));
    Fill(b.at(kBuffer), 0x1000, 0x00);
    EXPECT_EQ(b.reg(kWrite, kBuffer, 0x1000, 0x1000), 0);
    EXPECT_EQ(b.cells()[kSize - 0x1000], 0xFF);
    EXPECT_EQ(b.reg(kRead, kBuffer, 0x1000, 0x1000), 0);
    EXPECT_EQ(b.at(kBuffer)[0], 0xFF);
    Fill(b.at(kBuffer), 0x1000, 0x5A);
    EXPECT_EQ(b.reg(kRead, kBuffer, 0x1000, 0x1000), 0);
    EXPECT_EQ(b.at(kBuffer)[0], 0x5A);
  }
  // A flipped bit, written or read.
  {
    Board b(json::parse(R"({"faults": [
        {"flipBit": {"distance": "0xFFF", "bit": 3}},
        {"flipBit": {"distance": "0x1FFF", "bit": 0, "on": "read"}}]})"));
    Fill(b.at(kBuffer), 0x1000, 0x00);
    EXPECT_EQ(b.reg(kWrite, kBuffer, 0x1000, 0x1000), 0);
    EXPECT_EQ(b.cells()[kSize - 0xFFF], 0x08);
    EXPECT_EQ(b.cells()[kSize - 0x1000], 0x00);
    EXPECT_EQ(b.reg(kRead, kBuffer, 0x2000, 0x2000), 0);
    EXPECT_EQ(b.at(kBuffer)[1], 0xFE);  // distance 1FFFh, the cell itself is FFh
    EXPECT_EQ(b.cells()[kSize - 0x1FFF], 0xFF);
    EXPECT_EQ(b.at(kBuffer)[0x1001], 0x08);
  }
  // The name without its NUL.
  {
    Board b(json::parse(R"({"partName": "PART", "partNameNul": false})"));
    Fill(b.at(kBuffer), 8, 'x');
    EXPECT_EQ(b.reg(kInfo, kBuffer, 0, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.at(kBuffer)), 6), "PARTxx");
  }
  // A name that fills the 8 KB buffer exactly, which needs its NUL left out.
  {
    json f = {{"partName", std::string(0x2000, 'N')}, {"partNameNul", false}};
    Board b(f);
    EXPECT_EQ(b.reg(kInfo, kBuffer, 0, 0), 0);
    EXPECT_EQ(b.at(kBuffer)[0x1FFF], 'N');
    f["partNameNul"] = true;
    json p = BaseProfile();
    p["firmware"] = f;
    EXPECT_THROW(ParseBoardProfile(p.dump(), "test"), ProfileError);
  }
  // A status whose operation was done all the same, and the results a
  // failing call leaves in the registers or in the block.
  {
    Board b(json::parse(R"({"faults": [
        {"function": "EraseBlock", "status": "0x44", "performed": true},
        {"function": "GetFlashInfo", "status": 9, "ebx": "0x4000", "ecx": "0x8000"}]})"));
    b.cells()[kSize - 0x1000] = 0x00;
    EXPECT_EQ(b.reg(kErase, 0, 0x1000, 0x1000), 0x44);
    EXPECT_EQ(b.cells()[kSize - 0x1000], 0xFF);
    SmiRegisters out;
    EXPECT_EQ(b.reg(kInfo, kBuffer, 0, 0, &out), 9);
    EXPECT_EQ(out.ebx, 0x4000u);
    EXPECT_EQ(out.ecx, 0x8000u);
    b.m.beginRun();
    b.begin();
    EXPECT_EQ(b.block(kInfo, kBuffer, 0, 0xFFFFFFFF), 9);
    EXPECT_EQ(b.block32(1), 0x4000u);
    EXPECT_EQ(b.block32(5), 0x8000u);
  }
  // A block-mode GetFlashInfo that succeeds but leaves a byte in the
  // status field, which the program does not read there.
  {
    Board b(json::parse(R"({"infoStatusByte": "0x5A"})"));
    b.begin();
    EXPECT_EQ(b.block(kInfo, kBuffer, 0, 0xFFFFFFFF), 0x5A);
    EXPECT_EQ(b.block32(5), 0x20000u);
    EXPECT_EQ(b.block(kRead, kBuffer, 0x1000, 0x1000), 0);
  }
}

// The parameter block is served only when all 13 bytes of it lie in the
// BIOS segment.
TEST(SimKtxFirmware, AParameterBlockPastTheSegmentIsNotServed) {
  for (const uint32_t hts : {0xFFEFu, 0xFFF0u}) {
    json f = {{"records",
               {{{"signature", "$KTX"}, {"at", "0xE100"}}, {{"signature", "$HTS"}, {"at", hts}}}}};
    Board b(f);
    b.begin();
    const uint32_t block = hts + 4;
    const bool whole = block + 13 <= 0x10000;
    b.m.memWrite8(0xF0000 + block, kFinish);
    SmiRegisters r;
    r.ebx = block;
    b.m.smi(kPort, 0x0788, r);
    EXPECT_EQ(b.m.firmware()->unansweredCalls(), whole ? 0u : 1u) << std::hex << hts;
    EXPECT_EQ(b.m.firmware()->sessionOpen(), !whole) << std::hex << hts;
  }
}

TEST(SimKtxFirmware, ThePartsOwnFaultsStillApply) {
  struct Case {
    const char* what;
    const char* flash;
    uint16_t erase, write;
    uint8_t cellAfter;  // of the byte at distance 1000h, written with 00h over FFh
  } cases[] = {
      {"firmware hub erase error", R"({"part": "m50fw040", "faults": {"statusError": "erase"}})",
       kKtxFlashFailed, 0, 0x00},
      {"firmware hub program error",
       R"({"part": "m50fw040", "faults": {"statusError": "program"}})", 0, kKtxFlashFailed, 0xFF},
      {"stuck locks on a firmware hub", R"({"part": "m50fw040", "faults": {"lockStuck": true}})",
       kKtxFlashFailed, kKtxFlashFailed, 0xFF},
      {"stuck locks on an LPC part stay silent",
       R"({"part": "sst49lf004a", "faults": {"lockStuck": true}})", 0, 0, 0xFF},
      {"an erase that never ends", R"({"part": "sst49lf004a", "faults": {"eraseHangs": true}})",
       kKtxFlashFailed, kKtxFlashFailed, 0xFF},
      {"a stuck byte", R"({"part": "sst49lf004a", "faults": {"stuckByte": "0x7F000"}})", 0, 0,
       0xFF},
  };
  for (const Case& c : cases) {
    json flash = json::parse(c.flash);
    flash["contents"] = "blank";
    Board b(json::object(), json{{"flash", flash}});
    Fill(b.at(kBuffer), 0x1000, 0x00);
    EXPECT_EQ(b.reg(kErase, 0, 0x1000, 0x1000), c.erase) << c.what;
    EXPECT_EQ(b.reg(kWrite, kBuffer, 0x1000, 0x1000), c.write) << c.what;
    EXPECT_EQ(b.cells()[kSize - 0x1000], c.cellAfter) << c.what;
  }
  // A read-back fault shows in the service's reads too.
  Board b(
      json::object(),
      json::parse(
          R"({"flash": {"part": "sst49lf004a", "contents": "blank", "faults": {"readBackWrongAt": "0x7FFFF"}}})"));
  EXPECT_EQ(b.reg(kRead, kBuffer, 0x1000, 0x1000), 0);
  EXPECT_EQ(b.at(kBuffer)[0xFFF], 0xFE);
}

TEST(SimKtxFirmware, BadFirmwareSectionsAreRefused) {
  struct Case {
    const char* firmware;
    const char* message;
  } cases[] = {
      {R"({"prot": 178})", "unknown key \"prot\""},
      {R"({"records": [{"signature": "$XYZ", "at": 0}]})", "firmware.records[0].signature"},
      {R"({"records": [{"signature": "$KTX"}]})", "needs \"at\""},
      {R"({"records": [{"signature": "$HTS", "at": "0x10000"}]})", "firmware.records[0].at"},
      {R"({"checkBuffer": {"rule": "sometimes"}})", "firmware.checkBuffer.rule"},
      {R"({"checkBuffer": {"skew": 2}})", "a skew needs"},
      {R"({"faults": [{"function": "Erase", "status": 1}]})", "firmware.faults[0].function"},
      {R"({"faults": [{"function": "EraseBlock"}]})", "either a non-zero"},
      {R"({"faults": [{"function": "EraseBlock", "status": 0}]})", "non-zero status"},
      {R"({"faults": [{"flipBit": {"distance": "0x80001"}}]})", "flipBit.distance"},
  };
  for (const Case& c : cases) {
    json p = BaseProfile();
    p["firmware"] = json::parse(c.firmware);
    try {
      ParseBoardProfile(p.dump(), "test");
      ADD_FAILURE() << c.firmware << ": accepted";
    } catch (const ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim
