#include "sim/flash_catalogue.h"

#include <cctype>

namespace sim {
namespace {

constexpr uint32_t KB = 1024;
constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000 * US;
constexpr uint64_t S = 1000 * MS;

// Sector maps: lengths from the bottom of the part up, ending in 0.
constexpr const uint32_t* kUniform = nullptr;  // sectorSize bytes each
constexpr uint32_t kTopBoot256[] = {64 * KB, 64 * KB, 64 * KB, 32 * KB, 8 * KB, 8 * KB, 16 * KB, 0};
constexpr uint32_t kW49F002U[] = {128 * KB, 96 * KB, 8 * KB, 8 * KB, 16 * KB, 0};

// Hand-aligned: the rows keep one part a line.
// clang-format off
// The fields every row has: its name, title, kind, id and size.
FlashPartInfo Part(const char* name, const char* title, FlashKind kind, uint8_t man, uint8_t dev,
                   uint32_t size) {
  FlashPartInfo row;
  row.name = name;
  row.title = title;
  row.kind = kind;
  row.manufacturer = man;
  row.device = dev;
  row.size = size;
  return row;
}

// A JEDEC part with its command decoding, sectors and times.
FlashPartInfo Jedec(const char* name, const char* title, uint8_t man, uint8_t dev, uint32_t size,
                    uint16_t commandMask, uint16_t first, uint16_t second, const uint32_t* map,
                    uint32_t sector, uint64_t program, uint64_t erase, uint64_t chip) {
  FlashPartInfo row = Part(name, title, FlashKind::kJedec, man, dev, size);
  row.commandMask = commandMask;
  row.firstAddress = first;
  row.secondAddress = second;
  row.sectorMap = map;
  row.sectorSize = sector;
  row.programNs = program;
  row.sectorEraseNs = erase;
  row.chipEraseNs = chip;
  return row;
}

// AMD-type parts and their second sources compare A10-A0 in command cycles,
// so 555h/2AAh, 555h/AAAh and 5555h/2AAAh all unlock them.
FlashPartInfo Amd(const char* name, const char* title, uint8_t man, uint8_t dev, uint32_t size,
                  const uint32_t* map, uint32_t sector, uint64_t program, uint64_t erase,
                  uint64_t chip) {
  return Jedec(name, title, man, dev, size, 0x07FF, 0x555, 0x2AA, map, sector, program, erase,
               chip);
}

// SST, Winbond, Atmel, MOSEL/SYNCMOS, IMT and GTK-type parts compare
// A14-A0 and need 5555h/2AAAh.
FlashPartInfo Sst(const char* name, const char* title, uint8_t man, uint8_t dev, uint32_t size,
                  const uint32_t* map, uint32_t sector, uint64_t program, uint64_t erase,
                  uint64_t chip) {
  return Jedec(name, title, man, dev, size, 0x7FFF, 0x5555, 0x2AAA, map, sector, program, erase,
               chip);
}

// Adds the 50h block erase and, when lockBlock is not 0, one lock register
// per lockBlock bytes in the register space (A22 low: 4 MB below the array).
FlashPartInfo WithBlocks(FlashPartInfo row, uint32_t block, uint64_t blockErase,
                         uint32_t lockBlock) {
  row.blockSize = block;
  row.blockEraseNs = blockErase;
  row.lockBlockSize = lockBlock;
  row.registerSelectBit = lockBlock ? 22 : 0;
  return row;
}

FlashPartInfo Fwh(const char* name, const char* title, uint8_t man, uint8_t dev, uint32_t size,
                  uint8_t registerBit) {
  // Byte program about 10 us (ST datasheet; none found for Intel); block
  // erase about 1 s is a guess that the collected datasheets did not settle.
  FlashPartInfo row = Part(name, title, FlashKind::kFirmwareHub, man, dev, size);
  row.sectorMap = kUniform;
  row.sectorSize = 64 * KB;
  row.blockSize = 64 * KB;
  row.lockBlockSize = 64 * KB;
  row.registerSelectBit = registerBit;
  row.programNs = 10 * US;
  row.blockEraseNs = 1 * S;
  return row;
}

FlashPartInfo PageWrite(const char* name, const char* title, uint8_t man, uint8_t dev,
                        uint32_t size, uint32_t page) {
  // A page write takes 5 ms (typ); the part erases the page by itself.
  FlashPartInfo row = Part(name, title, FlashKind::kPageWrite, man, dev, size);
  row.commandMask = 0x7FFF;
  row.firstAddress = 0x5555;
  row.secondAddress = 0x2AAA;
  row.sectorMap = kUniform;
  row.sectorSize = page;
  row.pageSize = page;
  row.programNs = 5 * MS;
  return row;
}

std::vector<FlashPartInfo> BuildCatalogue() {
  std::vector<FlashPartInfo> rows;
  auto add = [&rows](const FlashPartInfo& row) { rows.push_back(row); };

  // --- 256 KB AMD-type top-boot parts: 7 us byte, 1 s per sector, chip
  // erase 7 s. The ST, PMC and AMIC second sources had no erase time of
  // their own in the datasheets; they take AMD's.
  add(Amd("am29f002t", "AMD Am29F002T", 0x01, 0xB0, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));
  add(Amd("am29f002bxt", "AMD Am29F002BXT", 0x01, 0xDC, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));
  add(Amd("m29f002t", "ST M29F002T", 0x20, 0xB0, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));
  add(Amd("mx29f002t", "MXIC MX29F002T", 0xC2, 0xB0, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));
  add(Amd("mx29f022t", "MXIC MX29F022T", 0xC2, 0x36, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));
  add(Amd("a29002l", "AMIC A29002L", 0x37, 0x8C, 256 * KB, kTopBoot256, 0, 35 * US, 1 * S, 7 * S));
  add(Amd("pm29f002t", "PMC Pm29F002T", 0x9D, 0x1D, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));
  add(Amd("hy29f002t", "Hyundai HY29F002T", 0xAD, 0xB0, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));
  {
    FlashPartInfo eon = Amd("en29f002t", "EON EN29F002T", 0x1C, 0x92, 256 * KB, kTopBoot256, 0,
                            10 * US, 500 * MS, 3500 * MS);
    eon.idLayout = IdLayout::kEon;
    add(eon);
  }
  // Unnamed PMC id: an AMD-type 256 KB part; it takes the Pm29F002T's map.
  add(Amd("id-5d9d", "unnamed 9Dh/5Dh", 0x9D, 0x5D, 256 * KB, kTopBoot256, 0, 7 * US, 1 * S, 7 * S));

  // --- 512 KB AMD-type parts: 8 x 64K sectors, 7 us byte, 1 s per sector.
  add(Amd("am29f040b", "AMD Am29F040B", 0x01, 0xA4, 512 * KB, kUniform, 64 * KB, 7 * US, 1 * S, 8 * S));
  add(Amd("hy29f040a", "Hyundai HY29F040A", 0xAD, 0xA4, 512 * KB, kUniform, 64 * KB, 7 * US, 1 * S, 8 * S));
  add(Amd("mx29f040", "MXIC MX29F040", 0xC2, 0xA4, 512 * KB, kUniform, 64 * KB, 7 * US, 1 * S, 8 * S));
  add(Amd("bm29f040", "BRIGHT BM29F040", 0xAD, 0x40, 512 * KB, kUniform, 64 * KB, 7 * US, 1 * S, 8 * S));
  add(Amd("a29040l", "AMIC A29040L", 0x37, 0x86, 512 * KB, kUniform, 64 * KB, 35 * US, 1 * S, 8 * S));
  // Unnamed id with an AMD second-source maker code.
  add(Amd("id-a404", "unnamed 04h/A4h", 0x04, 0xA4, 512 * KB, kUniform, 64 * KB, 7 * US, 1 * S, 8 * S));
  {
    // Compares A11-A0 and unlocks with AAAh first and 555h second; reads
    // its id like a x16 part in byte mode (04h at 0, D2h at 2). It takes
    // the 512 KB AMD-type map and times.
    FlashPartInfo row = Amd("id-d204", "unnamed 04h/D2h", 0x04, 0xD2, 512 * KB, kUniform, 64 * KB,
                            7 * US, 1 * S, 8 * S);
    row.commandMask = 0x0FFF;
    row.firstAddress = 0xAAA;
    row.secondAddress = 0x555;
    row.idLayout = IdLayout::kByteWide;
    add(row);
  }

  // --- SST parallel and LPC parts: 4K sectors, 14 us byte, 18 ms sector and
  // block erase, chip erase 70 ms.
  add(Sst("sst39sf020", "SST 39SF020", 0xBF, 0xB6, 256 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS));
  add(Sst("sst39sf020p", "SST 39SF020P", 0xBF, 0x76, 256 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS));
  add(Sst("sst39vf020", "SST 39VF020", 0xBF, 0xD6, 256 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS));
  add(WithBlocks(Sst("sst49lf020", "SST 49LF020", 0xBF, 0x61, 256 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS),
                 16 * KB, 18 * MS, 0));
  add(WithBlocks(Sst("sst49lf002a", "SST 49LF002A", 0xBF, 0x57, 256 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS),
                 16 * KB, 18 * MS, 16 * KB));
  add(WithBlocks(Sst("sst49lf004", "SST 49LF004", 0xBF, 0x58, 512 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS),
                 64 * KB, 18 * MS, 0));
  add(WithBlocks(Sst("sst49lf004a", "SST 49LF004A", 0xBF, 0x60, 512 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS),
                 64 * KB, 18 * MS, 64 * KB));
  add(WithBlocks(Sst("sst49lf040", "SST 49LF040", 0xBF, 0x51, 512 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS),
                 64 * KB, 18 * MS, 0));
  add(WithBlocks(Sst("sst49lf008a", "SST 49LF008A", 0xBF, 0x5A, 1024 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS),
                 64 * KB, 18 * MS, 64 * KB));
  // Unnamed SST ids: 4K sectors like their neighbours; 50BFh is erased by
  // 50h, so it has 64K blocks too. No lock registers are known for them.
  add(Sst("id-53bf", "unnamed BFh/53h", 0xBF, 0x53, 512 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS));
  add(Sst("id-b7bf", "unnamed BFh/B7h", 0xBF, 0xB7, 512 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS));
  add(WithBlocks(Sst("id-50bf", "unnamed BFh/50h", 0xBF, 0x50, 512 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS),
                 64 * KB, 18 * MS, 0));
  add(Sst("id-d7bf", "unnamed BFh/D7h", 0xBF, 0xD7, 512 * KB, kUniform, 4 * KB, 14 * US, 18 * MS, 70 * MS));

  // --- Winbond: 35 us byte. W49F002U 100 ms erase. The W49V002F/P had no
  // sector map in the datasheets; they take the AMD top-boot map.
  add(Sst("w49f002u", "WINBOND W49F002U", 0xDA, 0x0B, 256 * KB, kW49F002U, 0, 35 * US, 100 * MS, 100 * MS));
  add(Sst("w49v002f", "WINBOND W49V002F", 0xDA, 0x32, 256 * KB, kTopBoot256, 0, 35 * US, 100 * MS, 100 * MS));
  add(Sst("w49v002p", "WINBOND W49V002P", 0xDA, 0xB0, 256 * KB, kTopBoot256, 0, 35 * US, 100 * MS, 100 * MS));
  // W39V040F-class: 4K sectors and 64K blocks with lock registers; 25 ms is
  // the datasheet's maximum erase time, the only one given.
  add(WithBlocks(Sst("w39v040f", "WINBOND W39V040F", 0xDA, 0x34, 512 * KB, kUniform, 4 * KB, 35 * US, 25 * MS, 25 * MS),
                 64 * KB, 25 * MS, 64 * KB));
  add(WithBlocks(Sst("w39v040ap", "WINBOND W39V040AP", 0xDA, 0x3D, 512 * KB, kUniform, 4 * KB, 35 * US, 25 * MS, 25 * MS),
                 64 * KB, 25 * MS, 64 * KB));

  // --- PMC Pm49FL004: an LPC part with locks; PMC parts compare A10-A0.
  {
    FlashPartInfo row = Amd("pm49fl004", "PMC Pm49FL004", 0x9D, 0x6E, 512 * KB, kUniform, 4 * KB,
                            25 * US, 50 * MS, 50 * MS);
    add(WithBlocks(row, 64 * KB, 50 * MS, 64 * KB));
  }

  // --- Atmel AT49F002T: no map or times were collected; it takes the
  // 16K boot / 8K / 8K / 96K / 128K layout of its class, 30 us, 100 ms.
  add(Sst("at49f002t", "ATMEL AT49F002T", 0x1F, 0x08, 256 * KB, kW49F002U, 0, 30 * US, 100 * MS, 100 * MS));

  // --- MOSEL/SYNCMOS/IMT 29C51002/004 family: the datasheets left the map
  // out; sectors are the size the JEDEC driver erases them by (512 bytes on
  // the 256 KB parts, 1 KB on the 512 KB parts). Times picked: 20 us, 10 ms.
  add(Sst("v29c51002t", "MOSEL V29C51002T", 0x40, 0x02, 256 * KB, kUniform, 512, 20 * US, 10 * MS, 100 * MS));
  add(Sst("s29c51002t", "SYNCMOS S29C51002T", 0x40, 0x82, 256 * KB, kUniform, 512, 20 * US, 10 * MS, 100 * MS));
  add(Sst("imt29f002t", "IMT 29F002T", 0x7F, 0xA1, 256 * KB, kUniform, 512, 20 * US, 10 * MS, 100 * MS));
  add(Sst("v29c51004t", "MOSEL V29C51004T", 0x40, 0x03, 512 * KB, kUniform, 1 * KB, 20 * US, 10 * MS, 100 * MS));
  add(Sst("s29c51004t", "SYNCMOS S29C51004T", 0x42, 0x03, 512 * KB, kUniform, 1 * KB, 20 * US, 10 * MS, 100 * MS));
  add(Sst("imt29f004t", "IMT 29F004T", 0x7F, 0xAF, 512 * KB, kUniform, 1 * KB, 20 * US, 10 * MS, 100 * MS));
  // Unnamed id 8Ch/00h: 4K sectors (its driver erases one 4 KB block per
  // command).
  add(Sst("id-008c", "unnamed 8Ch/00h", 0x8C, 0x00, 256 * KB, kUniform, 4 * KB, 20 * US, 25 * MS, 100 * MS));

  // --- GTK 35LV0x0: 2K sectors, as the driver erases them. Times picked.
  // No configuration register is modelled: the configuration commands some
  // programs send these parts (B0h, B8h, 50h/51h with a write at base + 4,
  // C0h with a read there) are commands the part lacks, so each returns it
  // to read-array mode, and the read at base + 4 returns the array byte.
  add(Sst("gtk35lv020", "GTK 35LV020", 0x9B, 0x01, 256 * KB, kUniform, 2 * KB, 20 * US, 25 * MS, 100 * MS));
  add(Sst("gtk35lv040", "GTK 35LV040", 0x9B, 0x84, 512 * KB, kUniform, 2 * KB, 20 * US, 25 * MS, 100 * MS));

  // --- Megaewin: 512 KB, 8 x 64K like the other 040 parts.
  add(Sst("m29lf040", "Megaewin M29LF040", 0x97, 0x94, 512 * KB, kUniform, 64 * KB, 7 * US, 1 * S, 8 * S));
  add(Sst("mm29f040", "Megaewin MM29F040", 0xA4, 0x01, 512 * KB, kUniform, 64 * KB, 7 * US, 1 * S, 8 * S));

  // --- Firmware hubs. The id 3C20h part puts its registers 8 MB below the
  // top (A23 low) instead of 4 MB.
  add(Fwh("n82802ab", "INTEL 82802AB", 0x89, 0xAD, 512 * KB, 22));
  add(Fwh("n82802ac", "INTEL 82802AC", 0x89, 0xAC, 1024 * KB, 22));
  add(Fwh("m50fw040", "ST M50FW040", 0x20, 0x2C, 512 * KB, 22));
  add(Fwh("m50fw080", "ST M50FW080", 0x20, 0x2D, 1024 * KB, 22));
  add(Fwh("id-2620", "unnamed 20h/26h", 0x20, 0x26, 512 * KB, 22));
  add(Fwh("id-3c20", "unnamed 20h/3Ch", 0x20, 0x3C, 512 * KB, 23));

  // --- Sector-protected: 256-byte sectors (the datasheet's figure), 35 us
  // byte, 2 ms sector. commandMask is the part of the address that its
  // protection read sequences decode (A12-A0).
  {
    FlashPartInfo row = Part("sst28sf040a", "SST 28SF040A", FlashKind::kSectorProtected, 0xBF, 0x04, 512 * KB);
    row.commandMask = 0x1FFF;
    row.sectorMap = kUniform;
    row.sectorSize = 256;
    row.programNs = 35 * US;
    row.sectorEraseNs = 2 * MS;
    add(row);
  }

  // --- Page-write parts.
  add(PageWrite("w29c040", "WINBOND W29C040", 0xDA, 0x46, 512 * KB, 256));
  add(PageWrite("w29c020", "WINBOND W29C020", 0xDA, 0x45, 256 * KB, 128));
  add(PageWrite("sst29ee020", "SST 29EE020", 0xBF, 0x10, 256 * KB, 128));
  return rows;
}

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == 0;
}

}  // namespace
// clang-format on

const std::vector<FlashPartInfo>& FlashCatalogue() {
  static const std::vector<FlashPartInfo> rows = BuildCatalogue();
  return rows;
}

const FlashPartInfo* FindFlashPart(const std::string& name) {
  for (const FlashPartInfo& row : FlashCatalogue()) {
    if (SameName(name, row.name)) return &row;
  }
  return nullptr;
}

std::vector<FlashRegion> SectorRegions(const FlashPartInfo& info) {
  std::vector<FlashRegion> regions;
  uint32_t at = 0;
  if (info.sectorMap == kUniform) {
    for (; at < info.size; at += info.sectorSize) regions.push_back({at, info.sectorSize});
    return regions;
  }
  for (const uint32_t* length = info.sectorMap; *length != 0; at += *length++) {
    regions.push_back({at, *length});
  }
  return regions;
}

}  // namespace sim
