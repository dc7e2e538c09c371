// The south bridge models a board profile can fit, by name.
#ifndef PROMBURN_SIM_BRIDGE_CATALOGUE_H
#define PROMBURN_SIM_BRIDGE_CATALOGUE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bridge_base.h"
#include "sim/index_port.h"
#include "sim/super_io.h"

namespace sim {

enum class BridgeKind { kVia686, kVia8233, kPiix4, kIch, kSis, kNvidiaMcp, kStClient };

struct BridgeModelInfo {
  const char* name;  // as a profile names it
  uint16_t vendor;
  uint16_t device;
  BridgeKind kind;
  uint8_t devfn;  // where boards usually put it (device x 8 + function)
};

// One row per chipset the program knows, in its table's order.
const std::vector<BridgeModelInfo>& BridgeModels();

// The row with this name (case-insensitive), or null.
const BridgeModelInfo* FindBridgeModel(const std::string& name);

// The devices beside the bridge that some models need: the Super I/O (SiS)
// and the index/data port pair (ST Client). Either may be null; a SiS bridge
// without a Super I/O never lets a write through, and an ST Client bridge
// requires its index port.
struct BridgeSidebands {
  const SuperIo* superIo = nullptr;
  const IndexPort* indexPort = nullptr;
};

std::unique_ptr<BridgeFunction> MakeBridge(const BridgeModelInfo& model,
                                           const BridgeSidebands& sidebands);

}  // namespace sim

#endif
