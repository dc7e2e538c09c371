// A page-write part: AAh/55h/A0h at 5555h/2AAAh (A14-A0 compared), then the
// bytes of one page are loaded; each load must follow the last within the
// byte-load window or the part closes the page and writes it by itself,
// erasing it first, so bytes of the page that were not loaded become FFh.
// A page write that the prefix began turns software data protection on;
// from then on only prefixed writes take effect, until AAh 55h 80h AAh 55h
// 20h switches it off. Without protection a plain write loads a page by
// itself and leaves protection off.
// 90h after the unlock reads the id, F0h returns to the array.
#ifndef PROMBURN_SIM_FLASH_PAGE_H
#define PROMBURN_SIM_FLASH_PAGE_H

#include "sim/flash_model.h"

namespace sim {

class PageWriteFlash : public FlashModel {
 public:
  // The byte-load window (T_BLC).
  static constexpr uint64_t kLoadWindowNs = 200 * 1000;

  PageWriteFlash(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults = {});

  uint8_t read(uint32_t address) override;
  void write(uint32_t address, uint8_t value) override;
  void reset() override;
  std::vector<uint8_t>& cells() override;

  bool dataProtection() const { return protected_; }
  void setDataProtection(bool on) { protected_ = on; }

 private:
  enum class Step {
    kIdle,
    kUnlocked1,
    kUnlocked2,
    kSetup,
    kSetupUnlocked1,
    kSetupUnlocked2,
    kLoading
  };

  // Closes a load window that has run out by the current time.
  void settle();
  void beginLoading(bool prefixed);
  void load(uint32_t offset, uint8_t value);
  void writePage(uint64_t start);
  void idle();

  Step step_ = Step::kIdle;
  bool identifier_ = false;
  // Software data protection is kept in the part's own cells: a reset or a
  // power cycle leaves it as it was, and only the six-byte sequence turns it
  // off. A part whose BIOS was written in the system (every write with the
  // three-byte prefix turns it on) starts with it on, the default here; a
  // part whose protection a programmer switched off starts without it (the
  // profile's "dataProtection": false), and then takes any other write as a
  // page load. The state is not kept in a board's saved state: each run
  // starts from the profile's.
  bool protected_ = true;
  bool pageLatched_ = false;
  bool prefixed_ = false;  // the page load began with AAh 55h A0h
  uint32_t page_ = 0;
  uint64_t lastLoad_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<bool> loaded_;
};

}  // namespace sim

#endif
