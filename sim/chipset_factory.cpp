#include "sim/chipset_factory.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sim/board_profile.h"
#include "sim/bridge_base.h"
#include "sim/bridge_catalogue.h"
#include "sim/index_port.h"
#include "sim/pci_bus.h"
#include "sim/super_io.h"

namespace sim {

namespace {

using nlohmann::json;

// The decode object the memory map holds; the bridge itself belongs to the
// PCI bus, which the machine keeps as long as the decode.
class BridgeDecodeView : public FlashDecode {
 public:
  explicit BridgeDecodeView(const FlashDecode* bridge) : bridge_(bridge) {}
  bool readDecoded(uint32_t a) const override { return bridge_->readDecoded(a); }
  bool writeEnabled(uint32_t a) const override { return bridge_->writeEnabled(a); }
  uint64_t cycleNs() const override { return bridge_->cycleNs(); }
  PageDecode pageDecode(uint32_t pageBase) const override { return bridge_->pageDecode(pageBase); }

 private:
  const FlashDecode* bridge_;
};

struct Position {
  uint8_t bus;
  uint8_t devfn;
};

Position ParsePosition(const json& f, const std::string& where, const BridgeModelInfo* model) {
  bool any = f.contains("bus") || f.contains("device") || f.contains("function");
  if (!model && !f.contains("device"))
    throw ProfileError(where + ": \"device\" is required for a function without a model");
  if (model && !any) return Position{0, model->devfn};
  uint8_t bus =
      f.contains("bus") ? static_cast<uint8_t>(ProfileUnsigned(f["bus"], where + ".bus", 255)) : 0;
  uint64_t device = f.contains("device") ? ProfileUnsigned(f["device"], where + ".device", 31)
                                         : (model ? model->devfn >> 3 : 0);
  uint64_t function =
      f.contains("function") ? ProfileUnsigned(f["function"], where + ".function", 7) : 0;
  return Position{bus, static_cast<uint8_t>(device << 3 | function)};
}

std::vector<std::pair<uint8_t, uint8_t>> ParseRegisters(const json& regs,
                                                        const std::string& where) {
  if (!regs.is_object()) throw ProfileError(where + ": must be an object of register: value");
  std::vector<std::pair<uint8_t, uint8_t>> out;
  for (const auto& [key, value] : regs.items()) {
    uint8_t reg = static_cast<uint8_t>(ProfileUnsigned(json(key), where + " register " + key, 255));
    out.emplace_back(reg, static_cast<uint8_t>(ProfileUnsigned(value, where + "." + key, 255)));
  }
  // Register order, whatever order the keys were written in.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

ChipsetParts MakeChipset(const json& chipset, MachineContext&) {
  ChipsetParts parts;
  if (chipset.is_null()) return parts;
  if (!chipset.is_object()) throw ProfileError("chipset: must be an object");
  CheckKeys(chipset, "chipset", {"functions", "superIo"});

  auto pci = std::make_unique<PciBus>();
  SuperIo* superIo = nullptr;
  IndexPort* indexPort = nullptr;
  if (chipset.contains("superIo") && ProfileBool(chipset["superIo"], "chipset.superIo")) {
    auto sio = std::make_unique<SuperIo>();
    superIo = sio.get();
    parts.ports.push_back(std::move(sio));
  }

  const json functions = chipset.contains("functions") ? chipset["functions"] : json::array();
  if (!functions.is_array()) throw ProfileError("chipset.functions: must be a list");

  // Bridges by configuration address; the lowest one carries the flash.
  std::vector<std::pair<uint32_t, BridgeFunction*>> bridges;
  for (size_t i = 0; i < functions.size(); ++i) {
    const json& f = functions[i];
    const std::string where = "chipset.functions[" + std::to_string(i) + "]";
    if (!f.is_object()) throw ProfileError(where + ": must be an object");

    const BridgeModelInfo* model = nullptr;
    std::unique_ptr<PciFunction> made;
    BridgeFunction* bridge = nullptr;
    if (f.contains("model")) {
      CheckKeys(f, where,
                {"model", "bus", "device", "function", "registers", "faults", "indexPerAccess"});
      if (!f["model"].is_string()) throw ProfileError(where + ".model: must be a name");
      model = FindBridgeModel(f["model"].get<std::string>());
      if (!model) {
        std::string known;
        for (const auto& row : BridgeModels())
          known += std::string(known.empty() ? "" : ", ") + row.name;
        throw ProfileError(where + ".model: unknown bridge \"" + f["model"].get<std::string>() +
                           "\" (known: " + known + ")");
      }
      if (f.contains("indexPerAccess") && model->kind != BridgeKind::kStClient)
        throw ProfileError(where + ".indexPerAccess: only the st-client bridge has the index port");
      if (model->kind == BridgeKind::kStClient) {
        if (indexPort) throw ProfileError(where + ": a board has one 22h/23h index port");
        bool perAccess = f.contains("indexPerAccess") &&
                         ProfileBool(f["indexPerAccess"], where + ".indexPerAccess");
        auto ports = std::make_unique<IndexPort>(perAccess);
        indexPort = ports.get();
        parts.ports.push_back(std::move(ports));
      }
      auto b = MakeBridge(*model, BridgeSidebands{superIo, indexPort});
      bridge = b.get();
      made = std::move(b);
    } else {
      CheckKeys(f, where,
                {"vendor", "deviceId", "class", "revision", "headerType", "bus", "device",
                 "function", "registers", "faults"});
      for (const char* key : {"vendor", "deviceId", "class"})
        if (!f.contains(key)) throw ProfileError(where + ": \"" + key + "\" is required");
      auto vendor = static_cast<uint16_t>(ProfileUnsigned(f["vendor"], where + ".vendor", 0xFFFF));
      auto device =
          static_cast<uint16_t>(ProfileUnsigned(f["deviceId"], where + ".deviceId", 0xFFFF));
      auto cls = static_cast<uint32_t>(ProfileUnsigned(f["class"], where + ".class", 0xFFFFFF));
      uint8_t revision =
          f.contains("revision")
              ? static_cast<uint8_t>(ProfileUnsigned(f["revision"], where + ".revision", 255))
              : 0;
      uint8_t headerType =
          f.contains("headerType")
              ? static_cast<uint8_t>(ProfileUnsigned(f["headerType"], where + ".headerType", 255))
              : 0;
      if (vendor == 0xFFFF)
        throw ProfileError(where + ".vendor: FFFFh is what an empty slot reads");
      if (cls == kIsaBridgeClass) {
        auto b = std::make_unique<GenericBridge>(vendor, device, revision);
        bridge = b.get();
        made = std::move(b);
        if (headerType != 0)
          throw ProfileError(where + ".headerType: not settable for an ISA bridge");
      } else {
        if (f.contains("faults")) throw ProfileError(where + ".faults: only a bridge has faults");
        ConfigSpaceFunction::Header h;
        h.vendor = vendor;
        h.device = device;
        h.command = 0x0007;
        h.commandWritable = 0x0147;
        h.status = 0x0200;
        h.revision = revision;
        h.classCode = cls;
        h.headerType = headerType;
        made = std::make_unique<PlainFunction>(h);
      }
    }

    if (f.contains("faults")) {
      const json& faults = f["faults"];
      CheckKeys(faults, where + ".faults", {"ignoreWriteEnable", "closesAfterWrites"});
      BridgeFaults bf;
      if (faults.contains("ignoreWriteEnable"))
        bf.ignoreWriteEnable =
            ProfileBool(faults["ignoreWriteEnable"], where + ".faults.ignoreWriteEnable");
      if (faults.contains("closesAfterWrites"))
        bf.closesAfterWrites = ProfileUnsigned(faults["closesAfterWrites"],
                                               where + ".faults.closesAfterWrites", UINT32_MAX);
      bridge->setFaults(bf);
    }

    Position pos = ParsePosition(f, where, model);
    if (pci->function(pos.bus, pos.devfn))
      throw ProfileError(where + ": two functions at the same bus/device/function");
    pci->attach(pos.bus, pos.devfn, std::move(made));
    if (f.contains("registers"))
      for (const auto& [reg, value] : ParseRegisters(f["registers"], where + ".registers"))
        pci->addFirmwareSetup(pos.bus, pos.devfn, reg, value);
    if (bridge) bridges.emplace_back(static_cast<uint32_t>(pos.bus << 8 | pos.devfn), bridge);
  }

  if (!bridges.empty()) {
    auto first = std::min_element(bridges.begin(), bridges.end(),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    parts.decode = std::make_unique<BridgeDecodeView>(first->second);
  }
  parts.ports.push_back(std::move(pci));
  return parts;
}

}  // namespace sim
