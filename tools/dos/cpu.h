// promburn-dos's processor: the Unicorn engine, its registers as the
// program sees them, the program's address in the texts of its faults, and
// how the run ends (the first status given stands; the emulation stops).
//
// The other parts of the emulator (the DOS bridge, the watch on the
// platform routines, the hostile modes, the instruction budget) read and
// write registers and end the run only through this class. Its accessors
// are inline: the hostile limit check calls them on every access.
#ifndef PROMBURN_TOOLS_DOS_CPU_H
#define PROMBURN_TOOLS_DOS_CPU_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/sim/native_run.h"
#include "sim/machine.h"

namespace promburn_dos {

// Conventional memory ends here; the machine's traced bus starts.
constexpr uint32_t kLowRamTop = 0xA0000;
constexpr uint32_t kFirstMegabyte = 0x100000;

// value as digits lower-case hex digits, zero-padded: how the faults' texts
// show addresses and values.
inline std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

class Cpu {
 public:
  Cpu() = default;
  ~Cpu() {
    if (uc_ != nullptr) uc_close(uc_);
  }
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Starts the engine: a 16-bit x86 with nothing mapped.
  uc_err open() { return uc_open(UC_ARCH_X86, UC_MODE_16, &uc_); }
  uc_engine* engine() const { return uc_; }

  // Stops the emulation with a result; the first one stands.
  void finish(int status, const std::string& error = std::string()) {
    if (!result_) {
      result_ = sim::RunResult{};
      result_->status = status;
      result_->error = error;
    }
    uc_emu_stop(uc_);
  }
  void fault(const sim::MachineFault& f) { finish(f.status, f.message); }
  void fault(int status, const std::string& message) { finish(status, message); }
  // Whether the run has ended (its result is then set).
  bool finished() const { return result_.has_value(); }
  sim::RunResult& result() { return *result_; }

  uint32_t reg(int id) {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
  }
  uint16_t reg16(int id) { return static_cast<uint16_t>(reg(id)); }
  void setReg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }
  void setReg16(int id, uint16_t value) { setReg(id, (reg(id) & 0xffff0000u) | value); }
  void setReg8Low(int id, uint8_t value) { setReg(id, (reg(id) & 0xffffff00u) | value); }
  void setCarry(bool carry) {
    uint32_t flags = reg(UC_X86_REG_EFLAGS);
    setReg(UC_X86_REG_EFLAGS, carry ? (flags | 1u) : (flags & ~1u));
  }
  // CS:IP, for the texts of faults.
  std::string where() { return Hex(reg16(UC_X86_REG_CS), 4) + ":" + Hex(reg16(UC_X86_REG_IP), 4); }
  // The instruction's address in a memory callback: with a memory hook in
  // place Unicorn 2.0.1 stores the instruction's linear address into EIP
  // before each access (a fixture of tests/dos pins this).
  uint32_t accessPc() { return reg(UC_X86_REG_EIP); }
  std::string accessWhere() {
    uint32_t cs = reg16(UC_X86_REG_CS);
    return Hex(cs, 4) + ":" + Hex((accessPc() - cs * 16) & 0xffff, 4);
  }

 private:
  uc_engine* uc_ = nullptr;
  std::optional<sim::RunResult> result_;
};

}  // namespace promburn_dos

#endif
