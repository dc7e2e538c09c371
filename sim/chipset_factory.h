// Builds the chipset of a board from the profile's "chipset" section: the
// PCI bus (and any other port devices it brings) and the flash decode.
// An absent section means no PCI bus at all and no decode object: reads of
// the flash window reach the part, writes are blocked.
//
// "chipset": {
//   "functions": [                       // PCI functions, any order
//     { "model": "ich5",                 // a bridge of the chipset table (BridgeModels())
//       "bus": 0, "device": 31, "function": 0,   // position; defaults: the model's usual one
//       "registers": { "0xE3": "0x80" }, // configuration writes the firmware makes at boot
//       "faults": { "ignoreWriteEnable": true,   // writes never reach the part
//                   "closesAfterWrites": 500 },  // the gate shuts after 500 writes
//       "indexPerAccess": true },        // st-client only: 23h needs a fresh index each time
//     { "vendor": "0x8086", "deviceId": "0x7190", "class": "0x060000",
//       "revision": 3, "headerType": 0,  // any other function; class 060100h makes
//       "bus": 0, "device": 0, "function": 0 }   // an ISA bridge no enable routine knows
//   ],
//   "superIo": true                      // an IT87-series Super I/O at 2Eh/2Fh
// }
//
// The flash sits behind the first bridge in configuration-address order (the
// one a scan of bus 0 finds first). With no ISA bridge on the bus there is no
// decode object either.
#ifndef PROMBURN_SIM_CHIPSET_FACTORY_H
#define PROMBURN_SIM_CHIPSET_FACTORY_H

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/device.h"
#include "sim/machine_context.h"

namespace sim {

struct ChipsetParts {
  std::vector<std::unique_ptr<PortDevice>> ports;
  std::unique_ptr<FlashDecode> decode;  // null: reads decoded, writes blocked
};

// Throws ProfileError for a section it cannot build.
ChipsetParts MakeChipset(const nlohmann::json& chipsetSection, MachineContext& ctx);

}  // namespace sim

#endif
