// The simulated PCI bus (configuration mechanism #1), the south bridge
// models and their flash gates, the Super I/O and the 22h/23h index pair.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/board_profile.h"
#include "sim/bridge_catalogue.h"
#include "sim/bridge_ich.h"
#include "sim/builtin_profiles.h"
#include "sim/chipset_factory.h"
#include "sim/index_port.h"
#include "sim/machine.h"
#include "sim/pci_bus.h"
#include "sim/super_io.h"

namespace sim {
namespace {

uint32_t Address(uint8_t bus, uint8_t devfn, uint8_t reg) {
  return 0x80000000u | bus << 16 | devfn << 8 | (reg & 0xFC);
}

// Configuration byte access the way the program does it.
uint8_t CfgRead8(PciBus& pci, uint8_t devfn, uint8_t reg) {
  pci.out(0xCF8, Address(0, devfn, reg), 4);
  return static_cast<uint8_t>(pci.in(0xCFC + (reg & 3), 1));
}
void CfgWrite8(PciBus& pci, uint8_t devfn, uint8_t reg, uint8_t value) {
  pci.out(0xCF8, Address(0, devfn, reg), 4);
  pci.out(0xCFC + (reg & 3), value, 1);
}

ConfigSpaceFunction::Header HostBridgeHeader() {
  ConfigSpaceFunction::Header h;
  h.vendor = 0x8086;
  h.device = 0x7190;
  h.command = 0x0006;
  h.commandWritable = 0x0146;
  h.status = 0x0210;
  h.revision = 0x03;
  h.classCode = 0x060000;
  return h;
}

// --- mechanism #1 -------------------------------------------------------------

class PciBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pci.attach(0, 0x00, std::make_unique<PlainFunction>(HostBridgeHeader()));
    pci.attach(0, 0x38, MakeBridge(*FindBridgeModel("piix4"), {}));
  }
  PciBus pci;
};

TEST_F(PciBusTest, AddressRegisterIsADoublewordWithReservedBitsZero) {
  pci.out(0xCF8, 0xFFFFFFFF, 4);
  EXPECT_EQ(pci.in(0xCF8, 4), 0x80FFFFFCu);
  pci.out(0xCF8, 0x80003840, 4);
  EXPECT_EQ(pci.in(0xCF8, 4), 0x80003840u);
  // Narrower cycles at CF8h are not the configuration address.
  pci.out(0xCF8, 0x12, 1);
  pci.out(0xCF8, 0x1234, 2);
  EXPECT_EQ(pci.in(0xCF8, 4), 0x80003840u);
  EXPECT_EQ(pci.in(0xCF8, 2), 0xFFFFu);
  EXPECT_EQ(pci.in(0xCF8, 1), 0xFFu);
  pci.reset();
  EXPECT_EQ(pci.in(0xCF8, 4), 0u);
}

TEST_F(PciBusTest, DataPortsCarryTheSelectedDoublewordInEveryWidth) {
  pci.out(0xCF8, 0x80003800, 4);
  EXPECT_EQ(pci.in(0xCFC, 4), 0x71108086u);
  EXPECT_EQ(pci.in(0xCFC, 2), 0x8086u);
  EXPECT_EQ(pci.in(0xCFE, 2), 0x7110u);
  EXPECT_EQ(pci.in(0xCFD, 1), 0x80u);
  EXPECT_EQ(pci.in(0xCFF, 1), 0x71u);
  // A wide read that runs past CFFh gets all ones for the bytes beyond.
  EXPECT_EQ(pci.in(0xCFE, 4), 0xFFFF7110u);

  // The class word of a function: register 08h, offset 2.
  pci.out(0xCF8, 0x80000008, 4);
  EXPECT_EQ(pci.in(0xCFE, 2), 0x0600u);
  pci.out(0xCF8, 0x80003808, 4);
  EXPECT_EQ(pci.in(0xCFE, 2), 0x0601u);
  EXPECT_EQ(pci.in(0xCFC, 4), 0x06010002u);  // class, sub-class, interface 0, revision

  // Register 43h lies in the doubleword 40h, at port CFFh.
  pci.out(0xCF8, 0x8000384C, 4);
  EXPECT_EQ(pci.in(0xCFC, 1), 0x4Du);    // IORT reset value
  EXPECT_EQ(pci.in(0xCFE, 2), 0x0003u);  // XBCS reset value
}

TEST_F(PciBusTest, WritesLandOnTheBytesTheyAddress) {
  // Register 4Eh of device/function 38h: address 8000384Ch, port CFEh.
  CfgWrite8(pci, 0x38, 0x4E, 0xC7);
  EXPECT_EQ(CfgRead8(pci, 0x38, 0x4E), 0xC7);
  EXPECT_EQ(CfgRead8(pci, 0x38, 0x4C), 0x4D);  // the neighbour is untouched
  pci.out(0xCF8, 0x8000384C, 4);
  pci.out(0xCFE, 0x0203, 2);  // 4Eh and 4Fh in one cycle
  EXPECT_EQ(CfgRead8(pci, 0x38, 0x4F), 0x02);
  EXPECT_EQ(CfgRead8(pci, 0x38, 0x4E), 0x03);
  // Read-only registers keep their values.
  pci.out(0xCF8, 0x80003800, 4);
  pci.out(0xCFC, 0x12345678, 4);
  EXPECT_EQ(pci.in(0xCFC, 4), 0x71108086u);
}

TEST(ConfigSpace, StatusErrorBitsClearOnWritingOne) {
  ConfigSpaceFunction::Header h = HostBridgeHeader();
  h.status = 0x3290;  // received master and target abort, capabilities, DEVSEL
  PlainFunction f(h);
  f.writeConfig(0x07, 0x00);
  EXPECT_EQ(f.reg16(0x06), 0x3290);
  f.writeConfig(0x07, 0x20);  // clear received master abort only
  EXPECT_EQ(f.reg16(0x06), 0x1290);
  f.writeConfig(0x06, 0xFF);  // the low byte has no error bits
  EXPECT_EQ(f.reg16(0x06), 0x1290);
  f.reset();
  EXPECT_EQ(f.reg16(0x06), 0x3290);
}

TEST_F(PciBusTest, AbsentFunctionsAndDisabledAddressesReadAllOnes) {
  struct Case {
    uint32_t address;
    const char* what;
  };
  const Case cases[] = {
      {0x80000800, "device 1, nothing there"},
      {0x80003900, "function 1 of the bridge's device, not modelled"},
      {0x80013800, "bus 1"},
      {0x00003800, "enable bit clear"},
  };
  for (const Case& c : cases) {
    pci.out(0xCF8, c.address, 4);
    EXPECT_EQ(pci.in(0xCFC, 4), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(pci.in(0xCFE, 2), 0xFFFFu) << c.what;
    EXPECT_EQ(pci.in(0xCFF, 1), 0xFFu) << c.what;
  }
  // A write with the enable bit clear reaches no function.
  pci.out(0xCF8, 0x0000384C, 4);
  pci.out(0xCFE, 0xC4, 1);
  EXPECT_EQ(CfgRead8(pci, 0x38, 0x4E), 0x03);
  // A write to an absent function is dropped.
  pci.out(0xCF8, 0x8000084C, 4);
  pci.out(0xCFE, 0xC4, 1);
  EXPECT_EQ(CfgRead8(pci, 0x08, 0x4E), 0xFF);
}

// --- the bridges of the chipset table -------------------------------------------

enum class Sideband { kNone, kSuperIo, kIndexPort };

struct EnableWrite {
  uint8_t reg;
  uint8_t andMask;
  uint8_t orValue;
  bool needed;  // without it some part of the 512 KB window stays shut
};

struct RegisterValue {
  uint8_t reg;
  uint8_t value;
};

struct BridgeCase {
  const char* model;
  uint16_t vendor;
  uint16_t device;
  uint8_t headerType;
  uint64_t cycleNs;
  std::vector<RegisterValue> resetValues;
  std::vector<EnableWrite> enable;  // the chipset's enable routine, in order
  Sideband sideband;
};

// Shown by the test runner in place of the case's raw bytes.
void PrintTo(const BridgeCase& c, std::ostream* os) { *os << c.model; }

std::string CaseName(const ::testing::TestParamInfo<BridgeCase>& info) {
  std::string name;
  for (const char* p = info.param.model; *p; ++p)
    if (isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

const std::vector<EnableWrite> kVia686Enable = {{0x43, 0xFF, 0xC0, true}, {0x40, 0xFF, 0x01, true}};
const std::vector<EnableWrite> kVia8233Enable = {{0x43, 0xFF, 0xC0, true},
                                                 {0x40, 0xFF, 0x10, true}};
// At reset FWH_DEC_EN1 already decodes the top 1 MB, so only BIOSWE matters.
const std::vector<EnableWrite> kIchEnable = {{0x4E, 0xFF, 0x01, true}, {0xE3, 0xFF, 0xC0, false}};
const std::vector<RegisterValue> kViaResets = {{0x40, 0x00}, {0x43, 0x00}};
const std::vector<RegisterValue> kIchResets = {{0x4E, 0x00}, {0xE3, 0xFF}};

const BridgeCase kBridgeCases[] = {
    {"via686", 0x1106, 0x0686, 0x80, kIsaMemCycleNs, kViaResets, kVia686Enable, Sideband::kNone},
    {"vt8233", 0x1106, 0x3074, 0x80, kLpcMemCycleNs, kViaResets, kVia8233Enable, Sideband::kNone},
    {"vt8233c", 0x1106, 0x3109, 0x80, kLpcMemCycleNs, kViaResets, kVia8233Enable, Sideband::kNone},
    {"vt8235", 0x1106, 0x3177, 0x80, kLpcMemCycleNs, kViaResets, kVia8233Enable, Sideband::kNone},
    {"vt8237", 0x1106, 0x3227, 0x80, kLpcMemCycleNs, kViaResets, kVia8233Enable, Sideband::kNone},
    {"piix4",
     0x8086,
     0x7110,
     0x80,
     kIsaMemCycleNs,
     {{0x4C, 0x4D}, {0x4E, 0x03}, {0x4F, 0x00}},
     {{0x4E, 0xFF, 0xC4, true}},
     Sideband::kNone},
    {"82801aa", 0x8086, 0x2410, 0x80, kLpcMemCycleNs, kIchResets, kIchEnable, Sideband::kNone},
    {"ich2", 0x8086, 0x2440, 0x80, kLpcMemCycleNs, kIchResets, kIchEnable, Sideband::kNone},
    {"ich3m", 0x8086, 0x248C, 0x80, kLpcMemCycleNs, kIchResets, kIchEnable, Sideband::kNone},
    {"ich3s", 0x8086, 0x2480, 0x80, kLpcMemCycleNs, kIchResets, kIchEnable, Sideband::kNone},
    {"ich4", 0x8086, 0x24C0, 0x80, kLpcMemCycleNs, kIchResets, kIchEnable, Sideband::kNone},
    {"ich5", 0x8086, 0x24D0, 0x80, kLpcMemCycleNs, kIchResets, kIchEnable, Sideband::kNone},
    {"sis",
     0x1039,
     0x0008,
     0x80,
     kLpcMemCycleNs,
     {{0x40, 0x00}, {0x45, 0x80}},
     {{0x40, 0xFF, 0x01, true}, {0x45, 0x7F, 0x40, true}},
     Sideband::kSuperIo},
    {"nvidia-mcp",
     0x10DE,
     0x01B2,
     0x80,
     kLpcMemCycleNs,
     {{0x45, 0x00}},
     {{0x45, 0xFF, 0x01, true}},
     Sideband::kNone},
    {"st-client", 0x100E, 0x55CC, 0x00, kIsaMemCycleNs, {}, {}, Sideband::kIndexPort},
};

// One board: the bridge at its usual position and whatever sits beside it.
struct Board {
  explicit Board(const BridgeModelInfo& model) : devfn(model.devfn) {
    BridgeSidebands sidebands{&superIo, &indexPort};
    auto made = MakeBridge(model, sidebands);
    bridge = made.get();
    pci.attach(0, devfn, std::move(made));
  }
  void apply(const EnableWrite& w) {
    CfgWrite8(pci, devfn, w.reg,
              static_cast<uint8_t>((CfgRead8(pci, devfn, w.reg) & w.andMask) | w.orValue));
  }
  // The Super I/O half of the SiS routine: key, register 24h bit 2, exit.
  void openSuperIo() {
    for (uint8_t key : {0x87, 0x01, 0x55, 0x55}) superIo.out(0x2E, key, 1);
    superIo.out(0x2E, 0x24, 1);
    superIo.out(0x2F, (superIo.in(0x2F, 1) & ~0x04u) | 0x04, 1);
    superIo.out(0x2E, 0x02, 1);
    superIo.out(0x2F, 0x02, 1);
  }
  // The ST Client routine: index 51h once, read, write back with bit 3 clear.
  void openIndexPort() {
    indexPort.out(0x22, 0x51, 1);
    indexPort.out(0x23, indexPort.in(0x23, 1) & 0xF7, 1);
  }
  void openSideband(Sideband s) {
    if (s == Sideband::kSuperIo) openSuperIo();
    if (s == Sideband::kIndexPort) openIndexPort();
  }

  uint8_t devfn;
  PciBus pci;
  SuperIo superIo;
  IndexPort indexPort;
  BridgeFunction* bridge = nullptr;
};

// Every 4 KB block of a 512 KB window, by its first and last byte.
std::vector<uint32_t> WindowAddresses() {
  std::vector<uint32_t> out;
  for (uint32_t a = 0xFFF80000u; a != 0; a += 0x1000) {
    out.push_back(a);
    out.push_back(a + 0xFFF);
  }
  return out;
}

// Addresses of the 512 KB window that the bridge lets writes through to.
int WritableCount(const BridgeFunction& bridge) {
  int n = 0;
  for (uint32_t a : WindowAddresses()) n += bridge.writeEnabled(a);
  return n;
}

class BridgeTable : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(BridgeTable, HeaderResetValuesAndCycleCost) {
  const BridgeCase& c = GetParam();
  const BridgeModelInfo* model = FindBridgeModel(c.model);
  ASSERT_NE(model, nullptr);
  Board board(*model);
  PciBus& pci = board.pci;
  pci.out(0xCF8, Address(0, board.devfn, 0x00), 4);
  EXPECT_EQ(pci.in(0xCFC, 2), c.vendor);
  EXPECT_EQ(pci.in(0xCFE, 2), c.device);
  pci.out(0xCF8, Address(0, board.devfn, 0x08), 4);
  EXPECT_EQ(pci.in(0xCFE, 2), 0x0601u);
  EXPECT_EQ(pci.in(0xCFD, 1), 0x00u);  // programming interface
  EXPECT_EQ(CfgRead8(pci, board.devfn, 0x0E), c.headerType);
  for (const RegisterValue& r : c.resetValues)
    EXPECT_EQ(CfgRead8(pci, board.devfn, r.reg), r.value) << "register " << std::hex << +r.reg;
  EXPECT_EQ(board.bridge->cycleNs(), c.cycleNs);
}

TEST_P(BridgeTable, WritesReachTheFlashOnlyAfterTheEnableRoutine) {
  const BridgeCase& c = GetParam();
  const BridgeModelInfo* model = FindBridgeModel(c.model);
  ASSERT_NE(model, nullptr);
  const int all = static_cast<int>(WindowAddresses().size());

  {
    Board board(*model);
    EXPECT_EQ(WritableCount(*board.bridge), 0) << "at reset";
    // The boot block is always readable, the reset vector with it.
    EXPECT_TRUE(board.bridge->readDecoded(0xFFFFFFF0u));
    EXPECT_TRUE(board.bridge->readDecoded(0xFFFF0000u));
    EXPECT_TRUE(board.bridge->readDecoded(0x000FFFF0u));
    for (const EnableWrite& w : c.enable) board.apply(w);
    board.openSideband(c.sideband);
    EXPECT_EQ(WritableCount(*board.bridge), all) << "after the full enable routine";
    for (uint32_t a : WindowAddresses()) EXPECT_TRUE(board.bridge->readDecoded(a)) << std::hex << a;
    // Nothing below the window or in low memory other than the BIOS aliases.
    EXPECT_FALSE(board.bridge->writeEnabled(0x00100000u));
    EXPECT_FALSE(board.bridge->readDecoded(0x000D0000u));
  }

  // Leaving out any one needed write (or the sideband step) keeps part of the
  // window shut.
  for (size_t skip = 0; skip < c.enable.size(); ++skip) {
    if (!c.enable[skip].needed) continue;
    Board board(*model);
    for (size_t i = 0; i < c.enable.size(); ++i)
      if (i != skip) board.apply(c.enable[i]);
    board.openSideband(c.sideband);
    EXPECT_LT(WritableCount(*board.bridge), all) << "without write " << skip;
  }
  if (c.sideband != Sideband::kNone) {
    Board board(*model);
    for (const EnableWrite& w : c.enable) board.apply(w);
    EXPECT_EQ(WritableCount(*board.bridge), 0) << "without the sideband step";
  }

  // A bridge with the fault never lets a write through, whatever is set.
  {
    Board board(*model);
    board.bridge->setFaults(BridgeFaults{true});
    for (const EnableWrite& w : c.enable) board.apply(w);
    board.openSideband(c.sideband);
    EXPECT_EQ(WritableCount(*board.bridge), 0) << "with ignoreWriteEnable";
  }

  // Reset closes the gates again.
  {
    Board board(*model);
    for (const EnableWrite& w : c.enable) board.apply(w);
    board.openSideband(c.sideband);
    board.pci.reset();
    board.superIo.reset();
    board.indexPort.reset();
    EXPECT_EQ(WritableCount(*board.bridge), 0) << "after reset";
  }
}

// The memory map keeps one pageDecode answer for each 4 KB page of the flash
// window; every byte of the page must answer the same one-by-one (both ends
// of each page are asked). Returns the pages that disagree.
std::vector<uint32_t> PagesThatDisagree(const BridgeFunction& bridge) {
  std::vector<uint32_t> bad;
  for (uint32_t page = 0xFF000000u; page != 0; page += 0x1000) {
    const FlashDecode::PageDecode d = bridge.pageDecode(page);
    bool agree = true;
    for (uint32_t a : {page, page + 0xFFF}) {
      agree = agree && d.read == bridge.readDecoded(a);
      // A page that asks for each write leaves the counting to writeEnabled.
      if (d.writes != FlashDecode::PageWrites::kAskEach)
        agree = agree && (d.writes == FlashDecode::PageWrites::kPassed) == bridge.writeEnabled(a);
    }
    if (!agree) bad.push_back(page);
  }
  return bad;
}

TEST_P(BridgeTable, PageAnswersAreThoseOfEveryByteOfThePage) {
  const BridgeCase& c = GetParam();
  const BridgeModelInfo* model = FindBridgeModel(c.model);
  ASSERT_NE(model, nullptr);
  const std::vector<uint32_t> none;
  Board board(*model);
  EXPECT_EQ(PagesThatDisagree(*board.bridge), none) << "at reset";
  for (const EnableWrite& w : c.enable) board.apply(w);
  board.openSideband(c.sideband);
  EXPECT_EQ(PagesThatDisagree(*board.bridge), none) << "after the enable routine";
  // Every decode bit the model has, on and then off.
  for (uint8_t value : {0xFF, 0x00}) {
    for (const EnableWrite& w : c.enable) CfgWrite8(board.pci, board.devfn, w.reg, value);
    EXPECT_EQ(PagesThatDisagree(*board.bridge), none) << "with the enable registers at " << +value;
  }

  // With a gate that shuts after some writes, a page that passes writes asks
  // for each one; shut pages need no asking.
  Board counted(*model);
  BridgeFaults faults;
  faults.closesAfterWrites = 2;
  counted.bridge->setFaults(faults);
  EXPECT_EQ(counted.bridge->pageDecode(0xFFFF0000u).writes, FlashDecode::PageWrites::kBlocked);
  for (const EnableWrite& w : c.enable) counted.apply(w);
  counted.openSideband(c.sideband);
  EXPECT_EQ(counted.bridge->pageDecode(0xFFFF0000u).writes, FlashDecode::PageWrites::kAskEach);
  counted.bridge->setFaults(BridgeFaults{true});
  EXPECT_EQ(counted.bridge->pageDecode(0xFFFF0000u).writes, FlashDecode::PageWrites::kBlocked)
      << "with ignoreWriteEnable";
}

INSTANTIATE_TEST_SUITE_P(Rows, BridgeTable, ::testing::ValuesIn(kBridgeCases), CaseName);

TEST(BridgeModels, OneModelPerChipsetRowAndNamesAreUnique) {
  EXPECT_EQ(BridgeModels().size(), 15u);
  for (const auto& row : BridgeModels()) {
    EXPECT_EQ(FindBridgeModel(row.name), &row);
    bool covered = false;
    for (const BridgeCase& c : kBridgeCases) covered |= std::string(c.model) == row.name;
    EXPECT_TRUE(covered) << row.name << " has no case in the bridge table";
  }
  EXPECT_EQ(FindBridgeModel("ICH5"), FindBridgeModel("ich5"));
  EXPECT_EQ(FindBridgeModel("ich6"), nullptr);
}

// --- decode details ----------------------------------------------------------------

TEST(BridgeDecode, ViaRomDecodeBitsOpenTheirRanges) {
  struct Case {
    const char* model;
    uint8_t rom;  // register 43h
    uint32_t address;
    bool decoded;
  };
  const Case cases[] = {
      {"via686", 0x00, 0xFFFEFFFF, false}, {"via686", 0x80, 0xFFFE0000, true},
      {"via686", 0x80, 0x000E0000, true},  {"via686", 0x80, 0xFFFDFFFF, false},
      {"via686", 0x40, 0xFFF80000, true},  {"via686", 0x40, 0xFFFE0000, false},
      {"via686", 0xE0, 0xFFF7FFFF, false},  // no 1 MB range on the 686
      {"via686", 0xC0, 0xFFBF0002, false},  // an X-bus bridge has no register space
      {"vt8235", 0x00, 0xFFBF0002, true},   // register space of the top 64 KB
      {"vt8235", 0x00, 0xFFB80002, false}, {"vt8235", 0x40, 0xFFB80002, true},
      {"vt8235", 0x20, 0xFFF00000, true},  {"vt8235", 0xC0, 0xFFF7FFFF, false},
  };
  for (const Case& c : cases) {
    Board board(*FindBridgeModel(c.model));
    CfgWrite8(board.pci, board.devfn, 0x43, c.rom);
    EXPECT_EQ(board.bridge->readDecoded(c.address), c.decoded)
        << c.model << " 43h=" << std::hex << +c.rom << " at " << c.address;
  }
}

TEST(BridgeDecode, GateThatClosesAfterSomeWrites) {
  Board board(*FindBridgeModel("ich2"));
  BridgeFaults faults;
  faults.closesAfterWrites = 3;
  board.bridge->setFaults(faults);
  EXPECT_FALSE(board.bridge->writeEnabled(0xFFFF0000u));  // shut writes do not count
  CfgWrite8(board.pci, board.devfn, 0x4E, 0x01);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(board.bridge->writeEnabled(0xFFFF0000u)) << i;
  EXPECT_FALSE(board.bridge->writeEnabled(0xFFFF0000u));
  EXPECT_TRUE(board.bridge->readDecoded(0xFFFF0000u));
  CfgWrite8(board.pci, board.devfn, 0x4E, 0x01);
  EXPECT_FALSE(board.bridge->writeEnabled(0xFFFF0000u));
  board.pci.reset();
  CfgWrite8(board.pci, board.devfn, 0x4E, 0x01);
  EXPECT_TRUE(board.bridge->writeEnabled(0xFFFF0000u));
}

TEST(BridgeDecode, IchFirmwareHubDecodeEnables) {
  Board board(*FindBridgeModel("ich4"));
  // Firmware turned off every range it could; bit 7 is fixed on.
  CfgWrite8(board.pci, board.devfn, 0xE3, 0x00);
  EXPECT_EQ(CfgRead8(board.pci, board.devfn, 0xE3), 0x80);
  struct Probe {
    uint32_t address;
    bool closed;       // with E3h = 80h
    bool afterEnable;  // after OR C0h
  };
  const Probe probes[] = {
      {0xFFF80000, true, true},   {0xFFBF0002, true, true},   // top 512 KB and its registers
      {0xFFF00000, false, true},  {0xFFB00002, false, true},  // bit 6
      {0xFFE80000, false, false}, {0xFFC00000, false, false}, {0x000E0000, true, true},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(board.bridge->readDecoded(p.address), p.closed) << std::hex << p.address;
  CfgWrite8(board.pci, board.devfn, 0xE3, CfgRead8(board.pci, board.devfn, 0xE3) | 0xC0);
  for (const Probe& p : probes)
    EXPECT_EQ(board.bridge->readDecoded(p.address), p.afterEnable) << std::hex << p.address;
  // At reset every range is decoded, down to FFC00000h and FF800000h.
  board.pci.reset();
  EXPECT_TRUE(board.bridge->readDecoded(0xFFC00000u));
  EXPECT_TRUE(board.bridge->readDecoded(0xFF800000u));
  // ICH4 also forwards the 1 MB hub range FF700000h-FF7FFFFFh and its image
  // 4 MB below; nothing under them, and no such range on an ICH2.
  EXPECT_TRUE(board.bridge->readDecoded(0xFF780002u));
  EXPECT_TRUE(board.bridge->readDecoded(0xFF300000u));
  EXPECT_FALSE(board.bridge->readDecoded(0xFF6FFFFFu));
  EXPECT_FALSE(board.bridge->readDecoded(0xFF2FFFFFu));
  Board ich2(*FindBridgeModel("ich2"));
  EXPECT_FALSE(ich2.bridge->readDecoded(0xFF7FFFFFu));
}

TEST(BridgeDecode, IchBiosLockKeepsWritesOutAndCannotBeUndone) {
  Board board(*FindBridgeModel("ich5"));
  auto& ich = static_cast<IchBridge&>(*board.bridge);
  CfgWrite8(board.pci, board.devfn, 0x4E, 0x02);  // firmware sets BLE
  CfgWrite8(board.pci, board.devfn, 0x4E, CfgRead8(board.pci, board.devfn, 0x4E) | 0x01);
  EXPECT_EQ(CfgRead8(board.pci, board.devfn, 0x4E), 0x02);
  EXPECT_EQ(ich.biosWriteSmis(), 1u);
  EXPECT_FALSE(ich.writeEnabled(0xFFFF0000u));
  CfgWrite8(board.pci, board.devfn, 0x4E, 0x01);  // trying to clear BLE on the way
  EXPECT_EQ(CfgRead8(board.pci, board.devfn, 0x4E), 0x02);
  EXPECT_EQ(ich.biosWriteSmis(), 2u);
  board.pci.reset();
  EXPECT_EQ(ich.biosWriteSmis(), 0u);
  CfgWrite8(board.pci, board.devfn, 0x4E, 0x01);
  EXPECT_TRUE(ich.writeEnabled(0xFFFF0000u));
}

TEST(BridgeDecode, Piix4XbcsBitsOpenTheirRanges) {
  struct Case {
    uint8_t xbcs;  // register 4Eh
    uint32_t address;
    bool decoded;
  };
  const Case cases[] = {
      {0x83, 0xFFF80000, true}, {0x83, 0xFFFDFFFF, true},  {0x83, 0xFFFE0000, false},  // extended
      {0x43, 0xFFFE0000, true}, {0x43, 0xFFFEFFFF, true},  {0x43, 0xFFFDFFFF, false},  // lower
      {0x43, 0x000E0000, true}, {0x83, 0x000E0000, false}, {0x03, 0xFFFF0000, true},
  };
  for (const Case& c : cases) {
    Board board(*FindBridgeModel("piix4"));
    CfgWrite8(board.pci, board.devfn, 0x4E, c.xbcs);
    EXPECT_EQ(board.bridge->readDecoded(c.address), c.decoded)
        << "4Eh=" << std::hex << +c.xbcs << " at " << c.address;
  }
}

TEST(BridgeDecode, Piix4RecoveryTimerIsNotTheBiosChipSelect) {
  Board board(*FindBridgeModel("piix4"));
  // C4h into 4Ch only changes ISA I/O recovery timing.
  CfgWrite8(board.pci, board.devfn, 0x4C, CfgRead8(board.pci, board.devfn, 0x4C) | 0xC4);
  EXPECT_EQ(CfgRead8(board.pci, board.devfn, 0x4C), 0x4D);  // bit 7 is reserved
  EXPECT_EQ(CfgRead8(board.pci, board.devfn, 0x4E), 0x03);
  EXPECT_EQ(WritableCount(*board.bridge), 0);
  EXPECT_FALSE(board.bridge->readDecoded(0xFFF80000u));
  // 1-Meg extended BIOS, XBCS bit 9.
  EXPECT_FALSE(board.bridge->readDecoded(0xFFF00000u));
  CfgWrite8(board.pci, board.devfn, 0x4F, 0x02);
  EXPECT_TRUE(board.bridge->readDecoded(0xFFF00000u));
}

TEST(BridgeDecode, SisExtendedRangeNeedsBit7Clear) {
  Board board(*FindBridgeModel("sis"));
  EXPECT_TRUE(board.bridge->readDecoded(0xFFFE0000u));
  EXPECT_FALSE(board.bridge->readDecoded(0xFFFDFFFFu));
  CfgWrite8(board.pci, board.devfn, 0x45, 0xC0);  // bit 6 without clearing bit 7
  EXPECT_FALSE(board.bridge->readDecoded(0xFFFDFFFFu));
  CfgWrite8(board.pci, board.devfn, 0x45, 0x40);
  EXPECT_TRUE(board.bridge->readDecoded(0xFFFDFFFFu));
}

TEST(BridgeDecode, SisWithoutSuperIoNeverWrites) {
  auto bridge = MakeBridge(*FindBridgeModel("sis"), {});
  bridge->writeConfig(0x40, 0x01);
  bridge->writeConfig(0x45, 0x40);
  EXPECT_TRUE(bridge->readDecoded(0xFFF80000u));
  EXPECT_FALSE(bridge->writeEnabled(0xFFF80000u));
}

TEST(BridgeDecode, GenericBridgeDecodesOnlyTheTop64K) {
  GenericBridge bridge(0x1234, 0x5678, 0x01);
  EXPECT_EQ(bridge.reg16(0x00), 0x1234);
  EXPECT_EQ(bridge.reg16(0x02), 0x5678);
  EXPECT_EQ(bridge.reg16(0x0A), 0x0601);
  EXPECT_TRUE(bridge.readDecoded(0xFFFF0000u));
  EXPECT_FALSE(bridge.readDecoded(0xFFFEFFFFu));
  for (int r = 0x40; r < 0x100; ++r) bridge.writeConfig(static_cast<uint8_t>(r), 0xFF);
  EXPECT_FALSE(bridge.writeEnabled(0xFFFF0000u));
}

// --- Super I/O --------------------------------------------------------------------------

void SendKey(SuperIo& sio, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) sio.out(0x2E, b, 1);
}

TEST(SuperIoTest, EntryKeyMustArriveInOrder) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool entered;
  };
  const Case cases[] = {
      {{0x87, 0x01, 0x55, 0x55}, true},
      {{0x87, 0x87, 0x01, 0x55, 0x55}, true},  // a repeated 87h starts over
      {{0x87, 0x01, 0x55, 0x87, 0x01, 0x55, 0x55}, true},
      {{0x87, 0x01, 0x55, 0xAA}, false},  // the key of the 4Eh port
      {{0x87, 0x55, 0x55}, false},
      {{0x01, 0x55, 0x55}, false},
      {{0x87, 0x01, 0x55}, false},
  };
  for (const Case& c : cases) {
    SuperIo sio;
    for (uint8_t b : c.bytes) sio.out(0x2E, b, 1);
    EXPECT_EQ(sio.configMode(), c.entered) << "sequence of " << c.bytes.size();
  }
  // Key bytes at the data port do not count.
  SuperIo sio;
  sio.out(0x2E, 0x87, 1);
  sio.out(0x2F, 0x01, 1);
  SendKey(sio, {0x55, 0x55});
  EXPECT_FALSE(sio.configMode());
}

TEST(SuperIoTest, Register24FlashWriteEnableAndExit) {
  SuperIo sio;
  // Locked: the ports read FFh and writes are ignored.
  EXPECT_EQ(sio.in(0x2F, 1), 0xFFu);
  sio.out(0x2E, 0x24, 1);
  sio.out(0x2F, 0x04, 1);
  EXPECT_FALSE(sio.flashWriteEnabled());

  SendKey(sio, {0x87, 0x01, 0x55, 0x55});
  sio.out(0x2E, 0x20, 1);
  EXPECT_EQ(sio.in(0x2F, 1), 0x87u);
  sio.out(0x2F, 0x00, 1);  // chip id is read-only
  EXPECT_EQ(sio.in(0x2F, 1), 0x87u);
  sio.out(0x2E, 0x21, 1);
  EXPECT_EQ(sio.in(0x2F, 1), 0x05u);
  EXPECT_EQ(sio.in(0x2E, 1), 0x21u);

  sio.out(0x2E, 0x24, 1);
  EXPECT_EQ(sio.in(0x2F, 1), 0x00u);
  sio.out(0x2F, 0x04, 1);
  EXPECT_TRUE(sio.flashWriteEnabled());
  sio.out(0x2F, 0xFB, 1);
  EXPECT_FALSE(sio.flashWriteEnabled());
  sio.out(0x2F, 0x04, 1);

  // Exit through register 02h bit 1; the bit stays as set.
  sio.out(0x2E, 0x02, 1);
  sio.out(0x2F, 0x02, 1);
  EXPECT_FALSE(sio.configMode());
  EXPECT_EQ(sio.in(0x2F, 1), 0xFFu);
  EXPECT_TRUE(sio.flashWriteEnabled());
  sio.out(0x2E, 0x24, 1);
  sio.out(0x2F, 0x00, 1);
  EXPECT_TRUE(sio.flashWriteEnabled());

  sio.reset();
  EXPECT_FALSE(sio.flashWriteEnabled());
  EXPECT_FALSE(sio.configMode());
}

// --- index port 22h/23h ---------------------------------------------------------------------

TEST(IndexPortTest, WriteProtectBitBehindIndex51) {
  IndexPort ports;
  EXPECT_TRUE(ports.flashWriteProtected());
  EXPECT_EQ(ports.in(0x23, 1), 0xFFu);  // no index selected yet
  ports.out(0x22, 0x51, 1);
  EXPECT_EQ(ports.in(0x22, 1), 0xFFu);
  EXPECT_EQ(ports.in(0x23, 1), 0x08u);
  ports.out(0x23, 0x00, 1);  // the index stays selected
  EXPECT_FALSE(ports.flashWriteProtected());
  ports.out(0x22, 0x50, 1);
  ports.out(0x23, 0xFF, 1);
  EXPECT_EQ(ports.reg(0x50), 0xFFu);
  EXPECT_FALSE(ports.flashWriteProtected());
  ports.reset();
  EXPECT_TRUE(ports.flashWriteProtected());
}

TEST(IndexPortTest, IndexPerAccessNeedsTheIndexBeforeEveryDataCycle) {
  IndexPort ports(/*indexPerAccess=*/true);
  ports.out(0x22, 0x51, 1);
  uint8_t v = static_cast<uint8_t>(ports.in(0x23, 1));
  EXPECT_EQ(v, 0x08u);
  ports.out(0x23, v & 0xF7, 1);  // index consumed by the read: dropped
  EXPECT_TRUE(ports.flashWriteProtected());
  ports.out(0x22, 0x51, 1);
  ports.out(0x23, v & 0xF7, 1);
  EXPECT_FALSE(ports.flashWriteProtected());
}

// --- chipset sections of board profiles --------------------------------------------------

struct BuiltChipset {
  explicit BuiltChipset(const nlohmann::json& section)
      : ctx{clock, trace, cpu, [] {}, nullptr}, parts(MakeChipset(section, ctx)) {
    for (auto& p : parts.ports)
      if (auto* bus = dynamic_cast<PciBus*>(p.get())) pci = bus;
  }
  PortDevice* port(uint16_t number) {
    for (auto& p : parts.ports)
      if (p->claims(number)) return p.get();
    return nullptr;
  }
  // What the program's scan of bus 0 sees: the first function of class 0601h.
  uint32_t firstIsaBridge() {
    for (uint32_t a = 0x80000008u; a < 0x8000FF08u; a += 0x100) {
      pci->out(0xCF8, a, 4);
      if (pci->in(0xCFE, 2) == 0x0601) return a;
    }
    return 0x8000FF08u;
  }
  uint32_t ids(uint32_t address) {
    pci->out(0xCF8, address & ~0xFFu, 4);
    return pci->in(0xCFC, 4);
  }

  Clock clock;
  Trace trace;
  CpuState cpu;
  MachineContext ctx;
  ChipsetParts parts;
  PciBus* pci = nullptr;
};

nlohmann::json Section(const char* text) { return nlohmann::json::parse(text); }

TEST(ChipsetFactory, BadSectionsAreRefused) {
  const char* bad[] = {
      R"({"bridge": "ich5"})",
      R"({"functions": {"model": "ich5"}})",
      R"({"functions": [{"model": "ich6"}]})",
      R"({"functions": [{"model": "ich5", "devfn": 248}]})",
      R"({"functions": [{"model": "ich5"}, {"model": "ich4"}]})",
      R"({"functions": [{"model": "ich5", "device": 32}]})",
      R"({"functions": [{"model": "ich5", "indexPerAccess": true}]})",
      R"({"functions": [{"model": "ich5", "faults": {"ignoreWrites": true}}]})",
      R"({"functions": [{"model": "ich5", "faults": {"closesAfterWrites": -1}}]})",
      R"({"functions": [{"model": "ich5", "registers": {"0x100": 1}}]})",
      R"({"functions": [{"model": "st-client"}, {"model": "st-client", "device": 2}]})",
      R"({"functions": [{"vendor": "0x8086", "deviceId": "0x7190", "class": "0x060000"}]})",
      R"({"functions": [{"vendor": "0x8086", "class": "0x060000", "device": 0}]})",
      R"({"functions": [{"vendor": "0xFFFF", "deviceId": "0", "class": "0x060000", "device": 0}]})",
      R"({"functions": [{"vendor": "0x8086", "deviceId": "0x1", "class": "0x030000", "device": 1,
                         "faults": {"ignoreWriteEnable": true}}]})",
      R"({"superIo": "yes"})",
  };
  for (const char* text : bad) EXPECT_THROW(BuiltChipset{Section(text)}, ProfileError) << text;
}

TEST(ChipsetFactory, NoSectionMeansNoBusAndABridgelessBusHasNoDecode) {
  BuiltChipset none{nlohmann::json()};
  EXPECT_TRUE(none.parts.ports.empty());
  EXPECT_EQ(none.parts.decode, nullptr);

  BuiltChipset bare{Section(R"({"functions": [
      {"vendor": "0x8086", "deviceId": "0x7190", "class": "0x060000", "device": 0}]})")};
  ASSERT_NE(bare.pci, nullptr);
  EXPECT_EQ(bare.parts.decode, nullptr);
  EXPECT_EQ(bare.firstIsaBridge(), 0x8000FF08u);
  EXPECT_EQ(bare.port(0x2E), nullptr);
  EXPECT_EQ(bare.port(0x22), nullptr);
}

TEST(ChipsetFactory, FirmwareSetupWritesAndFaultsComeFromTheProfile) {
  BuiltChipset board{Section(R"({"functions": [
      {"model": "ich5", "registers": {"0xE3": "0x80", "4Eh": 2}},
      {"model": "via686", "device": 4, "faults": {"ignoreWriteEnable": true}}]})")};
  ASSERT_NE(board.parts.decode, nullptr);
  // The lower function, the 686 at 04.0, carries the flash, with its fault.
  EXPECT_EQ(board.firstIsaBridge(), 0x80002008u);
  CfgWrite8(*board.pci, 0x20, 0x43, 0xC0);
  CfgWrite8(*board.pci, 0x20, 0x40, 0x01);
  EXPECT_TRUE(board.parts.decode->readDecoded(0xFFF80000u));
  EXPECT_FALSE(board.parts.decode->writeEnabled(0xFFFF0000u));
  EXPECT_EQ(board.parts.decode->cycleNs(), kIsaMemCycleNs);
  // The ICH came out of reset with the firmware's values, and gets them again
  // at every reset.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(CfgRead8(*board.pci, 0xF8, 0xE3), 0x80);
    EXPECT_EQ(CfgRead8(*board.pci, 0xF8, 0x4E), 0x02);
    CfgWrite8(*board.pci, 0xF8, 0xE3, 0xFF);
    board.pci->reset();
  }
}

TEST(ChipsetFactory, StClientBringsItsIndexPortAndSisUsesTheSuperIo) {
  BuiltChipset st{Section(R"({"functions": [{"model": "st-client", "indexPerAccess": true}]})")};
  PortDevice* index = st.port(0x22);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(st.port(0x23), index);
  index->out(0x22, 0x51, 1);
  index->out(0x23, 0x00, 1);
  EXPECT_TRUE(st.parts.decode->writeEnabled(0xFFF80000u));

  BuiltChipset sis{Section(R"({"functions": [{"model": "sis"}], "superIo": true})")};
  PortDevice* sio = sis.port(0x2E);
  ASSERT_NE(sio, nullptr);
  CfgWrite8(*sis.pci, 0x10, 0x40, 0x01);
  CfgWrite8(*sis.pci, 0x10, 0x45, 0x40);
  EXPECT_FALSE(sis.parts.decode->writeEnabled(0xFFF80000u));
  for (uint8_t b : {0x87, 0x01, 0x55, 0x55, 0x24}) sio->out(0x2E, b, 1);
  sio->out(0x2F, 0x04, 1);
  EXPECT_TRUE(sis.parts.decode->writeEnabled(0xFFF80000u));
}

// Every built-in board with a chipset builds, and a scan of bus 0 finds the
// bridge its name promises.
TEST(ChipsetProfiles, BuiltInBoardsHaveTheBridgeTheirNameSays) {
  int chipsetBoards = 0;
  bool seen[3] = {};  // unknown-bridge, no-bridge, two-bridges
  for (const BuiltinProfileText* p = kBuiltinProfiles; p->name; ++p) {
    auto profile = nlohmann::json::parse(p->json);
    if (!profile.contains("chipset")) continue;
    std::string name = p->name;
    SCOPED_TRACE(name);
    BuiltChipset board{profile["chipset"]};
    uint32_t found = board.firstIsaBridge();
    if (name == "no-bridge") {
      seen[1] = true;
      EXPECT_EQ(found, 0x8000FF08u);
      EXPECT_EQ(board.parts.decode, nullptr);
      continue;
    }
    ASSERT_NE(found, 0x8000FF08u);
    ASSERT_NE(board.parts.decode, nullptr);
    uint32_t ids = board.ids(found);
    const BridgeModelInfo* row = nullptr;
    for (const auto& m : BridgeModels())
      if (ids == (static_cast<uint32_t>(m.device) << 16 | m.vendor)) row = &m;
    if (name == "unknown-bridge") {
      seen[0] = true;
      EXPECT_EQ(row, nullptr);
      EXPECT_FALSE(board.parts.decode->writeEnabled(0xFFFF0000u));
    } else if (name == "two-bridges") {
      seen[2] = true;
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->name, "piix4");
      // A second ISA-class function sits above it, and the flash follows the
      // PIIX4's gate, not the ICH's.
      board.pci->out(0xCF8, 0x8000F808u, 4);
      EXPECT_EQ(board.pci->in(0xCFE, 2), 0x0601u);
      CfgWrite8(*board.pci, 0xF8, 0x4E, 0x01);
      EXPECT_FALSE(board.parts.decode->writeEnabled(0xFFFF0000u));
      CfgWrite8(*board.pci, 0x38, 0x4E, 0xC4);
      EXPECT_TRUE(board.parts.decode->writeEnabled(0xFFFF0000u));
    } else if (name == "default") {
      // The default board is a copy of one of the named chipset boards.
      ASSERT_NE(row, nullptr) << "no chipset row for the default board's bridge";
    } else {
      ASSERT_NE(row, nullptr) << "no chipset row for the bridge found";
      EXPECT_EQ(name.rfind(std::string(row->name) + "-", 0), 0u) << "found " << row->name;
      ++chipsetBoards;
    }
  }
  EXPECT_GE(chipsetBoards, 15);
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

}  // namespace
}  // namespace sim
