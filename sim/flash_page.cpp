#include "sim/flash_page.h"

namespace sim {

PageWriteFlash::PageWriteFlash(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults)
    : FlashModel(info, clock, faults), buffer_(info.pageSize, 0xFF), loaded_(info.pageSize, false) {
  // read() and write() below: a busy part answers every read with its
  // toggling status and takes no write (nor a load).
  pollsToggle_ = true;
  busyWritesIgnored_ = true;
}

void PageWriteFlash::reset() {
  resetBusy();
  idle();
  identifier_ = false;
}

std::vector<uint8_t>& PageWriteFlash::cells() {
  settle();
  return cells_;
}

void PageWriteFlash::idle() {
  step_ = Step::kIdle;
  pageLatched_ = false;
}

void PageWriteFlash::beginLoading(bool prefixed) {
  step_ = Step::kLoading;
  prefixed_ = prefixed;
  identifier_ = false;
  pageLatched_ = false;
  lastLoad_ = clock_.now();
  for (uint32_t i = 0; i < info_.pageSize; ++i) {
    buffer_[i] = 0xFF;
    loaded_[i] = false;
  }
}

void PageWriteFlash::load(uint32_t offset, uint8_t value) {
  uint32_t page = offset / info_.pageSize;
  // The page address is latched by the first load; a load into another
  // page is not taken (and does not extend the window).
  if (!pageLatched_) {
    pageLatched_ = true;
    page_ = page;
  } else if (page != page_) {
    return;
  }
  buffer_[offset % info_.pageSize] = value;
  loaded_[offset % info_.pageSize] = true;
  lastLoad_ = clock_.now();
}

void PageWriteFlash::writePage(uint64_t start) {
  countProgram();
  uint32_t base = page_ * info_.pageSize;
  uint8_t last = 0xFF;
  for (uint32_t i = 0; i < info_.pageSize; ++i) {
    if (loaded_[i]) last = buffer_[i];
  }
  // The buffer holds FFh where nothing was loaded: the page as it is written.
  commandStarts("a page write", Interrupted::kProgram, base, info_.pageSize, buffer_.data());
  setProgramData(last);
  startBusyAt(start, info_.programNs, false);
  // The part erases the page and writes it in one operation.
  for (uint32_t i = 0; i < info_.pageSize; ++i) {
    if (faults_.stuckByte >= 0 && base + i == static_cast<uint64_t>(faults_.stuckByte)) continue;
    cells_[base + i] = loaded_[i] ? buffer_[i] : 0xFF;
  }
  if (prefixed_) protected_ = true;
  idle();
}

void PageWriteFlash::settle() {
  if (step_ != Step::kLoading || clock_.now() < lastLoad_ + kLoadWindowNs) return;
  if (powerFailed()) {  // the loads of a machine without power are lost
    idle();
    return;
  }
  if (pageLatched_) {
    writePage(lastLoad_ + kLoadWindowNs);
  } else {
    idle();  // a prefix with no data writes nothing
  }
}

uint8_t PageWriteFlash::read(uint32_t address) {
  settle();
  uint32_t offset = offsetOf(address);
  // A read ends the byte-load period: the part starts writing the page at
  // once, so the toggle bit is valid from the first read after the loads.
  if (step_ == Step::kLoading && pageLatched_) writePage(clock_.now());
  if (busy()) return toggleStatus();
  if (identifier_) return (offset & 1) ? info_.device : info_.manufacturer;
  return arrayRead(offset);
}

void PageWriteFlash::write(uint32_t address, uint8_t value) {
  settle();
  if (busy()) return;
  uint32_t offset = offsetOf(address);
  uint32_t line = offset & info_.commandMask;
  bool first = line == (info_.firstAddress & info_.commandMask);
  bool second = line == (info_.secondAddress & info_.commandMask);

  // Without data protection a plain write loads a page by itself.
  auto plainWrite = [&] {
    if (protected_) {
      idle();
      identifier_ = false;
      return;
    }
    beginLoading(false);
    load(offset, value);
  };

  switch (step_) {
    case Step::kLoading:
      load(offset, value);
      return;
    case Step::kIdle:
      if (value == 0xAA && first) {
        step_ = Step::kUnlocked1;
      } else {
        plainWrite();
      }
      return;
    case Step::kUnlocked1:
      if (value == 0x55 && second) {
        step_ = Step::kUnlocked2;
      } else {
        plainWrite();
      }
      return;
    case Step::kUnlocked2:
      idle();
      if (!first) {
        plainWrite();
        return;
      }
      switch (value) {
        case 0xA0:
          beginLoading(true);
          return;
        case 0x90:
          identifier_ = true;
          return;
        case 0xF0:
          identifier_ = false;
          return;
        case 0x80:
          step_ = Step::kSetup;
          return;
        default:
          plainWrite();
          return;
      }
    case Step::kSetup:
      if (value == 0xAA && first) {
        step_ = Step::kSetupUnlocked1;
      } else {
        plainWrite();
      }
      return;
    case Step::kSetupUnlocked1:
      if (value == 0x55 && second) {
        step_ = Step::kSetupUnlocked2;
      } else {
        plainWrite();
      }
      return;
    case Step::kSetupUnlocked2:
      idle();
      if (value == 0x20 && first) {
        protected_ = false;
      } else {
        plainWrite();
      }
      return;
  }
}

}  // namespace sim
