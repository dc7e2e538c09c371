// promburn-image: builds and inspects ROM images for tests and users.
//
//   promburn-image sample --size 512K --out BIOS.ROM [--size-code 3] [--type-byte 0] [--seed N]
//   promburn-image info BIOS.ROM
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/bios_image.h"
#include "tools/common/image_records.h"

namespace {

constexpr int kErrorStatus = 2;

// 256K, 1M, 0x40000 or 262144.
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
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  if (digits.empty() ||
      digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  *size = std::stoull(digits, nullptr, base) * scale;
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
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *value = static_cast<uint8_t>(std::stoul(digits, nullptr, 16));
  return true;
}

// The size code that the running BIOS carries for a ROM of this size.
uint8_t SizeCodeFor(uint64_t size) {
  switch (size) {
    case 0x40000: return '2';
    case 0x60000: return '5';
    case 0x100000: return '4';
    default: return '3';
  }
}

std::string ShowByte(uint8_t b) {
  char buf[32];
  if (b >= 0x20 && b < 0x7F)
    std::snprintf(buf, sizeof buf, "'%c' (%02Xh)", b, b);
  else
    std::snprintf(buf, sizeof buf, "%02Xh", b);
  return buf;
}

int Sample(const std::string& sizeText, const std::string& out, const std::string& sizeCodeText,
           const std::string& typeByteText, uint32_t seed) {
  uint64_t size;
  if (!ParseSize(sizeText, &size) || size == 0 || size % 0x10000 != 0 || size > 0x1000000) {
    std::cerr << "promburn-image: --size: expected a multiple of 64K up to 16M, such as 512K\n";
    return kErrorStatus;
  }
  uint8_t sizeCode = SizeCodeFor(size);
  uint8_t typeByte = '0';
  if (!sizeCodeText.empty() && !ParseCodeByte(sizeCodeText, &sizeCode)) {
    std::cerr << "promburn-image: --size-code: expected one character or a hex byte such as 0x33\n";
    return kErrorStatus;
  }
  if (!typeByteText.empty() && !ParseCodeByte(typeByteText, &typeByte)) {
    std::cerr << "promburn-image: --type-byte: expected one character or a hex byte such as 0x38\n";
    return kErrorStatus;
  }
  std::vector<uint8_t> image = sim::GenerateBiosImage(size, sizeCode, typeByte, seed);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  file.close();
  if (!file) {
    std::cerr << "promburn-image: cannot write " << out << "\n";
    return kErrorStatus;
  }
  return 0;
}

int Info(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "promburn-image: cannot read " << path << "\n";
    return kErrorStatus;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::printf("File       : %s\n", path.c_str());
  std::printf("Size       : %zu bytes (%08zXH)\n", image.size(), image.size());
  uint64_t bank;
  if (!tools::TopBankStart(image.size(), &bank)) {
    std::printf("Top bank   : none (the image is smaller than 64 KB)\n");
    return 0;
  }
  std::printf("Top bank   : file offset %08llXh\n", static_cast<unsigned long long>(bank));
  std::printf("Size code  : %s at bank offset F479h\n", ShowByte(image[bank + tools::kSizeCodeOffset]).c_str());
  std::printf("Type byte  : %s at bank offset F409h\n", ShowByte(image[bank + tools::kTypeByteOffset]).c_str());
  for (const tools::ImageRecord& r : tools::FindImageRecords(image))
    std::printf("%-5s      : bank offset %04Xh (file %08llXh): %s\n", r.kind.c_str(), r.bankOffset,
                static_cast<unsigned long long>(r.fileOffset), r.detail.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds and inspects ROM images for PROMBURN tests and users."};
  app.require_subcommand(1);

  std::string sizeText, out, sizeCode, typeByte;
  uint32_t seed = 1;
  CLI::App* sample = app.add_subcommand("sample", "write a generated BIOS image");
  sample->add_option("--size", sizeText, "image size: 256K, 512K, 1M, ... (a multiple of 64K)")->required();
  sample->add_option("--out", out, "file to write")->required();
  sample->add_option("--size-code", sizeCode,
                     "size code at top-bank offset F479h: one character or a hex byte (default: from the size)");
  sample->add_option("--type-byte", typeByte, "type byte at top-bank offset F409h (default '0')");
  sample->add_option("--seed", seed, "generator seed (default 1)");

  std::string infoPath;
  CLI::App* info = app.add_subcommand("info", "show an image's size, identity bytes and records");
  info->add_option("FILE", infoPath, "the image")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? 0 : kErrorStatus;
  }
  if (*sample) return Sample(sizeText, out, sizeCode, typeByte, seed);
  return Info(infoPath);
}
