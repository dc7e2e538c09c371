// promburn-image: builds and inspects ROM images for tests and users.
//
//   promburn-image sample --size 512K --out BIOS.ROM [--size-code 3] [--type-byte 0] [--seed N]
//   [RECORDS] promburn-image set BIOS.ROM [--out NEW.ROM] [--size-code C] [--type-byte T] RECORDS
//   promburn-image checksum BIOS.ROM --boot-block 64K [--fix] [--out NEW.ROM]
//   promburn-image info BIOS.ROM [--boot-block 64K]
//
// RECORDS (each may be repeated; offsets are in the top 64 KB bank unless
// said otherwise; numbers are decimal, 0x... or ...h):
//   --tag version=0x20260105,release=105[,at=E000h]        "_TG_" identity record
//   --identity version=0x20260105,release=105,file-offset=N  the identity without its tag
//   --mac code=0010DC5A3B2C[,at=E020h][,length=N]            "$MA" MAC code record
//   --bcs at=E040h                                           "$BCS" checksum record
//   --ktx at=E100h[,port=B2h]   --c7s at=E108h   --hts at=E110h
//   --ecb at=E130h[,flags=1][,area=60000h][,size=10000h][,message-at=E150h][,message=TEXT]
//                               (message takes the rest of the text, commas included)
//   --fix-checksum 64K          recompute the boot-block checksum for that boot block size
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/bios_image.h"
#include "sim/exit_status.h"
#include "tools/common/image_info.h"
#include "tools/common/tool_cli.h"

namespace {

constexpr int kErrorStatus = sim::kExitToolError;
constexpr int kChecksumBadStatus = 1;

// A one-line error about an option or a file.
struct ToolError {
  std::string message;
};

// 1234, 0x4D2 or 4D2h.
bool ParseNumber(std::string digits, uint64_t* value) {
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
    digits.pop_back();
    base = 16;
  }
  if (digits.empty() || digits.size() > (base == 16 ? 16u : 19u) ||
      digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") !=
          std::string::npos)
    return false;
  *value = std::stoull(digits, nullptr, base);
  return true;
}

// 256K, 1M, 0x40000, 40000h or 262144.
bool ParseSize(const std::string& text, uint64_t* size) {
  std::string digits = text;
  uint64_t scale = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
    scale = 1024;
    digits.pop_back();
  } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
    scale = 1024 * 1024;
    digits.pop_back();
  }
  uint64_t v;
  if (!ParseNumber(digits, &v) || v > (1ull << 40)) return false;
  *size = v * scale;
  return true;
}

// A code byte: one character ("3") or a hex value ("0x33", "33h").
bool ParseCodeByte(const std::string& text, uint8_t* value) {
  if (text.size() == 1) {
    *value = static_cast<uint8_t>(text[0]);
    return true;
  }
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H'))
    digits.pop_back();
  else
    return false;
  if (digits.empty() || digits.size() > 2 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *value = static_cast<uint8_t>(std::stoul(digits, nullptr, 16));
  return true;
}

// The size code that the running BIOS carries for a ROM of this size.
uint8_t SizeCodeFor(uint64_t size) {
  switch (size) {
    case 0x40000:
      return '2';
    case 0x60000:
      return '5';
    case 0x100000:
      return '4';
    default:
      return '3';
  }
}

// --- record options -------------------------------------------------------------

// "key=value,key=value". restKey, when it appears, takes the rest of the text.
class Fields {
 public:
  Fields(const std::string& option, const std::string& text, const std::vector<std::string>& keys,
         const std::string& restKey = "")
      : option_(option) {
    size_t at = 0;
    while (at < text.size()) {
      size_t eq = text.find('=', at);
      if (eq == std::string::npos) fail("expected key=value, not \"" + text.substr(at) + "\"");
      std::string key = text.substr(at, eq - at);
      bool known = false;
      for (const std::string& k : keys) known = known || k == key;
      if (!known) fail("unknown key \"" + key + "\"");
      if (values_.count(key) != 0) fail("\"" + key + "\" given twice");
      size_t end = key == restKey ? text.size() : text.find(',', eq + 1);
      if (end == std::string::npos) end = text.size();
      values_[key] = text.substr(eq + 1, end - eq - 1);
      at = end + 1;
    }
  }
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  std::string text(const std::string& key) const { return values_.at(key); }
  uint64_t number(const std::string& key, uint64_t max) const {
    uint64_t v;
    if (!ParseNumber(values_.at(key), &v))
      fail(key + ": not a number: \"" + values_.at(key) + "\"");
    if (v > max) fail(key + ": larger than " + Hex(max));
    return v;
  }
  uint64_t number(const std::string& key, uint64_t max, uint64_t otherwise) const {
    return has(key) ? number(key, max) : otherwise;
  }
  std::string release(const std::string& key) const {
    std::string r = values_.at(key);
    if (r.size() != 3) fail(key + ": three characters, such as 105");
    return r;
  }
  void require(const std::string& key) const {
    if (!has(key)) fail("needs " + key + "=...");
  }
  [[noreturn]] void fail(const std::string& what) const { throw ToolError{option_ + ": " + what}; }

 private:
  static std::string Hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llXh", static_cast<unsigned long long>(v));
    return buf;
  }
  std::string option_;
  std::map<std::string, std::string> values_;
};

std::vector<uint8_t> HexCode(const Fields& f, const std::string& key) {
  const std::string s = f.text(key);
  if (s.size() % 2 != 0 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    f.fail(key + ": hexadecimal digit pairs, such as 0010DC5A3B2C");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The record options that sample and set share.
struct RecordOptions {
  std::vector<std::string> tags, identities, macs, bcs, ktx, c7s, hts, ecb;
  std::string fixChecksum;

  void add(CLI::App* app) {
    app->add_option("--tag", tags,
                    "\"_TG_\" record: version=ID,release=DDD[,at=BANKOFFSET] (default at E000h)");
    app->add_option("--identity", identities,
                    "identity without its tag: version=ID,release=DDD,file-offset=N");
    app->add_option("--mac", macs,
                    "\"$MA\" record: code=HEXPAIRS[,at=BANKOFFSET][,length=N] (default at E020h)");
    app->add_option("--bcs", bcs, "\"$BCS\" checksum record: at=BANKOFFSET");
    app->add_option("--ktx", ktx,
                    "\"$KTX\" service record: at=BANKOFFSET[,port=N] (default port B2h)");
    app->add_option("--c7s", c7s, "\"$C7S\" record: at=BANKOFFSET");
    app->add_option("--hts", hts, "\"$HTS\" parameter block record: at=BANKOFFSET");
    app->add_option("--ecb", ecb,
                    "\"$ECB\" EC record: "
                    "at=BANKOFFSET[,flags=N][,area=FILEOFFSET][,size=N][,message-at=BANKOFFSET]"
                    "[,message=TEXT] (message last)");
    app->add_option("--fix-checksum", fixChecksum,
                    "recompute the boot-block checksum for this boot block size (64K)");
  }

  bool any() const {
    return !tags.empty() || !identities.empty() || !macs.empty() || !bcs.empty() || !ktx.empty() ||
           !c7s.empty() || !hts.empty() || !ecb.empty() || !fixChecksum.empty();
  }

  // imageSize bounds the file offsets.
  sim::ImageEdits edits(uint64_t imageSize) const {
    sim::ImageEdits e;
    for (const std::string& t : tags) {
      Fields f("--tag", t, {"version", "release", "at"});
      f.require("version");
      f.require("release");
      sim::TagRecord r;
      r.versionId = static_cast<uint32_t>(f.number("version", 0xFFFFFFFF));
      r.release = f.release("release");
      r.at = static_cast<uint32_t>(f.number("at", 0xFFFF, 0xE000));
      e.tags.push_back(r);
    }
    for (const std::string& t : identities) {
      Fields f("--identity", t, {"version", "release", "file-offset"});
      f.require("version");
      f.require("release");
      f.require("file-offset");
      sim::IdentityBytes r;
      r.versionId = static_cast<uint32_t>(f.number("version", 0xFFFFFFFF));
      r.release = f.release("release");
      r.fileOffset = f.number("file-offset", imageSize == 0 ? 0 : imageSize - 1);
      e.identities.push_back(r);
    }
    for (const std::string& t : macs) {
      Fields f("--mac", t, {"code", "at", "length"});
      f.require("code");
      sim::MacRecord r;
      r.code = HexCode(f, "code");
      r.at = static_cast<uint32_t>(f.number("at", 0xFFFF, sim::kDefaultMacRecordAt));
      if (f.has("length"))
        r.length = static_cast<uint8_t>(f.number("length", 0xFF));
      else if (r.code.size() > 251)
        f.fail("code: longer than a length byte can say");
      e.macs.push_back(r);
    }
    for (const std::string& t : bcs) {
      Fields f("--bcs", t, {"at"});
      f.require("at");
      e.checksumRecords.push_back(static_cast<uint32_t>(f.number("at", 0xFFFF)));
    }
    auto firmware = [&e](const std::string& option, const std::string& sig, const std::string& t,
                         const std::vector<std::string>& keys) -> Fields {
      Fields f(option, t, keys, "message");
      f.require("at");
      sim::FirmwareRecord r;
      r.signature = sig;
      r.at = static_cast<uint32_t>(f.number("at", 0xFFFF));
      e.firmware.push_back(r);
      return f;
    };
    for (const std::string& t : ktx) {
      Fields f = firmware("--ktx", "$KTX", t, {"at", "port"});
      e.firmware.back().port = static_cast<uint16_t>(f.number("port", 0xFFFF, 0xB2));
    }
    for (const std::string& t : c7s) firmware("--c7s", "$C7S", t, {"at"});
    for (const std::string& t : hts) firmware("--hts", "$HTS", t, {"at"});
    for (const std::string& t : ecb) {
      Fields f =
          firmware("--ecb", "$ECB", t, {"at", "flags", "area", "size", "message-at", "message"});
      sim::FirmwareRecord& r = e.firmware.back();
      r.flags = static_cast<uint8_t>(f.number("flags", 0xFF, 0));
      r.areaOffset = static_cast<uint32_t>(f.number("area", 0xFFFFFFFF, 0));
      r.areaSize = static_cast<uint32_t>(f.number("size", 0xFFFFFFFF, 0));
      r.messageAt = static_cast<uint16_t>(f.number("message-at", 0xFFFF, 0));
      if (f.has("message")) {
        f.require("message-at");
        r.message = f.text("message");
      }
    }
    if (!fixChecksum.empty()) {
      uint64_t size;
      if (!ParseSize(fixChecksum, &size) || size > 0xFFFFFFFF)
        throw ToolError{"--fix-checksum: expected a boot block size such as 64K"};
      e.fixChecksum = static_cast<uint32_t>(size);
    }
    return e;
  }
};

// --- files ------------------------------------------------------------------------

// "cannot read NAME: No such file or directory".
[[noreturn]] void FileError(const char* what, const std::string& path, int error) {
  throw ToolError{std::string(what) + " " + path + ": " + std::strerror(error)};
}

std::vector<uint8_t> ReadImage(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw ToolError{path + ": is a folder, not an image file"};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) FileError("cannot read", path, errno);
  std::vector<uint8_t> image;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) != 0)
    image.insert(image.end(), block, block + n);
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0) FileError("cannot read", path, error);
  return image;
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) FileError("cannot write", path, errno);
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  int error = written ? 0 : errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (!written && error == 0) error = EIO;
  if (error != 0) FileError("cannot write", path, error);
}

void Apply(std::vector<uint8_t>& image, const sim::ImageEdits& edits, const std::string& path) {
  try {
    sim::ApplyImageEdits(image, edits);
  } catch (const std::invalid_argument& e) {
    throw ToolError{path + ": " + e.what()};
  }
}

uint32_t BootBlockOption(const std::string& text) {
  uint64_t size;
  if (!ParseSize(text, &size) || size > 0xFFFFFFFF)
    throw ToolError{"--boot-block: expected a boot block size such as 64K"};
  return static_cast<uint32_t>(size);
}

// --- commands -----------------------------------------------------------------------

int Sample(const std::string& sizeText, const std::string& out, const std::string& sizeCodeText,
           const std::string& typeByteText, uint32_t seed, const RecordOptions& records) {
  uint64_t size;
  if (!ParseSize(sizeText, &size) || size == 0 || size % 0x10000 != 0 || size > 0x1000000)
    throw ToolError{"--size: expected a multiple of 64K up to 16M, such as 512K"};
  uint8_t sizeCode = SizeCodeFor(size);
  uint8_t typeByte = '0';
  if (!sizeCodeText.empty() && !ParseCodeByte(sizeCodeText, &sizeCode))
    throw ToolError{"--size-code: expected one character or a hex byte such as 0x33"};
  if (!typeByteText.empty() && !ParseCodeByte(typeByteText, &typeByte))
    throw ToolError{"--type-byte: expected one character or a hex byte such as 0x38"};
  sim::ImageEdits edits = records.edits(size);
  std::vector<uint8_t> image = sim::GenerateBiosImage(size, sizeCode, typeByte, seed);
  Apply(image, edits, out);
  WriteImage(out, image);
  return 0;
}

int Set(const std::string& path, const std::string& outPath, const std::string& sizeCodeText,
        const std::string& typeByteText, const RecordOptions& records) {
  std::vector<uint8_t> image = ReadImage(path);
  if (image.size() < sim::kBankSize)
    throw ToolError{path + ": smaller than 64 KB, it has no top bank"};
  sim::ImageEdits edits = records.edits(image.size());
  uint8_t b;
  if (!sizeCodeText.empty()) {
    if (!ParseCodeByte(sizeCodeText, &b))
      throw ToolError{"--size-code: expected one character or a hex byte such as 0x33"};
    edits.sizeCode = b;
  }
  if (!typeByteText.empty()) {
    if (!ParseCodeByte(typeByteText, &b))
      throw ToolError{"--type-byte: expected one character or a hex byte such as 0x38"};
    edits.typeByte = b;
  }
  if (!records.any() && !edits.sizeCode && !edits.typeByte)
    throw ToolError{"set: nothing to set (see --help)"};
  Apply(image, edits, path);
  WriteImage(outPath.empty() ? path : outPath, image);
  return 0;
}

int Checksum(const std::string& path, const std::string& bootBlockText, bool fix,
             const std::string& outPath) {
  const uint32_t bootBlock = BootBlockOption(bootBlockText);
  if (!outPath.empty() && !fix) throw ToolError{"--out: only with --fix"};
  std::vector<uint8_t> image = ReadImage(path);
  if (image.size() < sim::kBankSize)
    throw ToolError{path + ": smaller than 64 KB, it has no top bank"};
  uint8_t* bank = image.data() + image.size() - sim::kBankSize;
  bool holds = tools::PrintChecksum(stdout, bank, bootBlock);
  if (fix) {
    const uint32_t value = sim::FixBootChecksum(bank, bootBlock);
    std::printf("Fixed      : field = %08Xh\n", value);
    holds = tools::PrintChecksum(stdout, bank, bootBlock);
    if (!holds)
      std::printf("The field lies outside the summed bytes, so no value makes the sum 0.\n");
    WriteImage(outPath.empty() ? path : outPath, image);
  }
  return holds ? 0 : kChecksumBadStatus;
}

int Info(const std::string& path, const std::string& bootBlockText) {
  std::optional<uint32_t> bootBlock;
  if (!bootBlockText.empty()) bootBlock = BootBlockOption(bootBlockText);
  tools::PrintImageInfo(stdout, path, ReadImage(path), bootBlock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Builds and inspects ROM images for PROMBURN tests and users.\n"
      "Offsets are in the image's top 64 KB bank unless said otherwise; numbers are decimal, 0x... "
      "or ...h.\n"
      "Exit status: 0; 1 when checksum finds that the boot-block checksum does not hold; 2 for "
      "errors.",
      "promburn-image"};
  tools::AddVersionFlag(app, "promburn-image");
  app.require_subcommand(1);

  std::string sizeText, out, sizeCode, typeByte;
  uint32_t seed = 1;
  RecordOptions sampleRecords;
  CLI::App* sample =
      app.add_subcommand("sample", "write a generated BIOS image, with records if asked");
  sample->add_option("--size", sizeText, "image size: 256K, 512K, 1M, ... (a multiple of 64K)")
      ->required();
  sample->add_option("--out", out, "file to write")->required();
  sample->add_option(
      "--size-code", sizeCode,
      "size code at top-bank offset F479h: one character or a hex byte (default: from the size)");
  sample->add_option("--type-byte", typeByte, "type byte at top-bank offset F409h (default '0')");
  sample->add_option("--seed", seed, "generator seed (default 1)");
  sampleRecords.add(sample);

  std::string setPath, setOut, setSizeCode, setTypeByte;
  RecordOptions setRecords;
  CLI::App* set =
      app.add_subcommand("set", "write records, the size code or the type byte into an image");
  set->add_option("FILE", setPath, "the image")->required();
  set->add_option("--out", setOut, "write the result here instead of over FILE");
  set->add_option("--size-code", setSizeCode, "size code at top-bank offset F479h");
  set->add_option("--type-byte", setTypeByte, "type byte at top-bank offset F409h");
  setRecords.add(set);

  std::string sumPath, sumBootBlock, sumOut;
  bool sumFix = false;
  CLI::App* checksum =
      app.add_subcommand("checksum", "check, or fix, the boot-block checksum of the top bank");
  checksum->add_option("FILE", sumPath, "the image")->required();
  checksum
      ->add_option("--boot-block", sumBootBlock,
                   "boot block size whose words are summed, such as 64K")
      ->required();
  checksum->add_flag("--fix", sumFix, "rewrite the checksum field so that the sum is 0");
  checksum->add_option("--out", sumOut, "with --fix: write the result here instead of over FILE");

  std::string infoPath, infoBootBlock;
  CLI::App* info = app.add_subcommand("info", "show an image's size, identity bytes and records");
  info->add_option("FILE", infoPath, "the image")->required();
  info->add_option("--boot-block", infoBootBlock,
                   "also show the boot-block checksum for this boot block size");

  if (argc > 1 && argv[1][0] != '-') {
    const std::string command = argv[1];
    if (command != "sample" && command != "set" && command != "checksum" && command != "info") {
      std::cerr << "promburn-image: unknown command \"" << command
                << "\" (sample, set, checksum or info)\n";
      return kErrorStatus;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return tools::ParseFailure(app, e, "promburn-image", argc, argv);
  }
  try {
    if (*sample) return Sample(sizeText, out, sizeCode, typeByte, seed, sampleRecords);
    if (*set) return Set(setPath, setOut, setSizeCode, setTypeByte, setRecords);
    if (*checksum) return Checksum(sumPath, sumBootBlock, sumFix, sumOut);
    return Info(infoPath, infoBootBlock);
  } catch (const ToolError& e) {
    std::cerr << "promburn-image: " << e.message << "\n";
  } catch (const std::exception& e) {
    std::cerr << "promburn-image: " << e.what() << "\n";
  }
  return kErrorStatus;
}
