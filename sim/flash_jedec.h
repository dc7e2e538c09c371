// A flash part with the JEDEC command set: unlock cycles AAh/55h at the
// part's two command addresses, then 90h autoselect, F0h reset, A0h byte
// program, or 80h erase set-up followed by a second unlock and 30h (sector),
// 50h (block, on parts that have blocks) or 10h (chip). One engine serves
// every such part; the catalogue row decides the address bits it compares,
// where its id bytes sit, its sectors, blocks, locks and busy times.
#ifndef PROMBURN_SIM_FLASH_JEDEC_H
#define PROMBURN_SIM_FLASH_JEDEC_H

#include "sim/flash_model.h"

namespace sim {

class JedecFlash : public FlashModel {
 public:
  JedecFlash(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults = {});

  uint8_t read(uint32_t address) override;
  void write(uint32_t address, uint8_t value) override;
  void reset() override;

  bool inAutoselect() const { return autoselect_; }

 private:
  enum class Step {
    kIdle,
    kUnlocked1,    // AAh at the first address seen
    kUnlocked2,    // then 55h at the second: the next cycle is the command
    kProgramData,  // A0h seen: the next cycle is the address and the data
    kEraseSetup,   // 80h seen
    kEraseUnlocked1,
    kEraseUnlocked2,  // the next cycle picks sector, block or chip
  };

  uint8_t idByte(uint32_t offset) const;
  void readArrayMode();
  void program(uint32_t offset, uint8_t value);
  void eraseSector(uint32_t offset);
  void eraseBlock(uint32_t offset);
  void eraseChip();
  bool isFirst(uint32_t offset) const;
  bool isSecond(uint32_t offset) const;

  std::vector<FlashRegion> sectors_;
  LockRegisters locks_;
  Step step_ = Step::kIdle;
  bool autoselect_ = false;
};

}  // namespace sim

#endif
