// The ST Client's integrated PCI-to-ISA bridge, 100Eh:55CCh. Its PCI
// configuration space holds only the header; the flash write protect is
// register 51h bit 3 behind the index/data ports 22h/23h (IndexPort). The
// ISA bus decodes the top 512 KB below 4 GB for the BIOS from reset.
#ifndef PROMBURN_SIM_BRIDGE_ST_CLIENT_H
#define PROMBURN_SIM_BRIDGE_ST_CLIENT_H

#include "sim/bridge_base.h"
#include "sim/index_port.h"

namespace sim {

class StClientBridge : public BridgeFunction {
 public:
  // indexPort: the chip's configuration registers (must outlive the bridge).
  explicit StClientBridge(const IndexPort* indexPort);

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t) const override { return !indexPort_->flashWriteProtected(); }

 private:
  const IndexPort* indexPort_;
};

}  // namespace sim

#endif
