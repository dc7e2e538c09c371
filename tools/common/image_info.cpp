#include "tools/common/image_info.h"

#include "sim/bios_image.h"
#include "tools/common/image_records.h"

namespace tools {

namespace {

std::string ShowByte(uint8_t b) {
  char buf[32];
  if (b >= 0x20 && b < 0x7F)
    std::snprintf(buf, sizeof buf, "'%c' (%02Xh)", b, b);
  else
    std::snprintf(buf, sizeof buf, "%02Xh", b);
  return buf;
}

}  // namespace

bool PrintChecksum(std::FILE* out, const uint8_t* bank, uint32_t bootBlock) {
  const uint32_t field = sim::ChecksumFieldOffset(bank);
  const uint32_t sum = sim::BootBlockSum(bank, bootBlock);
  std::fprintf(
      out,
      "Checksum   : field at bank offset %04Xh%s, boot-block sum over %08Xh bytes = %08Xh: %s\n",
      field, field == sim::kDefaultChecksumField ? " (no $BCS)" : "", bootBlock, sum,
      sum == 0 ? "the checksum holds" : "the checksum does not hold");
  return sum == 0;
}

void PrintImageInfo(std::FILE* out, const std::string& path, const std::vector<uint8_t>& image,
                    std::optional<uint32_t> bootBlock) {
  std::fprintf(out, "File       : %s\n", path.c_str());
  std::fprintf(out, "Size       : %zu bytes (%08zXH)\n", image.size(), image.size());
  uint64_t bank;
  if (!TopBankStart(image.size(), &bank)) {
    std::fprintf(out, "Top bank   : none (the image is smaller than 64 KB)\n");
    return;
  }
  std::fprintf(out, "Top bank   : file offset %08llXh\n", static_cast<unsigned long long>(bank));
  std::fprintf(out, "Size code  : %s at bank offset F479h\n",
               ShowByte(image[bank + kSizeCodeOffset]).c_str());
  std::fprintf(out, "Type byte  : %s at bank offset F409h\n",
               ShowByte(image[bank + kTypeByteOffset]).c_str());
  for (const ImageRecord& r : FindImageRecords(image))
    std::fprintf(out, "%-5s      : bank offset %04Xh (file %08llXh): %s\n", r.kind.c_str(),
                 r.bankOffset, static_cast<unsigned long long>(r.fileOffset), r.detail.c_str());
  if (bootBlock) PrintChecksum(out, image.data() + bank, *bootBlock);
}

}  // namespace tools
