#include "tools/common/image_records.h"

#include <cstdarg>
#include <cstdio>

namespace tools {

namespace {

using Bank = const uint8_t*;

uint32_t Le32(Bank b, uint32_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

bool SignatureAt(Bank b, uint32_t at, const char* sig, uint32_t len) {
  if (at + len > kBankSize) return false;
  for (uint32_t i = 0; i < len; ++i)
    if (b[at + i] != static_cast<uint8_t>(sig[i])) return false;
  return true;
}

// Boot-block checksum record: "$BCS" at a multiple of 4 below FFFCh; the
// checksum field follows the signature. Without one the field is at FF50h.
void FindChecksum(Bank b, std::vector<ImageRecord>* out) {
  for (uint32_t at = 0; at <= 0xFFF8; at += 4) {
    if (SignatureAt(b, at, "$BCS", 4)) {
      out->push_back(
          {"$BCS", at, 0, Format("checksum field at %04Xh = %08Xh", at + 4, Le32(b, at + 4))});
      return;
    }
  }
  out->push_back({"$BCS", kDefaultChecksumField, 0,
                  Format("none; checksum field at %04Xh = %08Xh", kDefaultChecksumField,
                         Le32(b, kDefaultChecksumField))});
}

// MAC code record: "$MA" at an even offset, then the record's whole length;
// a length of 0 counts as no record and hides any later one.
void FindMac(Bank b, std::vector<ImageRecord>* out) {
  for (uint32_t at = 0; at + 4 <= kBankSize; at += 2) {
    if (!SignatureAt(b, at, "$MA", 3)) continue;
    uint8_t length = b[at + 3];
    if (length == 0) {
      out->push_back({"$MA", at, 0, "length 0: counts as no record"});
      return;
    }
    std::string code;
    for (uint32_t i = 4; i < length && at + i < kBankSize; ++i) code += Format("%02X ", b[at + i]);
    if (!code.empty()) code.pop_back();
    std::string note = at + length > kBankSize ? " (runs past the bank)" : "";
    out->push_back(
        {"$MA", at, 0, Format("length %u, code %s%s", length, code.c_str(), note.c_str())});
    return;
  }
}

// Identity tag: "_TG_" at a multiple of 4 below FFFCh, the 32-bit version id,
// one byte, three release digits.
void FindTag(Bank b, std::vector<ImageRecord>* out) {
  for (uint32_t at = 0; at < 0xFFFC; at += 4) {
    if (!SignatureAt(b, at, "_TG_", 4)) continue;
    if (at + 12 > kBankSize) {
      out->push_back({"_TG_", at, 0, "cut off by the end of the bank"});
      return;
    }
    std::string release;
    for (uint32_t i = 9; i < 12; ++i) {
      uint8_t c = b[at + i];
      release += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    out->push_back({"_TG_", at, 0,
                    Format("version id %08Xh, release \"%s\"", Le32(b, at + 4), release.c_str())});
    return;
  }
}

uint16_t Le16(Bank b, uint32_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The firmware's records, found as the program finds them: at a multiple of
// 4 below FFFCh, the first copy counting. What follows a signature must lie
// inside the segment.
uint32_t FindFirmwareSignature(Bank b, const char* sig, uint32_t* copies) {
  uint32_t first = kBankSize;
  *copies = 0;
  for (uint32_t at = 0; at < 0xFFFC; at += 4) {
    if (!SignatureAt(b, at, sig, 4)) continue;
    if (first == kBankSize) first = at;
    ++*copies;
  }
  return first;
}

std::string More(uint32_t copies) {
  return copies > 1 ? Format(" (%u more cop%s later)", copies - 1, copies == 2 ? "y" : "ies") : "";
}

void FindFirmware(Bank b, std::vector<ImageRecord>* out) {
  uint32_t copies = 0;
  uint32_t at = FindFirmwareSignature(b, "$KTX", &copies);
  if (at != kBankSize)
    out->push_back({"$KTX", at, 0, Format("service port %04Xh", Le16(b, at + 4)) + More(copies)});
  at = FindFirmwareSignature(b, "$C7S", &copies);
  if (at != kBankSize) out->push_back({"$C7S", at, 0, "present" + More(copies)});
  at = FindFirmwareSignature(b, "$HTS", &copies);
  if (at != kBankSize) {
    std::string d =
        at + 4 + 13 > kBankSize
            ? "the parameter block would run past the segment"
            : Format("parameter block at %04Xh: function %02Xh, ESI %08Xh, EDI %08Xh, ECX %08Xh",
                     at + 4, b[at + 4], Le32(b, at + 5), Le32(b, at + 9), Le32(b, at + 13));
    out->push_back({"$HTS", at, 0, d + More(copies)});
  }
  at = FindFirmwareSignature(b, "$ECB", &copies);
  if (at != kBankSize) {
    if (at + 4 + 11 > kBankSize) {
      out->push_back({"$ECB", at, 0, "the record would run past the segment" + More(copies)});
    } else {
      const uint16_t msg = Le16(b, at + 13);
      std::string text;
      for (uint32_t i = msg; i < kBankSize && b[i] != 0 && text.size() < 99; ++i)
        text += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '?';
      out->push_back(
          {"$ECB", at, 0,
           Format(
               "flags %02Xh%s, EC area at file offset %08Xh, %08Xh bytes, message at %04Xh: \"%s\"",
               b[at + 4], (b[at + 4] & 1) ? " (stop)" : "", Le32(b, at + 5), Le32(b, at + 9), msg,
               text.c_str()) +
               More(copies)});
    }
  }
}

using Finder = void (*)(Bank, std::vector<ImageRecord>*);
const Finder kFinders[] = {FindChecksum, FindMac, FindTag, FindFirmware};

}  // namespace

bool TopBankStart(uint64_t imageSize, uint64_t* start) {
  if (imageSize < kBankSize) return false;
  *start = imageSize - kBankSize;
  return true;
}

std::vector<ImageRecord> FindImageRecords(const std::vector<uint8_t>& image) {
  std::vector<ImageRecord> records;
  uint64_t start;
  if (!TopBankStart(image.size(), &start)) return records;
  for (Finder f : kFinders) f(image.data() + start, &records);
  for (ImageRecord& r : records) r.fileOffset = start + r.bankOffset;
  return records;
}

}  // namespace tools
