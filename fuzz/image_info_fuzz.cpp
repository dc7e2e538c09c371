// promburn-image info over arbitrary images.
//
// Input:
//   byte 0      bit 0: the image is the rest of the input as it stands (any
//               size, images under 64 KB too); bit 1: a boot block size is
//               given for the checksum line
//   bytes 1-4   the boot block size (32 bits)
// Without bit 0:
//   byte 5, 6   the image starts with (byte 5) KB and (byte 6) more bytes
//   byte 7      the value those bytes and the top bank are filled with
//   placements  into the top bank (fuzz_input.h)
// The image lies in a buffer of exactly its size, so a record parser that
// reads past its end is an ASan report. The checksum field that info names
// must be the one the checksum command sums and fixes.
#include <cstdio>
#include <optional>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sim/bios_image.h"
#include "tools/common/image_info.h"
#include "tools/common/image_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint32_t bootBlockSize = in.le32();
  std::vector<uint8_t> built;
  if ((flags & 1) != 0) {
    built = in.rest();
  } else {
    const size_t prefix = in.byte() * size_t{1024} + in.byte();
    built.assign(prefix + sim::kBankSize, in.byte());
    fuzz::PlaceInSegment(in, built.data() + prefix);
  }
  const std::vector<uint8_t> image(built.begin(), built.end());

  std::optional<uint32_t> bootBlock;
  if ((flags & 2) != 0) bootBlock = bootBlockSize;
  tools::PrintImageInfo(sink, "IMAGE.ROM", image, bootBlock);

  if (image.size() < sim::kBankSize) return 0;
  const uint8_t* bank = image.data() + image.size() - sim::kBankSize;
  for (const tools::ImageRecord& r : tools::FindImageRecords(image)) {
    if (r.kind != "$BCS") continue;
    const uint32_t field =
        r.bankOffset == sim::kDefaultChecksumField && r.detail.rfind("none", 0) == 0
            ? r.bankOffset
            : r.bankOffset + 4;
    fuzz::Check(field == sim::ChecksumFieldOffset(bank),
                "info and checksum disagree on the checksum field");
  }
  return 0;
}
