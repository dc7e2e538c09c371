// Image records and the boot-block checksum as the simulated boards and the
// image tool build them, and board flash contents made from them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

void Put(std::vector<uint8_t>& bank, uint32_t at, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) bank[at + i] = static_cast<uint8_t>(bytes[i]);
}

// The sample images are the same on every build and host: their digests
// are pinned (FNV-1a over all bytes), so a faster generator that made other
// bytes fails here.
TEST(SimBiosImage, SampleImagesKeepTheirBytes) {
  auto fnv = [](const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
  };
  EXPECT_EQ(fnv(GenerateBiosImage(0x80000, '3', '0', 1)), 0xed12fe8310521819ull);
  EXPECT_EQ(fnv(GenerateBiosImage(0x10000, '3', '0', 102)), 0xb01af478beb5a927ull);
}

TEST(SimBiosImage, ChecksumFieldAndSum) {
  struct Case {
    const char* what;
    std::vector<uint32_t> bcsAt;
    uint32_t field;
  } cases[] = {
      {"no record", {}, 0xFF50},
      {"a record", {0x1000}, 0x1004},
      {"the first of two", {0x2000, 0x1000}, 0x1004},
      {"one at FFF8h", {0xFFF8}, 0xFFFC},
      {"one at FFFCh does not count", {0xFFFC}, 0xFF50},
      {"one at an unaligned offset does not count", {0x1002}, 0xFF50},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bank(kBankSize, 0);
    for (uint32_t at : c.bcsAt) Put(bank, at, "$BCS");
    EXPECT_EQ(ChecksumFieldOffset(bank.data()), c.field) << c.what;
  }

  std::vector<uint8_t> bank(kBankSize, 0);
  Put(bank, 0, std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8));
  Put(bank, 0xFFFC, std::string("\x10\x00\x00\x00", 4));
  EXPECT_EQ(BootBlockSum(bank.data(), 0), 0u);
  EXPECT_EQ(BootBlockSum(bank.data(), 7), 1u);  // the last 3 bytes are not summed
  EXPECT_EQ(BootBlockSum(bank.data(), 8), 3u);
  EXPECT_EQ(BootBlockSum(bank.data(), 0x10000), 0x13u);
  EXPECT_EQ(BootBlockSum(bank.data(), 0x80000), 0x13u);  // never past the bank

  // The fix makes the sum 0 when the field lies inside the sum.
  Put(bank, 0x8000, "$BCS");
  const uint32_t value = FixBootChecksum(bank.data(), 0x10000);
  EXPECT_EQ(BootBlockSum(bank.data(), 0x10000), 0u);
  EXPECT_EQ(bank[0x8004] | bank[0x8005] << 8 | bank[0x8006] << 16 |
                static_cast<uint32_t>(bank[0x8007]) << 24,
            value);
  FixBootChecksum(bank.data(), 0x4000);  // the field lies above the 16 KB summed
  EXPECT_NE(BootBlockSum(bank.data(), 0x10000), 0u);
}

TEST(SimBiosImage, EditsLandInTheTopBankAndAreClipped) {
  ImageEdits e;
  e.typeByte = '8';
  e.tags.push_back({0xE000, 0x11223344, "105", 0});
  MacRecord longMac;
  longMac.at = 0xFFFA;  // runs past the bank: cut off
  longMac.code = {1, 2, 3, 4, 5, 6};
  e.macs.push_back(longMac);
  MacRecord liar;
  liar.at = 0xE020;
  liar.code = {0xAA};
  liar.length = 40;
  e.macs.push_back(liar);
  e.identities.push_back({0x1003, 0x55667788, "200", 0});
  std::vector<uint8_t> image = GenerateBiosImage(0x20000, '2', '0', 3);
  const std::vector<uint8_t> before = image;
  ApplyImageEdits(image, e);
  const uint32_t top = 0x10000;
  EXPECT_EQ(image[top + kTypeByteOffset], '8');
  EXPECT_EQ(std::string(image.begin() + top + 0xE000, image.begin() + top + 0xE00C),
            std::string("_TG_\x44\x33\x22\x11\x00"
                        "105",
                        12));
  EXPECT_EQ(std::string(image.begin() + top + 0xFFFA, image.end()),
            std::string("$MA\x0a\x01\x02", 6));
  EXPECT_EQ(std::string(image.begin() + top + 0xE020, image.begin() + top + 0xE025),
            std::string("$MA\x28\xaa", 5));
  EXPECT_EQ(std::string(image.begin() + 0x1003, image.begin() + 0x100B),
            std::string("\x88\x77\x66\x55\x00"
                        "200",
                        8));
  EXPECT_EQ(image[0x1002], before[0x1002]);

  ImageEdits bad;
  bad.tags.push_back({0x10000, 0, "000", 0});
  EXPECT_THROW(ApplyImageEdits(image, bad), std::invalid_argument);
  std::vector<uint8_t> small(0x8000, 0xFF);
  EXPECT_THROW(ApplyImageEdits(small, ImageEdits{}), std::invalid_argument);
}

TEST(SimBiosImage, BoardFlashFromARecipeOrAFile) {
  BoardProfile p = ParseBoardProfile(R"({
    "bios": {"sizeCode": "3", "typeByte": "8"},
    "flash": {"part": "sst49lf004a", "contents": {"image": {
      "seed": 4,
      "mac": {"at": "0xE020", "code": "0010DC5A3B2C"},
      "checksum": {"at": "0xE040"},
      "records": [{"signature": "$KTX", "at": "0xE100"}],
      "fixChecksum": "0x10000"}}}})",
                                     "recipe");
  Machine m(p);
  std::vector<uint8_t>& cells = m.flash()->cells();
  const uint8_t* bank = cells.data() + 0x70000;
  EXPECT_EQ(std::string(bank + 0xE020, bank + 0xE024), "$MA\x0a");
  EXPECT_EQ(std::string(bank + 0xE100, bank + 0xE106), std::string("$KTX\xb2\x00", 6));
  EXPECT_EQ(bank[kTypeByteOffset], '8');
  EXPECT_EQ(BootBlockSum(bank, 0x10000), 0u);
  EXPECT_EQ(m.memRead8(0xFE020), '$');  // the running BIOS shows it

  // The same image as a file beside a profile file.
  fs::path dir = fs::temp_directory_path() / ("promburn-contents-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream(dir / "BOARD.ROM", std::ios::binary)
        .write(reinterpret_cast<const char*>(cells.data()),
               static_cast<std::streamsize>(cells.size()));
    std::ofstream(dir / "SHORT.ROM", std::ios::binary).write("x", 1);
    std::ofstream(dir / "board.json")
        << R"({"flash": {"part": "sst49lf004a", "contents": {"file": "BOARD.ROM"}}})";
    std::ofstream(dir / "short.json")
        << R"({"flash": {"part": "sst49lf004a", "contents": {"file": "SHORT.ROM"}}})";
    std::ofstream(dir / "none.json")
        << R"({"flash": {"part": "sst49lf004a", "contents": {"file": "NONE.ROM"}}})";
  }
  Machine fromFile(LoadBoardProfile((dir / "board.json").string()));
  EXPECT_EQ(fromFile.flash()->cells(), cells);
  for (const char* bad : {"short.json", "none.json"}) {
    try {
      LoadBoardProfile((dir / bad).string());
      ADD_FAILURE() << bad;
    } catch (const ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find("flash.contents.file"), std::string::npos) << e.what();
    }
  }
  fs::remove_all(dir);
  EXPECT_THROW(
      ParseBoardProfile(
          R"({"flash": {"part": "sst49lf004a", "contents": {"image": {"mac": {"cod": "00"}}}}})",
          "x"),
      ProfileError);
}

}  // namespace
}  // namespace sim
