// The image rules on a 64 KB bank: the boot-block checksum field and sum,
// the MAC code record search and the carry-over of the board's record into
// an image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "image/boot_checksum.h"
#include "image/image_area.h"
#include "image/mac_record.h"

namespace {

// A bank whose bytes hold no '$', so that no signature turns up by chance.
std::vector<uint8_t> Bank(size_t size = kBankSize) {
  std::vector<uint8_t> bank(size);
  for (size_t i = 0; i < size; ++i) bank[i] = static_cast<uint8_t>(0x11 + (i * 7) % 13);
  return bank;
}

void Put(std::vector<uint8_t>& area, size_t at, const std::string& bytes) {
  std::memcpy(area.data() + at, bytes.data(), bytes.size());
}

ImageArea Area(std::vector<uint8_t>& v) {
  return DataArea(v.data(), static_cast<uint32_t>(v.size()));
}

uint32_t Word(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// The sum the rule names, computed here independently: whole words below
// the boot block size, within the bank.
uint32_t ExpectedSum(const std::vector<uint8_t>& bank, uint32_t bootBlockSize) {
  uint32_t sum = 0;
  for (size_t at = 0; at + 4 <= bootBlockSize && at + 4 <= bank.size(); at += 4)
    sum += Word(bank, at);
  return sum;
}

void StartRun(uint8_t typeByte, uint32_t bootBlockSize) {
  ResetRunState();
  g_run.biosTypeByte = typeByte;
  g_run.bootBlockSize = bootBlockSize;
}

TEST(ChecksumField, PlacementInTheBank) {
  const struct {
    uint8_t typeByte;
    std::vector<size_t> signatures;
    uint16_t field;
  } cases[] = {
      {'8', {0x100}, 0x104},
      {'8', {}, kDefaultChecksumField},
      {'8', {0xFFF8}, 0xFFFC},
      {'8', {0xFFFC}, kDefaultChecksumField},  // no room for the field after it
      {'8', {0x102}, kDefaultChecksumField},   // not at a multiple of 4
      {'8', {0x2000, 0x100}, 0x104},           // the lower of two
      {'0', {0x100}, 0},                       // no checksum rule: nothing found
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bank = Bank();
    for (size_t at : c.signatures) Put(bank, at, "$BCS");
    StartRun(c.typeByte, 0x10000);
    FindChecksumField(Area(bank));
    EXPECT_EQ(g_run.checksumFieldOffset, c.field) << c.typeByte << " " << c.signatures.size();
  }
}

TEST(BootBlockSum, WholeWordsBelowTheBootBlockWithinTheBank) {
  std::vector<uint8_t> bank = Bank();
  for (uint32_t size : {0u, 4u, 6u, 0x8000u, 0xFFFFu, 0x10000u}) {
    StartRun('8', size);
    EXPECT_EQ(BootBlockSum(Area(bank)), ExpectedSum(bank, size)) << std::hex << size;
  }
  // A boot block larger than the bank is summed over the bank alone.
  StartRun('8', 0x20000);
  EXPECT_EQ(BootBlockSum(Area(bank)), ExpectedSum(bank, 0x10000));
  StartRun('8', 0);
  EXPECT_TRUE(BootChecksumOk(Area(bank)));
}

TEST(StoreBootChecksum, FieldMakesTheSumZero) {
  const struct {
    uint32_t bootBlockSize;
    bool withRecord;
    uint16_t field;
  } cases[] = {
      {0x10000, false, kDefaultChecksumField},
      {0x10000, true, 0x8004},
      {0x20000, true, 0x8004},  // larger than the bank: the bank's sum
      {0xFF54, false, kDefaultChecksumField},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bank = Bank();
    if (c.withRecord) Put(bank, 0x8000, "$BCS");
    StartRun('8', c.bootBlockSize);
    EXPECT_FALSE(BootChecksumOk(Area(bank)));
    StoreBootChecksum(Area(bank));
    EXPECT_EQ(g_run.checksumFieldOffset, c.field);
    EXPECT_EQ(g_run.newChecksum, Word(bank, c.field));
    EXPECT_TRUE(BootChecksumOk(Area(bank))) << std::hex << c.bootBlockSize;
  }
  // A boot block of 0 sums to 0: the stored checksum is 0.
  std::vector<uint8_t> bank = Bank();
  StartRun('8', 0);
  StoreBootChecksum(Area(bank));
  EXPECT_EQ(Word(bank, kDefaultChecksumField), 0u);
  // Without the rule the bank and the fields stay as they are.
  std::vector<uint8_t> other = Bank();
  StartRun('0', 0x10000);
  StoreBootChecksum(Area(other));
  EXPECT_EQ(other, Bank());
  EXPECT_EQ(g_run.checksumFieldOffset, 0);
  EXPECT_EQ(g_run.newChecksum, 0u);
}

TEST(FindMacRecord, SearchRules) {
  const size_t size = 0x100;
  const struct {
    const char* what;
    std::vector<std::pair<size_t, std::string>> bytes;
    bool found;
    uint16_t offset;
    uint8_t length;
  } cases[] = {
      {"record", {{0x10, std::string("$MA\x0A", 4)}}, true, 0x10, 10},
      {"odd offset", {{0x11, std::string("$MA\x0A", 4)}}, false, 0, 0},
      {"$M without A passed over", {{0x10, "$MB\x0A"}, {0x20, "$MA\x08"}}, true, 0x20, 8},
      {"length 0 hides a later record",
       {{0x10, std::string("$MA\0", 4)}, {0x20, "$MA\x08"}},
       false,
       0,
       0},
      {"header at the end", {{size - 4, "$MA\x0C"}}, true, size - 4, 12},
      {"header past the end", {{size - 2, "$M"}}, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> area = Bank(size);
    for (const auto& b : c.bytes) Put(area, b.first, b.second);
    MacRecordPlace place{0, 0};
    EXPECT_EQ(FindMacRecord(Area(area), &place), c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(place.offset, c.offset) << c.what;
    EXPECT_EQ(place.length, c.length) << c.what;
  }
}

// The board's 10-byte record, as the carry-over keeps it in pendingMacCode.
const std::string kBoardRecord("$MA\x0A\x00\x11\x22\x33\x44\x55", 10);

std::string ImageRecord(uint8_t length) {
  std::string r = "$MA";
  r += static_cast<char>(length);
  for (uint8_t i = 4; i < length; ++i) r += static_cast<char>(0xE0 + i);
  return r;
}

TEST(InsertMacRecord, BoardRecordIntoTheImageRecord) {
  const struct {
    const char* what;
    size_t at;
    uint8_t imageLength;
    std::string written;  // the bytes the record's place holds afterwards
  } cases[] = {
      {"longer image record: the board's bytes, then blanks", 0x9000, 12, kBoardRecord + "  "},
      {"shorter image record: as many bytes as it has", 0x9000, 8, kBoardRecord.substr(0, 8)},
      {"record past pendingMacCode: its 32 bytes, the rest stays", 0x9000, 40,
       kBoardRecord + std::string(22, ' ') + ImageRecord(40).substr(32)},
      {"record at the bank's end: clipped to the bank", 0xFFF8, 12, kBoardRecord.substr(0, 8)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bank = Bank();
    const std::string image = ImageRecord(c.imageLength);
    Put(bank, c.at, image.substr(0, std::min(image.size(), bank.size() - c.at)));
    std::vector<uint8_t> expected = bank;
    Put(expected, c.at, c.written);
    StartRun('0', 0x10000);
    std::memcpy(g_run.pendingMacCode, kBoardRecord.data(), kBoardRecord.size());
    g_run.optionFlags |= MacCode;

    InsertMacRecord(Area(bank));
    EXPECT_EQ(bank, expected) << c.what;
    EXPECT_EQ(g_run.macWrittenOffset, c.at) << c.what;
    EXPECT_EQ(g_run.macWrittenLength,
              std::min<size_t>(std::min<size_t>(c.imageLength, 32), kBankSize - c.at))
        << c.what;
    EXPECT_FALSE(OptionSet(MacCode)) << c.what;
  }
}

TEST(InsertMacRecord, ImageWithoutRecordGetsOnlyItsChecksum) {
  std::vector<uint8_t> bank = Bank();
  std::vector<uint8_t> before = bank;
  StartRun('8', 0x10000);
  std::memcpy(g_run.pendingMacCode, kBoardRecord.data(), kBoardRecord.size());
  g_run.optionFlags |= MacCode;
  InsertMacRecord(Area(bank));
  EXPECT_EQ(g_run.macWrittenLength, 0);
  EXPECT_FALSE(OptionSet(MacCode));
  EXPECT_TRUE(BootChecksumOk(Area(bank)));
  // Only the checksum field changed.
  for (size_t i = kDefaultChecksumField; i < kDefaultChecksumField + 4u; ++i) before[i] = bank[i];
  EXPECT_EQ(bank, before);
}

}  // namespace
