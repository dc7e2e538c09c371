// Shared pieces of the run-level tests: a simulated machine with files and
// BIOS-segment contents, and the exact texts the run prints.
#ifndef PROMBURN_TESTS_UNIT_RUN_TEST_SUPPORT_H
#define PROMBURN_TESTS_UNIT_RUN_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "run/messages.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace runtest {

inline const std::string kRule(79, '\xC4');

// The copyright line is the one line of the banner whose wording is free.
inline std::string CopyrightLine() {
  std::string banner(kTitleBanner);
  const size_t first = banner.find("\n\r", 2);
  const size_t second = banner.find("\n\r", first + 2);
  return banner.substr(first + 2, second - first - 2);
}

inline std::string Banner() {
  return "\n\r               VOR FLASH Programming Utility For DOS     Ver.7.00.15\n\r" +
         CopyrightLine() + "\n\r" + kRule;
}

inline std::string Usage() {
  return Banner() +
         "\n\rUsage: PROMBURN ROM_FILE /<COMMAND1> \r\n" + kRule +
         "\n\r<Command>\r\n"
         "       ? : Help\r\n"
         "      -B : Disable Boot Block Programming.\r\n"
         "      -N : Disable NVRAM Block Programming.\r\n"
         "       S : To save Flash ROM data into file AND quit\r\n"
         "       C : Do not destroy CMOS after programming done.\r\n"
         "       R : Force Reboot after programming done.\r\n"
         "       L : Chipset and Flash Part list.\r\n"
         "       K : Check BIOS ID.\r\n"
         "       W : Force to program EC BIOS.\r\n" +
         kRule;
}

inline std::string NameLine(const std::string& name) { return "\n\rROM File Name : " + name; }
inline std::string SizeLine(const std::string& digits) { return "\n\rROM Size : " + digits; }

const char kFileNotFound[] = "\n\r\n\r   - ERROR -    File not found!\n\r";
const char kIncorrectMac[] = "\n\r\n\r   - ERROR -    Incorrect MAC code.\n\r";
const char kNoService[] = "\n\rSystem doesn't support VOR KTX service!!\n\r";
const char kTagNotFound[] = "\n\r   - ERROR -    BIOS Tag Not Found.....";
const char kVersionIdNotFound[] =
    "\n\r   - ERROR -    BIOS veriosn ID not found, this ROM file may not be suitable\n\r"
    "                for this MB...";
const char kFileOlder[] =
    "\n\r   - ERROR -    This BIOS file is older than the current system BIOS.....";

// The default board: no PCI bus, a 512 KB ROM holding a generated BIOS.
class Board {
 public:
  Board() : machine_(std::make_unique<sim::Machine>(sim::LoadBuiltinProfile("bare-rom"))) {
    machine_->trace().setCapture(true);
  }
  sim::Machine& machine() { return *machine_; }

  void addFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    machine_->dos().addFile(name, bytes);
  }
  // Writes bytes into the top 64 KB of the flash and reboots, so that the
  // running BIOS segment holds them at offset.
  void putBios(uint16_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>& cells = machine_->flash()->cells();
    const size_t top = cells.size() - 0x10000;
    for (size_t i = 0; i < bytes.size(); ++i) cells[top + ((offset + i) & 0xFFFF)] = bytes[i];
    machine_->boot();
  }
  sim::RunResult run(const std::string& tail, uint8_t oem = 0xFF) {
    machine_->trace().clearLines();
    machine_->dos().setOem(oem);
    machine_->dos().setTail(tail);
    return sim::RunNative(*machine_);
  }
  const std::string& console() { return machine_->dos().console(); }

 private:
  std::unique_ptr<sim::Machine> machine_;
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace runtest

#endif
