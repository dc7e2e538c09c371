// Generated BIOS images for boards and tests: deterministic for a given size,
// codes and seed, with a plausible layout (compressed-module-like banks with
// erased gaps, a boot block with code-like bytes and a far jump at the reset
// vector) and the two bytes the program reads from the running BIOS:
// the size code at offset F479h and the type byte at F409h of the top 64 KB.
// The image holds none of the signatures the program searches for; the
// records below put them in where a board or a test wants them.
#ifndef PROMBURN_SIM_BIOS_IMAGE_H
#define PROMBURN_SIM_BIOS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t kSizeCodeOffset = 0xF479;  // within the top 64 KB
constexpr uint32_t kTypeByteOffset = 0xF409;

// size: a multiple of 64 KB (at least 64 KB).
std::vector<uint8_t> GenerateBiosImage(size_t size, uint8_t sizeCode, uint8_t typeByte,
                                       uint32_t seed = 1);

constexpr uint32_t kBankSize = 0x10000;
// Where the boot-block checksum lives when the bank has no "$BCS" record.
constexpr uint32_t kDefaultChecksumField = 0xFF50;
// Where a MAC code record goes when a recipe names no place for it.
constexpr uint32_t kDefaultMacRecordAt = 0xE020;

// --- image records (all offsets in the top bank unless said otherwise) ------

// "_TG_", the 32-bit version id, one spare byte, three release characters.
struct TagRecord {
  uint32_t at = 0;
  uint32_t versionId = 0;
  std::string release = "000";  // three characters
  uint8_t spare = 0;
};

// The identity alone (version id, spare byte, release), as an image file
// carries it without the tag, at a file offset.
struct IdentityBytes {
  uint64_t fileOffset = 0;
  uint32_t versionId = 0;
  std::string release = "000";
  uint8_t spare = 0;
};

// "$MA", the length byte, the code. length defaults to code size + 4; a
// different length makes a record that lies about its size.
struct MacRecord {
  uint32_t at = 0;
  std::vector<uint8_t> code;
  std::optional<uint8_t> length;
};

// The firmware's records in the BIOS segment (the top bank of the flash):
//   "$KTX" port word
//   "$C7S"
//   "$HTS" the 13-byte parameter block (function/status, ESI, EDI, ECX), zero
//   "$ECB" flags, area offset, area size, message offset; the message text
//          and its NUL at the message offset
struct FirmwareRecord {
  std::string signature;  // one of the four above
  uint32_t at = 0;
  uint16_t port = 0xB2;  // "$KTX"
  uint8_t flags = 0;     // "$ECB" from here on
  uint32_t areaOffset = 0;
  uint32_t areaSize = 0;
  uint16_t messageAt = 0;
  std::optional<std::string> message;  // written with its NUL at messageAt
  bool answers = true;  // "$HTS": the firmware serves this block (false: a decoy copy)
};

// What to change in an image: every field is optional, and they are applied
// in this order (the checksum last, over the finished bank).
struct ImageEdits {
  std::optional<uint8_t> sizeCode;
  std::optional<uint8_t> typeByte;
  std::vector<TagRecord> tags;
  std::vector<IdentityBytes> identities;
  std::vector<MacRecord> macs;
  std::vector<uint32_t> checksumRecords;  // "$BCS" signatures; the field after each is 0
  std::vector<FirmwareRecord> firmware;
  std::optional<uint32_t> fixChecksum;  // boot block size to fix the checksum for
};

// The recipe of a generated image: its size, codes and seed, and the edits
// applied to it (a board's "contents": {"image": ...}, a scenario's sample
// file).
struct ImageRecipe {
  size_t size = 0x80000;
  uint8_t sizeCode = '3';
  uint8_t typeByte = '0';
  uint32_t seed = 1;
  ImageEdits edits;
};

// Applies the edits to an image of at least 64 KB. Records are clipped at the
// end of the bank (or of the file). Throws std::invalid_argument for an edit
// that cannot be made (an image under 64 KB, an unknown firmware signature,
// an offset outside the image).
void ApplyImageEdits(std::vector<uint8_t>& image, const ImageEdits& edits);
std::vector<uint8_t> BuildBiosImage(const ImageRecipe& spec);

// Writes one firmware record into a 64 KB BIOS segment or top bank, clipped
// at its end. Throws std::invalid_argument for an unknown signature.
void PutFirmwareRecord(uint8_t* bank, const FirmwareRecord& record);

// --- the boot-block checksum --------------------------------------------------

// Bank offset of the checksum field: right after the first "$BCS" at a
// multiple of 4 below FFFCh, else FF50h.
uint32_t ChecksumFieldOffset(const uint8_t* bank);
// The 32-bit sum of the first bootBlockSize / 4 words of the bank (at most the
// whole bank).
uint32_t BootBlockSum(const uint8_t* bank, uint32_t bootBlockSize);
// Rewrites the checksum field so that the sum becomes 0 (when the field lies
// inside the summed words). Returns the value written.
uint32_t FixBootChecksum(uint8_t* bank, uint32_t bootBlockSize);

}  // namespace sim

#endif
