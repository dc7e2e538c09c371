// The BIOS identity check.
#include "image/bios_id.h"

#include "base/dos_services.h"
#include "base/messages.h"
#include "base/physical_access.h"
#include "base/run_state.h"
#include "image/bios_segment.h"

namespace {

const uint16_t kSearchChunk = kWorkHalfSize;  // the file is read 8 KB at a time

uint8_t BiosByte(uint16_t offset) { return PhysRead8(kBiosSegmentBase + offset); }

uint32_t WordAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Looks for versionId at the file offsets 0, 4, 8, ... that hold a whole
// word of the file. Only bytes the file really holds are compared: the
// search stops at romFileSize, at a read that fails and after a read that
// brings less than it asked for.
bool FindVersionId(uint16_t handle, uint32_t versionId, uint32_t* found) {
  uint8_t* chunk = g_run.workArea;
  uint32_t chunkStart = 0;
  while (chunkStart < g_run.romFileSize) {
    uint16_t got = 0;
    if (!dos::ReadFile(handle, chunk, kSearchChunk, &got)) return false;
    uint32_t valid = got;
    if (valid > kSearchChunk) valid = kSearchChunk;
    if (valid > g_run.romFileSize - chunkStart) valid = g_run.romFileSize - chunkStart;
    if (valid == 0) return false;
    for (uint32_t i = 0; i + 4 <= valid; i += 4) {
      if (WordAt(chunk + i) == versionId) {
        *found = chunkStart + i;
        return true;
      }
    }
    chunkStart += valid;
    if (valid != kSearchChunk) return false;  // the file ends here
  }
  return false;
}

// The file's three release digits at versionId offset + 5 to + 7. Digits
// that would lie past the end of the file are taken as '0', so an identity
// record cut off by the end of the file never reads as a newer release
// than the digits it does hold. false: the file could not be read.
bool ReadFileRelease(uint16_t handle, uint32_t versionOffset, uint8_t digits[3]) {
  for (uint8_t i = 0; i < 3; ++i) digits[i] = '0';
  uint32_t first = versionOffset + 5;
  if (first >= g_run.romFileSize) return true;
  uint32_t available = g_run.romFileSize - first;
  uint16_t count = available < 3 ? static_cast<uint16_t>(available) : 3;
  uint32_t position = 0;
  if (!dos::SeekFile(handle, 0, first, &position)) return false;
  uint16_t got = 0;
  if (!dos::ReadFile(handle, digits, count, &got)) return false;
  // A short read leaves the digits it did not bring as '0'.
  for (uint16_t i = got; i < count; ++i) digits[i] = '0';
  return true;
}

bool CompareWithFile(uint16_t handle) {
  g_run.pendingMessage = kMsgBiosTagNotFound;
  uint16_t record = 0;
  if (!FindBiosSignature("_TG_", &record)) return false;

  g_run.pendingMessage = kMsgBiosVersionIdNotFound;
  // Record offsets stay inside the BIOS segment, as 16-bit offsets do.
  uint32_t versionId = PhysRead32(kBiosSegmentBase + record);
  uint16_t running = ReleaseNumber(BiosByte(static_cast<uint16_t>(record + 5)),
                                   BiosByte(static_cast<uint16_t>(record + 6)),
                                   BiosByte(static_cast<uint16_t>(record + 7)));
  uint32_t at = 0;
  if (!FindVersionId(handle, versionId, &at)) return false;
  uint8_t digits[3];
  if (!ReadFileRelease(handle, at, digits)) return false;

  g_run.pendingMessage = kMsgBiosFileOlder;
  return ReleaseNumber(digits[0], digits[1], digits[2]) >= running;
}

}  // namespace

uint16_t ReleaseNumber(uint8_t d1, uint8_t d2, uint8_t d3) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d1 - '0') * 100 +
                               static_cast<uint8_t>(d2 - '0') * 10 +
                               static_cast<uint8_t>(d3 - '0'));
}

bool CheckBiosTag() {
  // The run has just opened the same file; if the second open fails all the
  // same, the check ends with the message of a failed open.
  g_run.pendingMessage = kMsgFileNotFound;
  if (!dos::OpenFile(g_run.romFileName, &g_run.verifyFileHandle)) return false;
  bool passed = CompareWithFile(g_run.verifyFileHandle);
  dos::CloseFile(g_run.verifyFileHandle);
  return passed;
}
