// promburn-image's record commands: images made with records, edited,
// checked and fixed, and its one-line errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/bios_image.h"
#include "tests/scenarios/process.h"
#include "tests/scenarios/scenario.h"

namespace fs = std::filesystem;

namespace scenario {
namespace {

class ImageTool : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "promburn-image-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessResult Image(std::vector<std::string> args) {
    args.insert(args.begin(), PROMBURN_IMAGE_TOOL);
    return RunProcess(args, dir_.string(), 60);
  }
  Bytes Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& name, const Bytes& b) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << b;
  }
  static bool Has(const ProcessResult& r, const std::string& text) {
    return r.stdoutText.find(text) != std::string::npos;
  }

  fs::path dir_;
};

constexpr size_t kTop = 0x70000;  // the top bank of a 512 KB image

TEST_F(ImageTool, SampleWithRecordsPutsThemWhereTheProgramLooks) {
  ProcessResult r =
      Image({"sample",
             "--size",
             "512K",
             "--out",
             "A.ROM",
             "--type-byte",
             "8",
             "--tag",
             "version=0x20260105,release=105",
             "--mac",
             "code=0010DC5A3B2C,at=E022h",
             "--bcs",
             "at=E040h",
             "--ktx",
             "at=E100h,port=0x1234",
             "--c7s",
             "at=E108h",
             "--hts",
             "at=E110h",
             "--ecb",
             "at=E130h,flags=1,area=60000h,size=10000h,message-at=E150h,message=wait, please",
             "--fix-checksum",
             "64K"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  Bytes a = Read("A.ROM");
  ASSERT_EQ(a.size(), 0x80000u);
  EXPECT_EQ(a.substr(kTop + 0xE000, 12), Bytes("_TG_\x05\x01\x26\x20\x00"
                                               "105",
                                               12));
  EXPECT_EQ(a.substr(kTop + 0xE022, 10), Bytes("$MA\x0a\x00\x10\xdc\x5a\x3b\x2c", 10));
  EXPECT_EQ(a.substr(kTop + 0xE100, 6), Bytes("$KTX\x34\x12", 6));
  EXPECT_EQ(a.substr(kTop + 0xE108, 4), "$C7S");
  EXPECT_EQ(a.substr(kTop + 0xE110, 17), Bytes("$HTS", 4) + Bytes(13, '\0'));
  EXPECT_EQ(a.substr(kTop + 0xE130, 15),
            Bytes("$ECB\x01\x00\x00\x06\x00\x00\x00\x01\x00\x50\xe1", 15));
  EXPECT_EQ(a.substr(kTop + 0xE150, 13), Bytes("wait, please\0", 13));
  EXPECT_EQ(a[kTop + 0xF409], '8');
  uint32_t sum = 0;
  for (size_t i = 0; i < 0x10000; i += 4)
    sum += static_cast<uint8_t>(a[kTop + i]) | static_cast<uint8_t>(a[kTop + i + 1]) << 8 |
           static_cast<uint8_t>(a[kTop + i + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(a[kTop + i + 3])) << 24;
  EXPECT_EQ(sum, 0u);

  r = Image({"info", "A.ROM", "--boot-block", "0x10000"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  for (const char* line :
       {"$MA        : bank offset E022h (file 0007E022h): length 10, code 00 10 DC 5A 3B 2C",
        "_TG_       : bank offset E000h (file 0007E000h): version id 20260105h, release \"105\"",
        "$KTX       : bank offset E100h (file 0007E100h): service port 1234h",
        "$C7S       : bank offset E108h (file 0007E108h): present",
        "$HTS       : bank offset E110h (file 0007E110h): parameter block at E114h",
        "$ECB       : bank offset E130h (file 0007E130h): flags 01h (stop), EC area at file offset "
        "00060000h, "
        "00010000h bytes, message at E150h: \"wait, please\"",
        "Checksum   : field at bank offset E044h, boot-block sum over 00010000h bytes = 00000000h: "
        "the "
        "checksum holds"}) {
    EXPECT_TRUE(Has(r, line)) << line << "\n" << r.stdoutText;
  }
}

TEST_F(ImageTool, InfoFindsFirmwareRecordsAsTheProgramDoes) {
  ASSERT_EQ(
      Image({"sample", "--size", "64K", "--out", "A.ROM", "--ktx", "at=FFFCh", "--ktx", "at=E101h",
             "--hts", "at=FFF8h", "--c7s", "at=E000h", "--c7s", "at=E004h", "--c7s", "at=E008h"})
          .status,
      0);
  ProcessResult r = Image({"info", "A.ROM"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_FALSE(Has(r, "$KTX ")) << r.stdoutText;  // only at FFFCh and at an odd offset
  EXPECT_TRUE(
      Has(r, "bank offset FFF8h (file 0000FFF8h): the parameter block would run past the segment"))
      << r.stdoutText;
  EXPECT_TRUE(Has(r, "bank offset E000h (file 0000E000h): present (2 more copies later)"))
      << r.stdoutText;
}

TEST_F(ImageTool, SetAndChecksum) {
  ASSERT_EQ(Image({"sample", "--size", "256K", "--out", "A.ROM"}).status, 0);
  const Bytes original = Read("A.ROM");
  // set writes over the file, or to --out.
  ASSERT_EQ(
      Image({"set", "A.ROM", "--out", "B.ROM", "--type-byte", "8", "--mac", "code=01,length=40"})
          .status,
      0);
  EXPECT_EQ(Read("A.ROM"), original);
  Bytes b = Read("B.ROM");
  EXPECT_EQ(b[0x30000 + 0xF409], '8');
  EXPECT_EQ(b.substr(0x30000 + 0xE020, 5), Bytes("$MA\x28\x01", 5));
  ASSERT_EQ(
      Image({"set", "A.ROM", "--identity", "version=0x11223344,release=200,file-offset=0x1001"})
          .status,
      0);
  EXPECT_EQ(Read("A.ROM").substr(0x1001, 8), Bytes("\x44\x33\x22\x11\x00"
                                                   "200",
                                                   8));

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {"no $BCS: the field at FF50h lies inside a 64 KB sum",
       {"--boot-block", "64K", "--fix"},
       0,
       "field at bank offset FF50h (no $BCS), boot-block sum over 00010000h bytes = 00000000h: the "
       "checksum holds"},
      {"a 32 KB sum leaves FF50h out: no fix can make it hold",
       {"--boot-block", "32K", "--fix"},
       1,
       "outside the summed bytes"},
      {"a plain check of a generated image",
       {"--boot-block", "64K"},
       1,
       "the checksum does not hold"},
  };
  for (const Case& c : cases) {
    Write("C.ROM", original);
    std::vector<std::string> args = {"checksum", "C.ROM"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = Image(args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.stdoutText << r.stderrText;
    EXPECT_TRUE(Has(r, c.text)) << c.what << "\n" << r.stdoutText;
  }
  // A fix goes to --out when one is given.
  Write("C.ROM", original);
  ASSERT_EQ(Image({"checksum", "C.ROM", "--boot-block", "64K", "--fix", "--out", "D.ROM"}).status,
            0);
  EXPECT_EQ(Read("C.ROM"), original);
  EXPECT_EQ(Image({"checksum", "D.ROM", "--boot-block", "64K"}).status, 0);
}

TEST_F(ImageTool, EveryBadOptionOrFileIsOneLineNamingIt) {
  ASSERT_EQ(Image({"sample", "--size", "64K", "--out", "A.ROM"}).status, 0);
  Write("SMALL.ROM", Bytes(100, 'x'));
  fs::create_directory(dir_ / "FOLDER");
  struct Case {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{"sample", "--size", "100K", "--out", "X"}, "--size"},
      {{"sample", "--size", "64K"}, "--out"},
      {{"sample", "--size", "64K", "--out", "X", "--mac", "code=123"}, "--mac"},
      {{"sample", "--size", "64K", "--out", "X", "--tag", "version=1,release=1234"}, "--tag"},
      {{"sample", "--size", "64K", "--out", "X", "--tag", "release=105"}, "--tag"},
      {{"sample", "--size", "64K", "--out", "X", "--ktx", "at=10000h"}, "--ktx"},
      {{"sample", "--size", "64K", "--out", "X", "--ecb", "at=E000h,message=hi"}, "--ecb"},
      {{"sample", "--size", "64K", "--out", "X", "--bcs", "where=1"}, "--bcs"},
      {{"sample", "--size", "64K", "--out", "X", "--fix-checksum", "big"}, "--fix-checksum"},
      {{"sample", "--size", "64K", "--out", "no/such/dir/X"}, "no/such/dir/X"},
      {{"set", "A.ROM", "--identity", "version=1,release=105,file-offset=0x10000"}, "--identity"},
      {{"set", "A.ROM"}, "nothing to set"},
      {{"set", "SMALL.ROM", "--bcs", "at=0"}, "SMALL.ROM"},
      {{"set", "NONE.ROM", "--bcs", "at=0"}, "NONE.ROM"},
      {{"checksum", "A.ROM"}, "--boot-block"},
      {{"checksum", "A.ROM", "--boot-block", "64K", "--out", "B.ROM"}, "--out"},
      {{"info", "A.ROM", "--boot-block", "x"}, "--boot-block"},
      {{"info", "NONE.ROM"}, "NONE.ROM"},
      {{"info", "FOLDER"}, "FOLDER"},
      {{"set", "FOLDER", "--bcs", "at=0"}, "FOLDER"},
      {{"sample", "--size", "99999999999999999999", "--out", "X"}, "--size"},
      {{"sample", "--size", "18014398509482496K", "--out", "X"}, "--size"},
      {{"frobnicate"}, "frobnicate"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Image(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.stderrText.find(c.names), std::string::npos) << shown << ": " << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1)
        << shown << ": " << r.stderrText;
  }
}

}  // namespace
}  // namespace scenario
