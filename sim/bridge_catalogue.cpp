#include "sim/bridge_catalogue.h"

#include <strings.h>

#include "sim/bridge_ich.h"
#include "sim/bridge_nvidia_mcp.h"
#include "sim/bridge_piix4.h"
#include "sim/bridge_sis.h"
#include "sim/bridge_st_client.h"
#include "sim/bridge_via.h"

namespace sim {

const std::vector<BridgeModelInfo>& BridgeModels() {
  static const std::vector<BridgeModelInfo> rows = {
      {"via686", 0x1106, 0x0686, BridgeKind::kVia686, 0x38},   // device 7
      {"vt8233", 0x1106, 0x3074, BridgeKind::kVia8233, 0x88},  // device 17
      {"vt8233c", 0x1106, 0x3109, BridgeKind::kVia8233, 0x88},
      {"vt8235", 0x1106, 0x3177, BridgeKind::kVia8233, 0x88},
      {"vt8237", 0x1106, 0x3227, BridgeKind::kVia8233, 0x88},
      {"piix4", 0x8086, 0x7110, BridgeKind::kPiix4, 0x38},  // device 7
      {"82801aa", 0x8086, 0x2410, BridgeKind::kIch, 0xF8},  // device 31
      {"ich2", 0x8086, 0x2440, BridgeKind::kIch, 0xF8},
      {"ich3m", 0x8086, 0x248C, BridgeKind::kIch, 0xF8},
      {"ich3s", 0x8086, 0x2480, BridgeKind::kIch, 0xF8},
      {"ich4", 0x8086, 0x24C0, BridgeKind::kIch, 0xF8},
      {"ich5", 0x8086, 0x24D0, BridgeKind::kIch, 0xF8},
      {"sis", 0x1039, 0x0008, BridgeKind::kSis, 0x10},               // device 2
      {"nvidia-mcp", 0x10DE, 0x01B2, BridgeKind::kNvidiaMcp, 0x08},  // device 1
      {"st-client", 0x100E, 0x55CC, BridgeKind::kStClient, 0x08},    // device 1
  };
  return rows;
}

const BridgeModelInfo* FindBridgeModel(const std::string& name) {
  for (const auto& row : BridgeModels())
    if (strcasecmp(row.name, name.c_str()) == 0) return &row;
  return nullptr;
}

std::unique_ptr<BridgeFunction> MakeBridge(const BridgeModelInfo& model,
                                           const BridgeSidebands& sidebands) {
  switch (model.kind) {
    case BridgeKind::kVia686:
      return std::make_unique<Via686Bridge>();
    case BridgeKind::kVia8233:
      return std::make_unique<Via8233Bridge>(model.device);
    case BridgeKind::kPiix4:
      return std::make_unique<Piix4Bridge>();
    case BridgeKind::kIch:
      return std::make_unique<IchBridge>(model.device);
    case BridgeKind::kSis:
      return std::make_unique<SisBridge>(sidebands.superIo);
    case BridgeKind::kNvidiaMcp:
      return std::make_unique<NvidiaMcpBridge>();
    case BridgeKind::kStClient:
      if (!sidebands.indexPort) return nullptr;
      return std::make_unique<StClientBridge>(sidebands.indexPort);
  }
  return nullptr;
}

}  // namespace sim
