// Interfaces between the simulated PC's bus and its device models.
//
// Every device model sees the bus only through these interfaces, so that the
// native build (platform/sim) and the CPU emulator (tools/promburn-dos) put
// the same models behind the program's memory and port cycles.
#ifndef PROMBURN_SIM_DEVICE_H
#define PROMBURN_SIM_DEVICE_H

#include <cstdint>
#include <vector>

namespace sim {

// Simulated time in nanoseconds. Bus cycles and device busy times advance it.
class Clock {
 public:
  uint64_t now() const { return now_; }
  void advance(uint64_t ns) { now_ += ns; }
  void reset() { now_ = 0; }

 private:
  uint64_t now_ = 0;
};

// Bus cycle costs, from the bus timing table.
constexpr uint64_t kIsaIoCycleNs = 1000;  // a write to port E0h or 80h
constexpr uint64_t kIsaMemCycleNs = 720;  // parallel flash behind an X-bus bridge
constexpr uint64_t kLpcMemCycleNs = 510;  // LPC or firmware-hub memory cycle
constexpr uint64_t kLpcIoCycleNs = 390;

// A device that answers I/O port cycles. width is 1, 2 or 4 bytes.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // The ports it answers; the bus asks once per port, so the answer may not
  // change while the device is attached.
  virtual bool claims(uint16_t port) const = 0;
  // Whether a cycle at its ports may change how the memory map reaches the
  // flash part (a decode range, a write gate) or the A20 gate; the machine
  // looks those up again after each cycle of a device that may. Fixed for
  // the device. A device whose cycles only count, keep bytes or read a
  // timer (and never pulse the reset line) says false, so that the delay
  // writes among the cycles of a flash keep the map's answers and take the
  // machine's quiet path.
  virtual bool changesMemoryMap() const { return true; }
  virtual uint32_t in(uint16_t port, unsigned width) = 0;
  virtual void out(uint16_t port, uint32_t value, unsigned width) = 0;
  // count writes of the same value, as count calls of out() would make
  // them (a device that only counts its writes adds them up).
  virtual void outRepeated(uint16_t port, uint32_t value, unsigned width, uint64_t count) {
    for (; count > 0; --count) out(port, value, width);
  }
  virtual void reset() {}  // the machine's reset line
};

// One PCI function's configuration space, behind mechanism #1.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  virtual uint8_t readConfig(uint8_t reg) = 0;
  virtual void writeConfig(uint8_t reg, uint8_t value) = 0;
  virtual void reset() = 0;
};

// How the chipset lets memory cycles near the top of 4 GB through to the
// flash part and its register space. A board without a bridge model decodes
// reads and blocks writes.
//
// The memory map keeps the answers for each 4 KB page of the flash window
// (pageDecode) and asks again after every SMI, boot and cycle of a port
// device that changesMemoryMap, the only ways the program can change a
// decode range or a write gate. Every range
// and gate of a decode starts and ends on a 4 KB boundary.
class FlashDecode {
 public:
  static constexpr unsigned kPageBits = 12;

  // How the writes to one page fare.
  enum class PageWrites : uint8_t {
    kBlocked,  // no write reaches the part
    kPassed,   // every write reaches the part
    kAskEach,  // ask writeEnabled for each write (it counts them)
  };
  struct PageDecode {
    bool read = false;
    PageWrites writes = PageWrites::kAskEach;
  };

  virtual ~FlashDecode() = default;
  // Whether a read at the physical address reaches the flash part (or its
  // register space); a read that does not returns FFh.
  virtual bool readDecoded(uint32_t address) const = 0;
  // Whether a write at the address reaches the part.
  virtual bool writeEnabled(uint32_t address) const = 0;
  // Cost of one memory cycle to the flash; fixed for the board.
  virtual uint64_t cycleNs() const = 0;
  // The answers for the 4 KB page at pageBase, as they stand now.
  virtual PageDecode pageDecode(uint32_t pageBase) const {
    return PageDecode{readDecoded(pageBase), PageWrites::kAskEach};
  }
};

// A flash part as the bus sees it. Addresses are physical; the part decodes
// as many low address lines as its size (and register space) needs, so it is
// aliased below its size the way its address lines see it.
class FlashPart {
 public:
  virtual ~FlashPart() = default;
  virtual uint8_t read(uint32_t address) = 0;
  virtual void write(uint32_t address, uint8_t value) = 0;
  // The cell array, for boot shadowing, state files and test inspection.
  virtual std::vector<uint8_t>& cells() = 0;
  // Power-up / reset-line state of the command machine and the locks.
  virtual void reset() = 0;
  // Counters for --report.
  virtual uint64_t eraseCommands() const { return 0; }
  virtual uint64_t programCommands() const { return 0; }
  // Counters start again with each run on the machine.
  virtual void resetCounters() {}
  // Simulated time the part spent busy with erases and programs.
  virtual uint64_t busyNs() const { return 0; }

  // A status poll's read, for the machine's untraced path: a part whose
  // array reads while it is busy only show its busy status (toggling, or a
  // firmware hub's status register) answers them here, without a call into
  // its command machine, exactly as read() would. false: the part does
  // not, or not now, and read() must answer. now is the clock after the
  // read's bus cycle.
  bool busyPollRead(uint32_t address, uint64_t now, uint8_t& value) {
    return pollsToggle_ && inArray(address) && busyPollAnswer(now, value);
  }
  // The same for an address that busyPollRead has answered before (so the
  // part shows its busy status there while busy).
  bool busyPollAnswer(uint64_t now, uint8_t& value) {
    if (now >= busyUntil_) return false;
    value = toggleStatus();
    return true;
  }
  // Until when (the clock after a read's cycle, exclusive) a read at
  // address answers with the busy status, DQ6 toggling from one answer to
  // the next, as busyPollRead and read() both would; 0 when it does not.
  // Changes nothing.
  uint64_t togglesUntil(uint32_t address) const {
    return pollsToggle_ && inArray(address) && toggleBit_ == 0x40 ? busyUntil_ : 0;
  }
  // Until when (the clock after a read's cycle, exclusive) a read at
  // address answers with a status whose ready bit (7) is clear and does
  // not toggle (a busy firmware hub's), as busyPollRead and read() both
  // would; 0 when it does not. Changes nothing.
  uint64_t showsBusyStatusUntil(uint32_t address) const {
    return pollsToggle_ && inArray(address) && toggleBit_ == 0 && (busyDq7_ & 0x80) == 0
               ? busyUntil_
               : 0;
  }
  // Whether a write at the address, made at now, is one that the part
  // ignores whole while busy (an array write of a part whose command
  // machine waits for the operation to end): such a write may be left out,
  // and a poll answered before stays answered so.
  bool ignoresBusyWrite(uint32_t address, uint64_t now) const {
    return now < busyUntil_ && busyWritesIgnored_ && inArray(address);
  }

 protected:
  // A register-space address has its select bit clear (no bit: none).
  bool inArray(uint32_t address) const { return (address & registerSelect_) == registerSelect_; }
  // The busy logic that a poll sees, kept here so that busyPollRead needs
  // no virtual call; the models (FlashModel) keep it up to date.
  // The byte a read returns while busy: DQ6 toggles on every read and DQ7
  // is the complement of the data being programmed (0 while erasing); a
  // firmware hub's status register instead (toggleBit_ 0).
  uint8_t toggleStatus() {
    toggle_ ^= toggleBit_;
    return static_cast<uint8_t>(busyDq7_ | toggle_);
  }
  bool pollsToggle_ = false;        // every array read while busy is a status read
  bool busyWritesIgnored_ = false;  // every array write while busy is ignored
  uint32_t registerSelect_ = 0;     // the register-select address bit, or 0
  uint64_t busyUntil_ = 0;
  uint8_t busyDq7_ = 0x80;  // the bits that do not toggle
  uint8_t toggleBit_ = 0x40;
  uint8_t toggle_ = 0;  // DQ6: 00h or 40h
};

}  // namespace sim

#endif
