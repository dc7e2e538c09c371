// The sector-protected part driver.
#include "flash/sdp.h"

#include "base/fixed_table.h"
#include "base/physical_access.h"
#include "flash/flash_window.h"
#include "flash/jedec.h"
#include "flash/parts.h"

namespace {

const uint32_t kSdpResetAddress = 0xFFFF0000;

// Reads that switch the protection off and on; the values read are not used.
constexpr uint32_t kUnprotectReads[7] = {0xFFFF1823, 0xFFFF1820, 0xFFFF1822, 0xFFFF0418,
                                         0xFFFF041B, 0xFFFF0419, 0xFFFF041A};
constexpr uint32_t kProtectReads[7] = {0xFFFF1823, 0xFFFF1820, 0xFFFF1822, 0xFFFF0418,
                                       0xFFFF041B, 0xFFFF0419, 0xFFFF040A};

// Every read goes to the part's top 64 KB; a missing one would read address 0.
constexpr bool InTopBank(uint32_t address) { return address >= kSdpResetAddress; }
static_assert(EveryRow(kUnprotectReads, InTopBank) && EveryRow(kProtectReads, InTopBank),
              "a protection read sequence holds an address outside the top 64 KB");

void ReadSequence(const uint32_t (&addresses)[7]) {
  for (uint8_t i = 0; i < 7; ++i) PhysRead8(addresses[i]);
}

void SdpReset() { PhysWrite8(kSdpResetAddress, 0xFF); }

}  // namespace

void SdpUnprotect() { ReadSequence(kUnprotectReads); }
void SdpProtect() { ReadSequence(kProtectReads); }

uint16_t SdpIdentify() {
  const uint32_t base = SizeCodeBase();
  PhysWrite8(base, 0x90);
  const uint8_t manufacturer = PhysRead8(base);
  const uint8_t device = PhysRead8(base + 1);
  PhysWrite8(base, 0xFF);
  return static_cast<uint16_t>((device << 8) | manufacturer);
}

void IdentifySectorProtected(FamilyKey row) { ClaimPart(row, SdpIdentify()); }

bool SdpErase(uint32_t address, uint16_t length) {
  SdpReset();
  SdpUnprotect();
  const uint32_t bytes = length == 0 ? 0x10000u : length;
  const uint32_t sectors = bytes / kSdpSectorSize;
  bool ok = true;
  for (uint32_t n = 0; n < sectors && ok; ++n) {
    const uint32_t sector = address + n * kSdpSectorSize;
    PhysWrite8(sector, 0x20);
    PhysWrite8(sector, 0xD0);
    ok = WaitToggleDone(sector, kTogglePollsErase);
  }
  SdpProtect();
  return ok;
}

bool SdpProgram(uint32_t address, const uint8_t* source, uint16_t length) {
  SdpReset();
  SdpUnprotect();
  const uint32_t bytes = length == 0 ? 0x10000u : length;
  static_assert(kTogglePollsByte != 0, "the platform's byte program waits at least once");
  bool ok = PhysSdpProgram(address, source, bytes, kTogglePollsByte);
  // The read-back is skipped when a byte never finished: the part is still busy.
  for (uint32_t i = 0; i < bytes && ok; ++i) {
    if (PhysRead8Inline(address + i) != source[i]) ok = false;
  }
  SdpProtect();
  return ok;
}
