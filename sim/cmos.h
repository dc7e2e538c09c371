// The CMOS RAM behind ports 70h (index, bit 7 = NMI mask) and 71h (data).
// 128 bytes that survive a reset and, through the board state, later runs.
#ifndef PROMBURN_SIM_CMOS_H
#define PROMBURN_SIM_CMOS_H

#include <array>
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Cmos : public PortDevice {
 public:
  Cmos();

  bool claims(uint16_t port) const override { return port == 0x70 || port == 0x71; }
  bool changesMemoryMap() const override { return false; }
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  // The reset line leaves the bytes; the NMI mask comes up off on a real
  // board only once the BIOS clears it, which the BIOS does at boot.
  void reset() override;

  bool nmiMasked() const { return nmiMasked_; }
  uint8_t index() const { return index_; }
  std::array<uint8_t, 128>& bytes() { return bytes_; }
  const std::array<uint8_t, 128>& bytes() const { return bytes_; }

  // The power-on contents: a plausible setup with a valid checksum over
  // 10h-2Dh at 2Eh (high) and 2Fh (low).
  static std::array<uint8_t, 128> DefaultContents();
  // The standard checksum over 10h-2Dh.
  static uint16_t Checksum(const std::array<uint8_t, 128>& bytes);

 private:
  std::array<uint8_t, 128> bytes_;
  uint8_t index_ = 0;
  bool nmiMasked_ = false;
};

}  // namespace sim

#endif
