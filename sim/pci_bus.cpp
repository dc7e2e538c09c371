#include "sim/pci_bus.h"

namespace sim {

// --- ConfigSpaceFunction -----------------------------------------------------

ConfigSpaceFunction::ConfigSpaceFunction(const Header& h) {
  define16(0x00, h.vendor, 0);
  define16(0x02, h.device, 0);
  define16(0x04, h.command, h.commandWritable);
  // Status: the error bits 15-11 and 8 are cleared by writing 1.
  define16(0x06, h.status, 0, 0xF900);
  define(0x08, h.revision, 0);
  define(0x09, static_cast<uint8_t>(h.classCode), 0);
  define(0x0A, static_cast<uint8_t>(h.classCode >> 8), 0);
  define(0x0B, static_cast<uint8_t>(h.classCode >> 16), 0);
  define(0x0E, h.headerType, 0);
  // Cache line size and latency timer are plain read/write registers.
  define(0x0C, 0, 0xFF);
  define(0x0D, 0, 0xFF);
  reset();
}

void ConfigSpaceFunction::define(uint8_t r, uint8_t resetValue, uint8_t writable,
                                 uint8_t writeOneClears) {
  resetValue_[r] = resetValue;
  writable_[r] = writable;
  writeOneClears_[r] = writeOneClears;
  regs_[r] = resetValue;
}

void ConfigSpaceFunction::define16(uint8_t r, uint16_t resetValue, uint16_t writable,
                                   uint16_t writeOneClears) {
  define(r, static_cast<uint8_t>(resetValue), static_cast<uint8_t>(writable),
         static_cast<uint8_t>(writeOneClears));
  define(static_cast<uint8_t>(r + 1), static_cast<uint8_t>(resetValue >> 8),
         static_cast<uint8_t>(writable >> 8), static_cast<uint8_t>(writeOneClears >> 8));
}

void ConfigSpaceFunction::writeConfig(uint8_t r, uint8_t value) {
  uint8_t before = regs_[r];
  uint8_t now = static_cast<uint8_t>((before & ~writable_[r]) | (value & writable_[r]));
  now = static_cast<uint8_t>(now & ~(value & writeOneClears_[r]));
  regs_[r] = now;
  onWrite(r, before);
}

void ConfigSpaceFunction::reset() {
  for (int i = 0; i < 256; ++i) regs_[i] = resetValue_[i];
}

// --- PciBus ------------------------------------------------------------------

namespace {
// Bits 30-24 and 1-0 of the configuration address are reserved and read 0.
constexpr uint32_t kAddressBits = 0x80FFFFFCu;
constexpr uint32_t kEnable = 0x80000000u;
}  // namespace

PciFunction* PciBus::attach(uint8_t bus, uint8_t devfn, std::unique_ptr<PciFunction> function) {
  PciFunction* raw = function.get();
  functions_[static_cast<uint16_t>(bus << 8 | devfn)] = std::move(function);
  return raw;
}

PciFunction* PciBus::function(uint8_t bus, uint8_t devfn) const {
  auto it = functions_.find(static_cast<uint16_t>(bus << 8 | devfn));
  return it == functions_.end() ? nullptr : it->second.get();
}

std::vector<PciFunction*> PciBus::functions() const {
  std::vector<PciFunction*> out;
  for (const auto& [key, f] : functions_) out.push_back(f.get());
  return out;
}

bool PciBus::claims(uint16_t port) const {
  return port == kPciAddressPort || (port >= kPciDataPort && port <= kPciDataPort + 3);
}

PciFunction* PciBus::selected() const {
  if (!(address_ & kEnable)) return nullptr;
  return function(static_cast<uint8_t>(address_ >> 16), static_cast<uint8_t>(address_ >> 8));
}

uint32_t PciBus::in(uint16_t port, unsigned width) {
  uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  if (port == kPciAddressPort) return width == 4 ? address_ : ones;
  PciFunction* f = selected();
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned p = port + i;
    uint8_t byte = 0xFF;
    // Bytes of a wide access past CFFh belong to no configuration register.
    if (f && p <= kPciDataPort + 3u)
      byte = f->readConfig(static_cast<uint8_t>((address_ & 0xFC) | (p - kPciDataPort)));
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void PciBus::out(uint16_t port, uint32_t value, unsigned width) {
  if (port == kPciAddressPort) {
    if (width == 4) address_ = value & kAddressBits;
    return;
  }
  PciFunction* f = selected();
  if (!f) return;
  for (unsigned i = 0; i < width; ++i) {
    unsigned p = port + i;
    if (p > kPciDataPort + 3u) break;
    f->writeConfig(static_cast<uint8_t>((address_ & 0xFC) | (p - kPciDataPort)),
                   static_cast<uint8_t>(value >> (8 * i)));
  }
}

void PciBus::addFirmwareSetup(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value) {
  setup_.push_back(SetupWrite{bus, devfn, reg, value});
  if (PciFunction* f = function(bus, devfn)) f->writeConfig(reg, value);
}

void PciBus::reset() {
  address_ = 0;
  for (auto& [key, f] : functions_) f->reset();
  for (const SetupWrite& w : setup_)
    if (PciFunction* f = function(w.bus, w.devfn)) f->writeConfig(w.reg, w.value);
}

}  // namespace sim
