// A sector-protected part: software data protection is on at power-up and
// refuses every erase and program; seven reads at fixed addresses switch it
// off, another seven switch it on. 20h then D0h at a sector's address erases
// the 256-byte sector, 10h then the data programs a byte, 90h reads the id,
// FFh returns to reading the array. DQ6 toggles while it is busy.
#ifndef PROMBURN_SIM_FLASH_SDP_H
#define PROMBURN_SIM_FLASH_SDP_H

#include "sim/flash_model.h"

namespace sim {

class SectorProtectedFlash : public FlashModel {
 public:
  SectorProtectedFlash(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults = {});

  uint8_t read(uint32_t address) override;
  void write(uint32_t address, uint8_t value) override;
  void reset() override;

  bool isProtected() const { return protected_; }

 private:
  void trackSequence(uint32_t offset);
  void eraseSector(uint32_t offset);
  void program(uint32_t offset, uint8_t value);

  bool protected_ = true;
  bool identifier_ = false;
  enum class Pending { kNone, kEraseConfirm, kProgramData } pending_ = Pending::kNone;
  uint32_t eraseSetupSector_ = 0;
  int sequenceStep_ = 0;  // reads of the seven-read sequence matched so far
};

}  // namespace sim

#endif
