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
//   byte 1      bit 0: type byte '8'; bit 1: the image carries no MAC code
//               record; bit 2: a 512 KB image (wrong size); bit 3: the whole
//               run (a flash is not cut, see below, and a save copies the
//               whole part; without it the running BIOS's size code says
//               64 KB for a save); bits 4-5: keys Enter, Esc, none, Enter
//               twice; bits 6-7: DOS faults none, disk full after 128 KB,
//               every create fails, the 3rd read fails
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
//   Several edits may name one call; they apply in input order (op 4 and
//   then op 1 with status 0: a call that did nothing and reports success).
//
// The calls of a flash: CheckBuffer (0, 1, more when a candidate is
// refused), GetFlashInfo (2), the board's top bank read for its MAC code
// record (3-18), the erase pass (19 on, one EraseBlock per 4 KB block that
// is neither kept nor in the EC area), the program pass, the verify's
// ReadBlocks, Finish. A save reads from call 2 on; M reads the top bank from
// call 3 on; G makes register calls from call 0 (GetFlashInfo) on.
//
// The cut. Without bit 3 a run that flashes stops at the first EraseBlock
// that reports success, once the firmware has done it: every reply before
// the passes has been handled by then, and the program has settled which
// blocks it keeps. The blocks the erase pass would go on to erase (those the
// program neither keeps nor counts to the EC area, as its verify counts
// them) are checked against the ranges to keep. The passes and the verify,
// most of the work of a run, are left to inputs with bit 3. Saves, M and G
// always run to their end.
//
// Checked: the run ends with exit code 0 or 1 (3 after a restart; a wait
// for a key only once every key given was read; the cut), with no host
// fault; the ROM file is unchanged; every block that holds a byte of a range
// kept by -B or -N, where the firmware's sizes put it, is unchanged (and the
// whole flash is, without the sizes: a block GetFlashInfo the firmware left
// alone gives none), and at a cut the erase pass would not erase it; every
// other 4 KB block is as it was, as the file has it or erased (in the top
// bank up to the MAC code record and checksum field the program puts there;
// a block whose erase the firmware did not answer may also hold the AND of
// what it held and the file); after a verified flash at least one block
// changed, and every block neither kept nor in the EC area holds the file.
// M leaves its top bank as it was up to those two records, or erased, and
// after "Update Complete" not erased. G erases only inside the lower half
// of the NVRAM area, and after "Erase GPNV Area OK" every range it erased
// reads blank. A save that reports success holds the flash's top bytes, as
// many as it saved; one that fails leaves no file, and no other run leaves
// one. The checks of the bytes read (M's, the save's) are skipped when an
// edit put other bytes into a ReadBlock's buffer; a read that did nothing
// and reports success the program must notice.
//
// Each input starts from the flash as it was made, the state a boot leaves
// (see Rig) and a drive that holds only the ROM file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
// The status of a run the target cut (no status of the machine's).
const int kCutStatus = 20;
const size_t kFirstMegabyte = 0x100000;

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
const size_t kGpnvTail = 4;
const char kUpdated[] = "Update Complete";
const char kGpnvErased[] = "Erase GPNV Area OK";

// The program looks for each record from the segment's start, a bus cycle
// a word, and for the MAC code record from the bank's start: they lie low,
// so that these searches stay short, and a placement below them still comes
// first. The boot block the firmware reports holds the MAC code record, as M
// needs, and leaves out only the bank's first 4 KB.
const char kBoard[] = R"({
  "description": "fuzz: 256 KB part behind the firmware flash service, no PCI bus",
  "bios": {"sizeCode": "2", "typeByte": "0"},
  "flash": {"part": "sst49lf002a", "contents": {"image": {
    "tag": {"at": "0x0300", "version": "0x20260105", "release": "105"},
    "mac": {"at": "0x1020", "code": "0010DC5A3B2C"},
    "firmwareRecords": true}}},
  "firmware": {
    "port": "0xB2",
    "records": [
      {"signature": "$KTX", "at": "0x0400"},
      {"signature": "$C7S", "at": "0x0408"},
      {"signature": "$HTS", "at": "0x0410"},
      {"signature": "$ECB", "at": "0x0430", "areaOffset": "0x8000", "areaSize": "0x1000"}
    ],
    "bootBlockSize": "0xF000",
    "nvramSize": "0x8000"
  }
})";

// The image file for the flag bits that choose it.
const std::vector<uint8_t>& Image(uint8_t key) {
  static std::map<uint8_t, std::vector<uint8_t>> images;
  auto it = images.find(key);
  if (it != images.end()) return it->second;
  sim::ImageRecipe wanted;
  wanted.size = (key & 4) != 0 ? 0x80000 : kImageSize;
  wanted.sizeCode = (key & 4) != 0 ? '3' : '2';
  wanted.typeByte = (key & 1) != 0 ? '8' : '0';
  wanted.seed = 7;
  sim::TagRecord tag;
  tag.at = 0x0300;
  tag.versionId = 0x20260105;
  tag.release = "106";
  wanted.edits.tags.push_back(tag);
  if ((key & 2) == 0) {
    sim::MacRecord mac;
    mac.at = 0x1020;
    mac.code = {0x00, 0x10, 0xDC, 0x01, 0x02, 0x03};
    wanted.edits.macs.push_back(mac);
  }
  if ((key & 1) != 0) {
    // The checksum record inside the boot block, and the sum over the boot
    // block the firmware reports.
    wanted.edits.checksumRecords.push_back(0x1040);
    wanted.edits.fixChecksum = 0xF000;
  }
  return images[key] = sim::BuildBiosImage(wanted);
}

// What tells a changed file or folder from the one left: writing to a file,
// truncating it or putting another in its place changes one of these, and
// so does adding, removing or renaming an entry of a folder (the times are
// set far in the past after each change of the target's own).
struct Stamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};

  explicit Stamp(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    exists = true;
    inode = st.st_ino;
    size = st.st_size;
    modified = st.st_mtim;
    changed = st.st_ctim;
  }
  Stamp() = default;
  bool operator==(const Stamp& o) const {
    return exists == o.exists && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// Sets the times of a file or folder far in the past and returns its stamp.
Stamp StampedLongAgo(const std::string& path) {
  const timespec longAgo[2] = {{1, 0}, {1, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), longAgo, AT_SYMLINK_NOFOLLOW) != 0)
    fuzz::Fail("cannot set the time of " + path);
  return Stamp(path);
}

std::vector<std::string> DriveFiles(const std::string& drive) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(drive))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One machine serves every input.
class Rig {
 public:
  Rig()
      : machine(sim::ParseBoardProfile(kBoard, "fuzz-ktx")),
        pristine(machine.flash()->cells()),
        drive(machine.dos().drive()),
        romPath((std::filesystem::path(drive) / "BIOS.ROM").string()) {
    // The machine has just booted: the quick boot must leave its first
    // megabyte as the boot did.
    const uint8_t* memory = machine.conventional();
    const std::vector<uint8_t> booted(memory, memory + kFirstMegabyte);
    boot();
    if (!std::equal(booted.begin(), booted.end(), memory))
      fuzz::Fail("the target's boot leaves other memory than the machine's");
  }

  // The flash as it was made, the state a boot leaves and a drive that
  // holds only the ROM file named by key.
  sim::Machine& fresh(uint8_t key) {
    std::vector<uint8_t>& cells = machine.flash()->cells();
    std::memcpy(cells.data(), pristine.data(), pristine.size());
    boot();
    if (!romWritten || key != romKey) {
      machine.dos().addFile("BIOS.ROM", Image(key));
      romKey = key;
      romWritten = true;
      romStamp = StampedLongAgo(romPath);
      driveStamp = StampedLongAgo(drive);
    }
    return machine;
  }

  // Whether the ROM file still holds what fresh wrote. One that was touched
  // is compared, and written again for the next input.
  bool romFileKept() {
    if (Stamp(romPath) == romStamp) return true;
    romWritten = false;
    return machine.dos().findFile("BIOS.ROM") == Image(romKey);
  }

  // The names in the drive, sorted; the drive then holds the ROM file alone
  // again. A folder whose entries did not change is not read.
  std::vector<std::string> driveFiles() {
    if (Stamp(drive) == driveStamp) return {"BIOS.ROM"};
    std::vector<std::string> names = DriveFiles(drive);
    for (const std::string& name : names)
      if (name != "BIOS.ROM") std::filesystem::remove_all(std::filesystem::path(drive) / name);
    driveStamp = StampedLongAgo(drive);
    return names;
  }

  sim::Machine machine;
  const std::vector<uint8_t> pristine;

 private:
  // What Machine::boot does, step by step, with the memory below the BIOS
  // segment zeroed and the segment shadowed in one call each rather than a
  // byte at a time, which cost more than most runs: devices reset, the
  // segment the top 64 KB of the flash with the firmware's records, decode
  // answers forgotten, mode 3, the processor as at power-on. After a reset
  // the machine boots itself.
  void boot() {
    if (machine.resetRequested()) return machine.boot();
    machine.ports().reset();
    machine.flash()->reset();
    uint8_t* memory = machine.conventional();
    const std::vector<uint8_t>& cells = machine.flash()->cells();
    std::memset(memory, 0, kSegment);
    std::memcpy(memory + kSegment, cells.data() + cells.size() - sim::kBankSize, sim::kBankSize);
    machine.firmware()->boot();
    machine.memory().setA20(machine.keyboard().a20Enabled());
    machine.memory().invalidateDecode();
    machine.screen().setMode3();
    machine.cpu() = sim::CpuState{};
    machine.cpu().v86 = machine.profile().v86;
  }

  const std::string drive;
  const std::string romPath;
  bool romWritten = false;
  uint8_t romKey = 0;
  Stamp romStamp, driveStamp;
};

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

const uint16_t kGetFlashInfo = 0x0088;
const uint16_t kEraseBlock = 0x0188;
const uint16_t kReadBlock = 0x0388;

// Edits the replies of the calls the program makes, after the firmware has
// answered them (or, for op 4, instead of it), and cuts the run after the
// first EraseBlock when told to.
class ReplyEditor {
 public:
  ReplyEditor(sim::Machine& machine, std::vector<Edit> edits, bool cutAtErase)
      : machine_(machine), edits_(std::move(edits)), cutAtErase_(cutAtErase) {}

  void call(uint16_t port, uint16_t value, sim::SmiRegisters& regs) {
    const uint32_t n = calls_++;
    const bool registers = regs.ebx == sim::kKtxRegisterSignature;
    // With PROMBURN_FUZZ_SHOW set, each call is listed as its number and
    // function code, to find the call an edit is to name.
    static const bool show = std::getenv("PROMBURN_FUZZ_SHOW") != nullptr;
    if (show)
      std::fprintf(stderr, "--- call %u: %04xh %s, EDI %08xh\n", n, value,
                   registers ? "register" : "block", static_cast<unsigned>(regs.edi));
    uint8_t* block = nullptr;
    if (!registers && regs.ebx <= 0x10000 - 13)
      block = machine_.conventional() + kSegment + regs.ebx;
    bool answered = true, results = false;
    for (const Edit& e : edits_) {
      answered = answered && !(e.call == n && e.op == 4);
      results = results || (e.call == n && (e.op == 2 || e.op == 6));
    }
    if (value == kEraseBlock) noteErase(registers, block, regs, answered);
    if (answered) machine_.firmware()->smi(port, value, regs);
    for (const Edit& e : edits_) {
      if (e.call != n) continue;
      if (value == kReadBlock && e.op == 3 && !e.bytes.empty()) readsChanged_ = true;
      apply(e, registers, block, regs);
    }
    // A block GetFlashInfo has no status: the program can tell only from
    // the fields it left that the firmware did not answer.
    if (value == kGetFlashInfo) noteFlashInfo(registers, block, regs, answered || results);
    // The status as the program reads it (a block's status is its byte 0):
    // an erase that fails is left to the program to handle.
    const bool success = registers ? (regs.eax & 0xFFFF) == 0 : block != nullptr && block[0] == 0;
    if (cutAtErase_ && value == kEraseBlock && success) {
      cut_ = true;
      throw sim::MachineFault{kCutStatus, "the fuzz target cut the run after its first erase"};
    }
  }

  // The sizes of the last GetFlashInfo, as the program got them.
  struct FlashInfo {
    bool given = false;  // the call succeeded, so the program took its sizes
    uint32_t bootBlock = 0;
    uint32_t nvram = 0;
  };
  const FlashInfo& flashInfo() const { return info_; }
  // Whether a ReadBlock's reply was edited to bring other bytes than the
  // flash holds. (One that did nothing but reports success the program
  // must notice.)
  bool readsChanged() const { return readsChanged_; }
  // Whether an EraseBlock that the firmware did not answer named a range
  // that holds a byte of the block at flash offset at: a write over it
  // leaves the AND of what it held and what was written.
  bool eraseSkipped(size_t at) const {
    for (const Range& r : erases_)
      if (!r.answered && at < r.to && at + kBlock > r.from) return true;
    return false;
  }
  bool erasedSome() const { return !erases_.empty(); }
  // Whether every EraseBlock named a range inside the lower half of the
  // NVRAM area, where the sizes of the last GetFlashInfo put it (none
  // without the sizes, none where they add up past 4 GB).
  bool erasesInGpnvArea() const {
    const uint64_t top = uint64_t{info_.bootBlock} + info_.nvram;
    const uint64_t bottom = uint64_t{info_.bootBlock} + info_.nvram / 2;
    for (const Range& r : erases_)
      if (!info_.given || r.distance > top || r.distance < bottom + r.length) return false;
    return true;
  }
  // Whether every range an EraseBlock named within the part reads blank.
  bool erasedRangesBlank() const {
    const std::vector<uint8_t>& cells = machine_.flash()->cells();
    for (const Range& r : erases_)
      for (size_t at = r.from; at < r.to && at < cells.size(); ++at)
        if (cells[at] != 0xFF) return false;
    return true;
  }
  // Whether the run was cut (after an erase that reported success, so that
  // the erase pass would have gone on).
  bool cut() const { return cut_; }

 private:
  void noteFlashInfo(bool registers, const uint8_t* block, const sim::SmiRegisters& regs,
                     bool replied) {
    info_ = FlashInfo{};
    if (registers) {
      info_.given = (regs.eax & 0xFFFF) == 0;
      info_.bootBlock = regs.ebx;
      info_.nvram = regs.ecx;
    } else if (block != nullptr) {
      info_.given = replied;
      std::memcpy(&info_.bootBlock, block + 1, 4);
      std::memcpy(&info_.nvram, block + 5, 4);
    }
  }

  // The range an EraseBlock names, as flash offsets.
  void noteErase(bool registers, const uint8_t* block, const sim::SmiRegisters& regs,
                 bool answered) {
    uint32_t distance = regs.edi, length = regs.ecx;
    if (!registers) {
      if (block == nullptr) return;
      std::memcpy(&distance, block + 5, 4);
      std::memcpy(&length, block + 9, 4);
    }
    const size_t size = machine_.flash()->cells().size();
    erases_.push_back(Range{distance, length, size - std::min<size_t>(distance, size),
                            size - std::min<size_t>(distance, size) + length, answered});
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
  const bool cutAtErase_;
  uint32_t calls_ = 0;
  FlashInfo info_;
  bool readsChanged_ = false;
  struct Range {
    uint32_t distance, length;  // as the call names it
    size_t from, to;            // flash offsets (from the part's start, for a distance past it)
    bool answered;
  };
  std::vector<Range> erases_;
  bool cut_ = false;
};

// The checks guide nothing, and are left without coverage hooks, which
// would cost more than the run; blocks are compared whole first.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// Whether a and b differ in at most allowance of count bytes.
NO_COVERAGE bool Within(const uint8_t* a, const uint8_t* b, size_t count, size_t allowance) {
  if (std::memcmp(a, b, count) == 0) return true;
  size_t n = 0;
  for (size_t i = 0; i < count && n <= allowance; ++i) n += a[i] != b[i];
  return n <= allowance;
}

NO_COVERAGE bool Erased(const uint8_t* a) {
  static const std::vector<uint8_t> erased(kBlock, 0xFF);
  return std::memcmp(a, erased.data(), kBlock) == 0;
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

[[noreturn]] void FailAt(const char* what, size_t offset) {
  fuzz::Fail(std::string(what) + " at flash offset " + std::to_string(offset));
}

// Whether block, written over was with what the file holds at that place,
// holds what the part leaves: the AND of the two.
NO_COVERAGE bool WrittenOver(const uint8_t* block, const uint8_t* was, const uint8_t* file,
                             size_t allowance) {
  uint8_t both[kBlock];
  for (size_t i = 0; i < kBlock; ++i) both[i] = was[i] & file[i];
  return Within(block, both, kBlock, allowance);
}

// verified: the program reported a flash done; updated: M reported its
// update done.
void CheckFlash(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                const std::vector<uint8_t>& file, const Tail& tail, const ReplyEditor& editor,
                bool verified, bool updated) {
  const ReplyEditor::FlashInfo& info = editor.flashInfo();
  const bool keeps = tail.keepBootBlock || tail.keepNvram;
  if (keeps && !info.given) {
    fuzz::Check(before == after, "a range to keep, no sizes for it, and the flash changed");
    return;
  }
  const size_t image = after.size() - kImageSize;  // where the image lies in the part
  const bool fileFits = file.size() == kImageSize;
  if (verified && std::equal(before.begin(), before.end(), after.begin()))
    fuzz::Fail("a flash reported done wrote nothing");
  for (size_t at = 0; at < kImageSize; at += kBlock) {
    const uint8_t* now = after.data() + image + at;
    const uint8_t* was = before.data() + image + at;
    if (Kept(at, tail, info)) {
      if (!Within(now, was, kBlock, 0)) FailAt("a block of a kept range changed", image + at);
      continue;
    }
    const bool topBank = at >= kImageSize - sim::kBankSize;
    const size_t allowance = topBank ? kTopBankAllowance : 0;
    if (topBank && tail.macUpdate) {
      // The update rewrites the top bank from what it read, and reads back
      // what it wrote before it reports the update done.
      if (!editor.readsChanged() && !Within(now, was, kBlock, allowance) &&
          (updated || !Erased(now)))
        FailAt(updated ? "M reported its update done and left a top bank block changed"
                       : "M left a top bank block that is neither as it was nor erased",
               image + at);
      continue;
    }
    // After a verified flash every block that is neither kept nor in the EC
    // area holds the file.
    const bool asFile = fileFits && Within(now, file.data() + at, kBlock, allowance);
    if (verified && !InEcRange(static_cast<uint32_t>(kImageSize - at)) && !asFile)
      FailAt("a verified flash left a block without the file's data", image + at);
    // A block whose erase the firmware was kept from may have been written
    // over all the same.
    if (!asFile && !Within(now, was, kBlock, allowance) && !Erased(now) &&
        !(fileFits && editor.eraseSkipped(image + at) &&
          WrittenOver(now, was, file.data() + at, allowance)))
      FailAt("a block neither kept, written nor erased", image + at);
  }
}

// A run cut after its first erase, which reported success: the erase pass
// would go on to erase every block that the program neither keeps nor
// counts to the EC area (as its verify counts them), so none of them may be
// a block of a range to keep.
void CheckErasePlan(const Tail& tail, const ReplyEditor::FlashInfo& info) {
  const bool keeps = tail.keepBootBlock || tail.keepNvram;
  for (size_t at = 0; at < kImageSize; at += kBlock) {
    const uint32_t distance = static_cast<uint32_t>(kImageSize - at);
    if (PreservedBlock(distance) || InEcRange(distance)) continue;
    if (keeps && !info.given)
      FailAt("the erase pass goes on with a range to keep and no sizes for it", at);
    if (Kept(at, tail, info)) FailAt("the erase pass would erase a block of a kept range", at);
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

// A save that reports success wrote the flash as it is (unless a read was
// edited); one that fails leaves no file. No other run leaves a file.
void CheckDrive(Rig& rig, bool save, bool readsChanged) {
  static const std::string saved = "\x10 BIOS ROM data saving successful.";
  sim::Machine& m = rig.machine;
  const bool success = save && m.dos().console().find(saved) != std::string::npos;
  // A saved file is read before the drive is cleared.
  std::vector<uint8_t> copy;
  if (success && !readsChanged) copy = m.dos().findFile("SAVE.ROM").value_or(copy);
  const std::vector<std::string> files = rig.driveFiles();
  if (!success) {
    fuzz::Check(files.size() == 1 && files[0] == "BIOS.ROM",
                "a run that saved nothing left a file in the drive");
    return;
  }
  fuzz::Check(files == std::vector<std::string>{"BIOS.ROM", "SAVE.ROM"},
              "a save left other files than the one it named");
  if (readsChanged) return;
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
  const uint8_t imageKey = flags & 7;
  const bool toTheEnd = (flags & 8) != 0;

  static Rig rig;
  sim::Machine& m = rig.fresh(imageKey);
  const std::vector<uint8_t>& file = Image(imageKey);
  m.dos().setTail(kTails[tail].text);
  m.dos().setKeys(Keys(flags));
  m.dos().setFaults(Faults(flags));
  uint8_t* segment = m.conventional() + kSegment;
  if ((flags & 1) != 0) segment[sim::kTypeByteOffset] = '8';
  if (tail == kSaveTail && !toTheEnd) segment[sim::kSizeCodeOffset] = '0';
  fuzz::PlaceInSegment(in, segment);
  ReplyEditor editor(m, ReadEdits(in), kTails[tail].flashes && !toTheEnd);
  m.setSmiHandler([&editor](uint16_t port, uint16_t value, sim::SmiRegisters& regs) {
    editor.call(port, value, regs);
  });

  const sim::RunResult r = sim::RunNative(m);
  fuzz::Show(m.dos().console(), r.status, r.error);
  m.setSmiHandler([&m](uint16_t port, uint16_t value, sim::SmiRegisters& regs) {
    m.firmware()->smi(port, value, regs);
  });
  const bool waitsForKey = r.status == 5 && m.dos().keysLeft() == 0;
  const bool cut = editor.cut() && r.status == kCutStatus;
  if (!waitsForKey && !cut && !r.error.empty()) fuzz::Fail("host fault: " + r.error);
  if (!waitsForKey && !cut && r.status != 0 && r.status != 1 && r.status != 3)
    fuzz::Fail("exit status " + std::to_string(r.status));
  fuzz::Check(rig.romFileKept(), "the ROM file changed");
  // Exit code 0, or the restart that R asks for after a verified flash.
  const bool verified = kTails[tail].flashes && (r.status == 0 || r.status == 3);
  const std::string& console = m.dos().console();
  const bool updated = kTails[tail].macUpdate && console.find(kUpdated) != std::string::npos;
  CheckFlash(rig.pristine, m.flash()->cells(), file, kTails[tail], editor, verified, updated);
  // G erases the lower half of the NVRAM area and nothing else, and reads
  // back what it erased before it reports the erase done.
  if (tail == kGpnvTail) {
    fuzz::Check(editor.erasesInGpnvArea(), "G erased outside the lower half of the NVRAM area");
    if (console.find(kGpnvErased) != std::string::npos)
      fuzz::Check(editor.erasedSome() && editor.erasedRangesBlank(),
                  "G reported its erase done, and erased nothing or left a range not blank");
  }
  if (cut) CheckErasePlan(kTails[tail], editor.flashInfo());
  CheckDrive(rig, tail == kSaveTail, editor.readsChanged());
  return 0;
}
