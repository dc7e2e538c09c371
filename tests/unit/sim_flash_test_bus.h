// A minimal bus for driving one flash part model in tests: every access
// costs one LPC memory cycle of simulated time, as on the machine.
#ifndef PROMBURN_TESTS_SIM_FLASH_TEST_BUS_H
#define PROMBURN_TESTS_SIM_FLASH_TEST_BUS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sim/device.h"
#include "sim/flash_catalogue.h"
#include "sim/flash_model.h"

namespace sim_test {

template <typename Model>
struct FlashBus {
  explicit FlashBus(const std::string& name, const sim::FlashFaults& faults = {}) {
    info = sim::FindFlashPart(name);
    if (info == nullptr) ADD_FAILURE() << "no catalogue row " << name;
    part = std::make_unique<Model>(*info, clock, faults);
    part->reset();
  }

  // Physical address of the part's first byte at the top of 4 GB.
  uint32_t base() const { return static_cast<uint32_t>(0x100000000ull - info->size); }

  uint8_t r(uint32_t address) {
    clock.advance(sim::kLpcMemCycleNs);
    return part->read(address);
  }
  void w(uint32_t address, uint8_t value) {
    clock.advance(sim::kLpcMemCycleNs);
    part->write(address, value);
  }
  // Unlock cycles and a command at base + first / base + second.
  void cmd(uint32_t first, uint32_t second, uint8_t command) {
    w(base() + first, 0xAA);
    w(base() + second, 0x55);
    w(base() + first, command);
  }
  // Reads until DQ6 stops toggling; returns the reads taken, or -1 when it
  // did not settle within the bound.
  long waitToggle(uint32_t address, long bound = 5000000) {
    for (long n = 0; n < bound; ++n) {
      uint8_t a = r(address);
      uint8_t b = r(address);
      if (((a ^ b) & 0x40) == 0) return n;
    }
    return -1;
  }
  void fill(uint8_t value) {
    for (auto& c : part->cells()) c = value;
  }

  sim::Clock clock;
  const sim::FlashPartInfo* info = nullptr;
  std::unique_ptr<Model> part;
};

}  // namespace sim_test

#endif
