// A firmware hub: one-byte commands written at any address of the part
// (FFh read array, 90h identifier, 70h status, 50h clear status, 20h/D0h
// block erase, 40h or 10h then the data byte to program), a status register
// (bit 7 ready, 5 erase error, 4 program error, 3 Vpp low; the error bits
// stay until 50h) and one lock register per 64 KB block in the register space.
#ifndef PROMBURN_SIM_FLASH_FWH_H
#define PROMBURN_SIM_FLASH_FWH_H

#include "sim/flash_model.h"

namespace sim {

class FirmwareHubFlash : public FlashModel {
 public:
  FirmwareHubFlash(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults = {});

  uint8_t read(uint32_t address) override;
  void write(uint32_t address, uint8_t value) override;
  void reset() override;

  uint8_t status() const { return static_cast<uint8_t>(errors_ | (busy() ? 0x00 : 0x80)); }

  static constexpr uint8_t kEraseError = 0x20;
  static constexpr uint8_t kProgramError = 0x10;
  static constexpr uint8_t kVppLow = 0x08;

 private:
  enum class Mode { kArray, kIdentifier, kStatus };
  enum class Pending { kNone, kEraseConfirm, kProgramData };

  void eraseBlock(uint32_t offset);
  void program(uint32_t offset, uint8_t value);

  LockRegisters locks_;
  Mode mode_ = Mode::kArray;
  Pending pending_ = Pending::kNone;
  uint8_t errors_ = 0;
};

}  // namespace sim

#endif
