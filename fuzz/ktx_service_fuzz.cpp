// The firmware service path: the records the program finds in the BIOS
// segment and the replies of the firmware, on the native build.
//
// The board has a 256 KB part (the smallest size code that flashes) behind
// the simulated firmware service and no PCI bus. The fuzzer rewrites the
// running BIOS segment and edits each reply of the firmware after the
// firmware has done the real work.
//
// Input:
//   byte 0      the command line, from kTails
//   byte 1      bit 0: type byte '8'; bit 1: the image carries a MAC code
//               record; bit 2: a 512 KB image (wrong size); bits 4-5: keys
//               Enter, Esc, none, Enter twice; bits 6-7: DOS faults none,
//               disk full after 128 KB, every create fails, the 3rd read fails
//   placements  into the running BIOS segment after boot (fuzz_input.h)
//   the rest    edits of the firmware's replies (at most 64), each the number
//               of the call it edits (16 bits, counted from 0 in call order),
//               an op byte and its operands:
//     op & 7 = 1  status (2 bytes): block byte 0, or AX of a register call
//              2  results (8 bytes): block bytes 1-8, or EBX and ECX
//              3  the transfer buffer: offset (2 bytes, within 8 KB), count
//                 (1 byte) and that many bytes, at the call's ESI
//              4  the firmware does not answer the call at all
//              5  EDX, ESI and EDI come back changed (12 bytes)
//              6  status and results both (10 bytes)
//              0, 7  nothing
//
// Checked: the run ends with exit code 0 or 1 (3 after a restart; a wait
// for a key only once every key given was read), with no host fault; the
// ROM file is unchanged; every block that holds a byte of a range kept by
// -B or -N, where the firmware's sizes put it, is unchanged (and the whole
// flash is, without the sizes); every other 4 KB block is as it was, as the
// file has it or erased (in the top bank up to the MAC code record and
// checksum field the program puts there); after a verified flash every block
// neither kept nor in the EC area holds the file. A save that reports
// success holds the flash's bytes (unless a read reply was edited), one that
// fails leaves no file, and no other run leaves one.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "passes/preserved_range.h"
#include "platform/sim/native_run.h"
#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/ktx_firmware.h"
#include "sim/machine.h"

namespace {

const uint32_t kSegment = 0xF0000;
const uint32_t kBlock = 0x1000;
const uint32_t kImageSize = 0x40000;
const uint32_t kTopBankAllowance = 32 + 4;  // a MAC code record and the checksum field

struct Tail {
  const char* text;
  bool flashes;  // a run that ends well has flashed and verified the image
  bool keepBootBlock;
  bool keepNvram;
  bool macUpdate;
};
const Tail kTails[] = {
    {" BIOS.ROM", true, false, false, false},     {" BIOS.ROM /-B /-N", true, true, true, false},
    {" SAVE.ROM /S", false, false, false, false}, {" /M0011AABBCCDD", false, false, false, true},
    {" BIOS.ROM /G", false, false, false, false}, {" BIOS.ROM /W /C /-B", true, true, false, false},
    {" BIOS.ROM /K", true, false, false, false},  {" BIOS.ROM /R /-N", true, false, true, false},
};

const size_t kSaveTail = 2;

const char kBoard[] = R"({
  "description": "fuzz: 256 KB part behind the firmware flash service, no PCI bus",
  "bios": {"sizeCode": "2", "typeByte": "0"},
  "flash": {"part": "sst49lf002a", "contents": {"image": {
    "tag": {"at": "0xE000", "version": "0x20260105", "release": "105"},
    "mac": {"at": "0xE020", "code": "0010DC5A3B2C"},
    "firmwareRecords": true}}},
  "firmware": {
    "port": "0xB2",
    "records": [
      {"signature": "$KTX", "at": "0xE100"},
      {"signature": "$C7S", "at": "0xE108"},
      {"signature": "$HTS", "at": "0xE110"},
      {"signature": "$ECB", "at": "0xE130", "areaOffset": "0x8000", "areaSize": "0x1000"}
    ],
    "bootBlockSize": "0x8000",
    "nvramSize": "0x8000"
  }
})";

// One machine serves every input: each starts from the flash as it was made,
// a boot and an empty drive.
struct Rig {
  Rig()
      : machine(sim::ParseBoardProfile(kBoard, "fuzz-ktx")),
        pristine(machine.flash()->cells()),
        drive((std::filesystem::temp_directory_path() / ("fuzz-ktx-" + std::to_string(getpid())))
                  .string()) {}
  ~Rig() { std::filesystem::remove_all(drive); }

  sim::Machine& fresh() {
    machine.flash()->cells() = pristine;
    machine.boot();
    std::filesystem::remove_all(drive);
    std::filesystem::create_directory(drive);
    machine.dos().setDrive(drive);
    return machine;
  }

  sim::Machine machine;
  const std::vector<uint8_t> pristine;
  const std::string drive;
};

// The image file for the flag bits that choose it.
const std::vector<uint8_t>& Image(uint8_t flags) {
  static std::map<uint8_t, std::vector<uint8_t>> images;
  const uint8_t key = flags & 7;
  auto it = images.find(key);
  if (it != images.end()) return it->second;
  sim::ImageRecipe wanted;
  wanted.size = (flags & 4) != 0 ? 0x80000 : kImageSize;
  wanted.sizeCode = (flags & 4) != 0 ? '3' : '2';
  wanted.typeByte = (flags & 1) != 0 ? '8' : '0';
  wanted.seed = 7;
  sim::TagRecord tag;
  tag.at = 0xE000;
  tag.versionId = 0x20260105;
  tag.release = "106";
  wanted.edits.tags.push_back(tag);
  if ((flags & 2) != 0) {
    sim::MacRecord mac;
    mac.at = 0xE020;
    mac.code = {0x00, 0x10, 0xDC, 0x01, 0x02, 0x03};
    wanted.edits.macs.push_back(mac);
  }
  if ((flags & 1) != 0) {
    wanted.edits.checksumRecords.push_back(0x0040);  // inside the boot block
    wanted.edits.fixChecksum = 0x8000;
  }
  return images[key] = sim::BuildBiosImage(wanted);
}

const char* Keys(uint8_t flags) {
  switch ((flags >> 4) & 3) {
    case 0:
      return "\r";
    case 1:
      return "\x1b";
    case 2:
      return "";
    default:
      return "\r\r";
  }
}

// One edit of a reply: the call it edits (counted from 0 in call order) and
// what it changes.
struct Edit {
  uint16_t call = 0;
  uint8_t op = 0;
  uint16_t status = 0;
  uint32_t ebx = 0, ecx = 0;
  uint16_t offset = 0;
  std::vector<uint8_t> bytes;
  uint32_t edx = 0, esi = 0, edi = 0;
};

const size_t kMaxEdits = 64;

std::vector<Edit> ReadEdits(fuzz::Input& in) {
  std::vector<Edit> edits;
  while (in.left() >= 3 && edits.size() < kMaxEdits) {
    Edit e;
    e.call = in.le16();
    e.op = in.byte() & 7;
    if (e.op == 1 || e.op == 6) e.status = in.le16();
    if (e.op == 2 || e.op == 6) {
      e.ebx = in.le32();
      e.ecx = in.le32();
    }
    if (e.op == 3) {
      e.offset = in.le16() % 0x2000;
      e.bytes = in.bytes(in.byte());
    }
    if (e.op == 5) {
      e.edx = in.le32();
      e.esi = in.le32();
      e.edi = in.le32();
    }
    edits.push_back(e);
  }
  return edits;
}

// Edits the replies of the calls the program makes, after the firmware has
// answered them (or, for op 4, instead of it).
class ReplyEditor {
 public:
  ReplyEditor(sim::Machine& machine, std::vector<Edit> edits)
      : machine_(machine), edits_(std::move(edits)) {}

  void call(uint16_t port, uint16_t value, sim::SmiRegisters& regs) {
    const uint32_t n = calls_++;
    const bool registers = regs.ebx == sim::kKtxRegisterSignature;
    uint8_t* block = nullptr;
    if (!registers && regs.ebx <= 0x10000 - 13)
      block = machine_.conventional() + kSegment + regs.ebx;
    bool answered = true;
    for (const Edit& e : edits_) answered = answered && !(e.call == n && e.op == 4);
    if (answered) machine_.firmware()->smi(port, value, regs);
    for (const Edit& e : edits_) {
      if (e.call != n) continue;
      if (value == 0x0388 && (e.op == 3 || e.op == 4)) readsChanged_ = true;
      apply(e, registers, block, regs);
    }
    if (value == 0x0088) noteFlashInfo(registers, block, regs);
  }

  // The sizes of the last GetFlashInfo, as the program got them.
  struct FlashInfo {
    bool given = false;  // the call succeeded, so the program took its sizes
    uint32_t bootBlock = 0;
    uint32_t nvram = 0;
  };
  const FlashInfo& flashInfo() const { return info_; }
  // Whether a ReadBlock brought other bytes than the flash holds.
  bool readsChanged() const { return readsChanged_; }

 private:
  void noteFlashInfo(bool registers, const uint8_t* block, const sim::SmiRegisters& regs) {
    info_ = FlashInfo{};
    if (registers) {
      info_.given = (regs.eax & 0xFFFF) == 0;
      info_.bootBlock = regs.ebx;
      info_.nvram = regs.ecx;
    } else if (block != nullptr) {
      info_.given = true;  // a block GetFlashInfo has no status
      std::memcpy(&info_.bootBlock, block + 1, 4);
      std::memcpy(&info_.nvram, block + 5, 4);
    }
  }

  void apply(const Edit& e, bool registers, uint8_t* block, sim::SmiRegisters& regs) {
    if (e.op == 1 || e.op == 6) {
      if (registers) {
        regs.eax = (regs.eax & 0xFFFF0000) | e.status;
      } else if (block != nullptr) {
        block[0] = static_cast<uint8_t>(e.status);
      }
    }
    if (e.op == 2 || e.op == 6) {
      if (registers) {
        regs.ebx = e.ebx;
        regs.ecx = e.ecx;
      } else if (block != nullptr) {
        std::memcpy(block + 1, &e.ebx, 4);
        std::memcpy(block + 5, &e.ecx, 4);
      }
    }
    if (e.op == 3 && !e.bytes.empty() && regs.esi <= 0xFFFF) {
      uint8_t* buffer =
          machine_.programData(static_cast<uint16_t>(regs.esi + e.offset), e.bytes.size());
      if (buffer != nullptr) std::copy(e.bytes.begin(), e.bytes.end(), buffer);
    }
    if (e.op == 5) {
      regs.edx = e.edx;
      regs.esi = e.esi;
      regs.edi = e.edi;
    }
  }

  sim::Machine& machine_;
  const std::vector<Edit> edits_;
  uint32_t calls_ = 0;
  FlashInfo info_;
  bool readsChanged_ = false;
};

// Compared eight bytes at a time: the checks guide nothing, and byte-wise
// comparisons would cost more than the run.
uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether a and b differ in at most allowance of count bytes.
bool Within(const uint8_t* a, const uint8_t* b, size_t count, size_t allowance) {
  size_t n = 0;
  for (size_t i = 0; i < count; i += 8) {
    if (Word(a + i) == Word(b + i)) continue;
    for (size_t k = i; k < i + 8; ++k) n += a[k] != b[k];
    if (n > allowance) return false;
  }
  return true;
}

bool Erased(const uint8_t* a, size_t count) {
  for (size_t i = 0; i < count; i += 8)
    if (Word(a + i) != ~uint64_t{0}) return false;
  return true;
}

// Whether the block at image offset at holds a byte of a range the user
// asked to keep, as the firmware's sizes place it: the boot block is the
// last bootBlock bytes of the image, the NVRAM the nvram bytes below it.
bool Kept(size_t at, const Tail& tail, const ReplyEditor::FlashInfo& info) {
  const uint64_t high = kImageSize - at;  // the block's distances: high - 0FFFh to high
  const uint64_t low = high - (kBlock - 1);
  const uint64_t boot = info.bootBlock;
  const bool inBoot = tail.keepBootBlock && boot != 0 && low <= boot;
  const bool inNvram = tail.keepNvram && info.nvram != 0 && high > boot && low <= boot + info.nvram;
  return inBoot || inNvram;
}

void CheckFlash(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                const std::vector<uint8_t>& file, const Tail& tail,
                const ReplyEditor::FlashInfo& info, bool verified) {
  const bool keeps = tail.keepBootBlock || tail.keepNvram;
  if (keeps && !info.given) {
    fuzz::Check(before == after, "a range to keep, no sizes for it, and the flash changed");
    return;
  }
  const size_t image = after.size() - kImageSize;  // where the image lies in the part
  const bool fileFits = file.size() == kImageSize;
  for (size_t at = 0; at < kImageSize; at += kBlock) {
    const std::string where = " at flash offset " + std::to_string(image + at);
    const uint8_t* now = after.data() + image + at;
    const uint8_t* was = before.data() + image + at;
    if (Kept(at, tail, info)) {
      fuzz::Check(Within(now, was, kBlock, 0), "a block of a kept range changed" + where);
      continue;
    }
    const bool topBank = at >= kImageSize - sim::kBankSize;
    if (topBank && tail.macUpdate) continue;  // the update rewrites it from what it read
    const size_t allowance = topBank ? kTopBankAllowance : 0;
    const bool asFile = fileFits && Within(now, file.data() + at, kBlock, allowance);
    fuzz::Check(asFile || Within(now, was, kBlock, allowance) || Erased(now, kBlock),
                "a block neither kept, written nor erased" + where);
    // After a verified flash every block that is neither kept nor in the EC
    // area holds the file.
    if (verified && !InEcRange(kImageSize - at))
      fuzz::Check(asFile, "a verified flash left a block without the file's data" + where);
  }
}

sim::DosFaults Faults(uint8_t flags) {
  sim::DosFaults faults;
  switch (flags >> 6) {
    case 1:
      faults.diskFullAfter = 0x20000;
      break;
    case 2:
      faults.createFails = true;
      break;
    case 3:
      faults.readFailAt = 3;
      break;
  }
  return faults;
}

std::vector<std::string> DriveFiles(const std::string& drive) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(drive))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A save that reports success wrote the flash as it is (unless a read was
// edited); one that fails leaves no file. No other run leaves a file.
void CheckDrive(sim::Machine& m, const std::string& drive, bool save, bool readsChanged) {
  const std::string saved = "\x10 BIOS ROM data saving successful.";
  const bool success = save && m.dos().console().find(saved) != std::string::npos;
  const std::vector<std::string> files = DriveFiles(drive);
  if (!success) {
    fuzz::Check(files == std::vector<std::string>{"BIOS.ROM"},
                "a run that saved nothing left a file in the drive");
    return;
  }
  fuzz::Check(files == std::vector<std::string>{"BIOS.ROM", "SAVE.ROM"},
              "a save left other files than the one it named");
  if (readsChanged) return;
  const std::vector<uint8_t> copy = m.dos().fileBytes("SAVE.ROM");
  const std::vector<uint8_t>& flash = m.flash()->cells();
  fuzz::Check(!copy.empty() && copy.size() <= flash.size() &&
                  std::equal(copy.begin(), copy.end(), flash.end() - copy.size()),
              "a save reported success with other bytes than the flash holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t tail = in.byte() % (sizeof kTails / sizeof kTails[0]);
  const uint8_t flags = in.byte();

  static Rig rig;
  sim::Machine& m = rig.fresh();
  const std::vector<uint8_t>& file = Image(flags);
  m.dos().addFile("BIOS.ROM", file);
  m.dos().setTail(kTails[tail].text);
  m.dos().setKeys(Keys(flags));
  m.dos().setFaults(Faults(flags));
  uint8_t* segment = m.conventional() + kSegment;
  if ((flags & 1) != 0) segment[sim::kTypeByteOffset] = '8';
  fuzz::PlaceInSegment(in, segment);
  ReplyEditor editor(m, ReadEdits(in));
  m.setSmiHandler([&editor](uint16_t port, uint16_t value, sim::SmiRegisters& regs) {
    editor.call(port, value, regs);
  });
  const std::vector<uint8_t> before = m.flash()->cells();

  const sim::RunResult r = sim::RunNative(m);
  fuzz::Show(m.dos().console(), r.status, r.error);
  m.setSmiHandler([&m](uint16_t port, uint16_t value, sim::SmiRegisters& regs) {
    m.firmware()->smi(port, value, regs);
  });
  const bool waitsForKey = r.status == 5 && m.dos().keysLeft() == 0;
  fuzz::Check(waitsForKey || r.error.empty(), "host fault: " + r.error);
  fuzz::Check(waitsForKey || r.status == 0 || r.status == 1 || r.status == 3,
              "exit status " + std::to_string(r.status));
  fuzz::Check(m.dos().fileBytes("BIOS.ROM") == file, "the ROM file changed");
  // Exit code 0, or the restart that R asks for after a verified flash.
  const bool verified = kTails[tail].flashes && (r.status == 0 || r.status == 3);
  CheckFlash(before, m.flash()->cells(), file, kTails[tail], editor.flashInfo(), verified);
  CheckDrive(m, rig.drive, tail == kSaveTail, editor.readsChanged());
  return 0;
}
