// The DOS of the simulated PC: files in a host folder that serves as the
// current drive, handles, memory blocks in conventional memory, the XMS
// driver (HIMEM.SYS) with its extended memory blocks, the console
// (recorded byte for byte and teletyped to the text screen), the keyboard
// queue, the OEM number and the command tail of the program segment prefix.
//
// The API is register-free so that the native platform (direct calls) and
// the CPU emulator (int 21h handlers) share it: each call returns a
// DosResult that carries the carry flag, the DOS error code and the value
// that DOS would return in AX (DX:AX for a seek).
//
// Typical use in a test, through the machine that owns the model:
//   sim::Machine m(sim::LoadBuiltinProfile("default"));
//   m.dos().setTail(" BIOS.ROM /C");
//   m.dos().addFile("BIOS.ROM", bytes);
//   sim::RunResult r = sim::RunNative(m);
//   EXPECT_EQ(m.dos().console(), expected);
//   EXPECT_EQ(m.dos().fileBytes("SAVE.ROM"), m.flash()->cells());
// Without setDrive the model uses a fresh temporary folder, removed when the
// model is destroyed.
//
// No name reaches outside the drive folder: a name with '/', '\', ':', "..",
// a leading dot, control or non-ASCII characters, characters DOS does not
// allow in names, or more than 8.3 characters is refused with error 3 (path
// not found); an empty name with error 2. Names match host files without
// regard to case; symbolic links and other non-regular entries are never
// opened (error 5). DOS device names (NUL, CON, ...) are plain names here,
// and handles 0-4 (the standard devices) are not modelled: calls on them
// fail with error 6.
//
// Ctrl-C and critical errors are DOS's to raise; the platform that serves
// the program's calls runs the program's handlers (int 23h, int 24h) and
// finishes the call as DOS would. The model says when each is raised:
// checkCtrlC at the start of each console call (BREAK off: no other call
// checks), criticalError at the start of each read or write; and it ends
// the program where DOS would (endProgram), with status kExitDosEnded (sim/exit_status.h).
#ifndef PROMBURN_SIM_DOS_MODEL_H
#define PROMBURN_SIM_DOS_MODEL_H

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/text_screen.h"

namespace sim {

// DOS error codes used by the model.
namespace doserr {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidBlock = 9;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kFileExists = 80;
constexpr uint16_t kFailOnInt24 = 83;  // a critical error that the int 24h handler failed
}  // namespace doserr

// XMS error codes (BL after a failed driver call).
namespace xmserr {
constexpr uint8_t kNotImplemented = 0x80;
constexpr uint8_t kAllAllocated = 0xA0;   // no extended memory left
constexpr uint8_t kNoHandles = 0xA1;      // all handles in use
constexpr uint8_t kInvalidHandle = 0xA2;  // also a move's source or destination handle
constexpr uint8_t kInvalidLength = 0xA7;  // odd, or past a block's end
}  // namespace xmserr

// The memory a DOS boot leaves the program ("dos": {...} of a profile):
// conventional memory from the program's segment to A000h, and, unless
// "xms": false, an XMS driver with "xmsKilobytes" of free extended memory
// (15 MB, a 16 MB PC, by default).
struct DosMemorySetup {
  bool xms = true;
  uint32_t xmsKilobytes = 15 * 1024;
};

// What DOS does after a critical error, as the int 24h handler answers in AL.
enum class CriticalAction : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };

struct DosResult {
  bool carry = false;
  uint16_t error = 0;  // when carry
  uint32_t value = 0;  // handle, byte count, position, segment; on a failed
                       // resize or allocation the largest block available
  bool ok() const { return !carry; }
};

// Misbehaviour a board profile can ask for ("dos": {"faults": {...}}).
// Counts are per program run; 0 or absent = never.
struct DosFaults {
  unsigned readFailAt = 0;       // the Nth read call (1-based) fails, error 5
  unsigned shortReadAt = 0;      // the Nth read call returns half the bytes asked for
  unsigned openFailAt = 0;       // the Nth open call fails, error 5
  int64_t diskFullAfter = -1;    // writes stop after this many bytes (short count, no carry)
  bool createFails = false;      // every create (3Ch and 5Bh) fails, error 5
  unsigned deleteFailAt = 0;     // the Nth delete of a file that exists fails, error 5 (read-only)
  unsigned renameFailAt = 0;     // the Nth rename of a file that exists fails, error 5
  bool allocFails = false;       // every allocation fails, error 8
  unsigned allocFailAt = 0;      // the Nth allocation (48h) fails, error 8
  bool resizeFails = false;      // every resize fails, error 8
  unsigned seekFailAt = 0;       // the Nth seek call fails, error 25
  bool xmsAllocFails = false;    // every XMS allocation fails, A0h
  unsigned ctrlCAt = 0;          // a Ctrl-C is typed at the Nth console call (02h, 09h, 08h)
  unsigned criticalErrorAt = 0;  // the Nth read or write call (3Fh, 40h) meets a critical
                                 // error (a read or write fault of the drive)
};

class DosModel {
 public:
  static constexpr uint16_t kFirstHandle = 5;
  static constexpr uint16_t kHandleCount = 20;    // the default per-process table
  static constexpr uint16_t kMemoryTop = 0xA000;  // end of conventional memory
  static constexpr uint16_t kDefaultProgramSegment = 0x0800;

  // memory: the machine's first megabyte; screen: the text page teletype
  // output goes to.
  DosModel(uint8_t* memory, TextScreen& screen);
  ~DosModel();
  DosModel(const DosModel&) = delete;
  DosModel& operator=(const DosModel&) = delete;

  // --- the drive ---------------------------------------------------------------
  // An existing host folder; replaces (and removes) a temporary one.
  void setDrive(const std::string& dir);
  // The folder in use (a temporary one is made on first use).
  const std::string& drive();
  // Writes a file into the drive (an existing file of the same name in any
  // case is replaced). The name must be a valid DOS name.
  void addFile(const std::string& name, const std::vector<uint8_t>& bytes);
  bool hasFile(const std::string& name);
  // The file's bytes; throws std::runtime_error when there is no such file.
  std::vector<uint8_t> fileBytes(const std::string& name);
  std::optional<std::vector<uint8_t>> findFile(const std::string& name);

  // --- the program's start-up --------------------------------------------------
  // The command tail as DOS puts it into the PSP: length byte, up to 126
  // characters, CR. Longer text is refused (false).
  bool setTail(const std::string& text);
  uint8_t tailLength() const { return tail_[0]; }
  // Byte 81h + i of the PSP (i from 0 to 126).
  uint8_t tailChar(uint8_t i) const { return i < 127 ? tail_[1 + i] : 0; }
  void setOem(uint8_t oem) { oem_ = oem; }
  uint8_t oem() const { return oem_; }
  void setFaults(const DosFaults& faults) { faults_ = faults; }
  void setMemory(const DosMemorySetup& memory) { memorySetup_ = memory; }
  const DosMemorySetup& memory() const { return memorySetup_; }
  const DosFaults& faults() const { return faults_; }
  uint16_t programSegment() const { return programSegment_; }
  void setProgramSegment(uint16_t segment) { programSegment_ = segment; }

  // A new process: open handles are closed, the memory arena holds only the
  // program's block (all of conventional memory from its PSP, as DOS gives a
  // .COM program), the console record and the fault counters start empty and
  // the PSP's command tail (80h-FFh) is written into memory. Files, keys, the
  // tail text and the OEM number stay.
  void beginProgram();

  // --- console and keyboard ----------------------------------------------------
  // One byte to the console (21h/02h, and each byte of 21h/09h): recorded and
  // teletyped; a tab advances the screen to the next multiple of 8 columns.
  void writeChar(uint8_t ch);
  const std::string& console() const { return console_; }
  void clearConsole() { console_.clear(); }
  void setKeys(const std::string& keys);
  void pushKey(uint8_t key) { keys_.push_back(key); }
  size_t keysLeft() const { return keys_.size(); }
  // 21h/08h. An empty queue is a MachineFault (status 5): the program would
  // wait for ever.
  uint8_t readKey();

  // --- Ctrl-C and critical errors -------------------------------------------
  // DOS's check at the start of a console call (02h, 09h, 08h), each call
  // counted: the ctrlCAt fault types a Ctrl-C (03h) into the keyboard queue
  // now, and a 03h at the front of the queue is taken and echoed as "^C"
  // and CR LF. True when DOS now raises int 23h; after the handler's return
  // DOS starts the call anew (a key read then reads the key after the 03h).
  bool checkCtrlC();
  // DOS's check at the start of a read or write call (3Fh, 40h), each call
  // counted: true when this call meets the criticalErrorAt fault, and DOS
  // now raises int 24h. *ah, *di: what the handler gets in AH (a disk error
  // in the data area, fail, retry and ignore allowed, bit 0 a write) and DI
  // (the driver's error: read or write fault). A retry meets no error.
  bool criticalError(bool write, uint8_t* ah, uint16_t* di);
  // The result of a call that the int 24h handler failed: carry, error 83.
  static DosResult failedByCriticalError();
  // DOS ends the program: for a Ctrl-C (the handler asked so, or the
  // program has none) or for a critical error's Abort. A MachineFault with
  // kExitDosEnded.
  [[noreturn]] static void endProgram(bool ctrlC);

  // 21h/25h: the program's handler for an interrupt. DOS puts it into the
  // vector table; for 22h, 23h and 24h it restores the vector from the PSP
  // when the program ends, so the program has nothing to undo.
  void setVector(uint8_t number, uint16_t segment, uint16_t offset);
  // Whether the program set the vector since it started.
  bool programVector(uint8_t number, uint16_t* segment, uint16_t* offset) const;

  // --- files ---------------------------------------------------------------------
  DosResult create(const char* name);  // 3Ch, attribute 0, read/write
  // 5Bh: as 3Ch, but a name that exists is refused (error 80) and kept.
  DosResult createNew(const char* name);
  // 41h: a name that does not exist is error 2; a symbolic link or other
  // entry that is not a regular file is not removed (error 5).
  DosResult remove(const char* name);
  // 56h: both names are checked like any other, so neither can leave the
  // drive folder; an existing new name is refused (error 5), as DOS does.
  DosResult rename(const char* from, const char* to);
  DosResult open(const char* name, uint8_t accessMode);                  // 3Dh, AL bits 0-2
  DosResult close(uint16_t handle);                                      // 3Eh
  DosResult read(uint16_t handle, uint8_t* dest, uint16_t count);        // 3Fh
  DosResult write(uint16_t handle, const uint8_t* src, uint16_t count);  // 40h; 0 truncates
  DosResult seek(uint16_t handle, uint8_t mode, uint32_t offset);        // 42h
  unsigned openHandleCount() const;

  // --- memory blocks ---------------------------------------------------------------
  DosResult resizeBlock(uint16_t segment, uint16_t paragraphs);  // 4Ah
  DosResult allocateBlock(uint16_t paragraphs);                  // 48h
  DosResult freeBlock(uint16_t segment);                         // 49h
  // Blocks currently allocated other than the program's own.
  unsigned allocatedBlockCount() const;

  // --- the XMS driver ---------------------------------------------------------------
  // Extended memory blocks live until they are freed or the machine boots
  // again, as under HIMEM.SYS: a program that ends without freeing its
  // block loses that memory for every later one.
  bool xmsPresent() const { return memorySetup_.xms; }
  // 09h: a block of kilobytes KB; value = the handle. Failure: carry, error
  // = the XMS error code.
  DosResult xmsAllocate(uint16_t kilobytes);
  DosResult xmsFree(uint16_t handle);  // 0Ah
  // The bytes [offset, offset + count) of a block for a move (0Bh); null,
  // with *error the XMS code, for a bad handle or a range past its end.
  uint8_t* xmsRange(uint16_t handle, uint32_t offset, uint32_t count, uint8_t* error);
  // A failed driver call's result: carry, error = the XMS code.
  static DosResult xmsFailure(uint8_t error);
  unsigned xmsAllocatedCount() const;
  // Blocks allocated since the machine booted, freed or not.
  unsigned xmsAllocations() const { return xmsAllocations_; }
  // The machine boots: extended memory is lost.
  void boot();

 private:
  struct Handle {
    int fd = -1;
    uint8_t access = 0;  // 0 read, 1 write, 2 both
  };
  struct Block {
    uint16_t segment;  // first paragraph after its arena header
    uint16_t paragraphs;
    bool used;
  };

  DosResult createFile(const char* name, bool mustBeNew);
  // 0 and the host path, or a DOS error code.
  uint16_t resolve(const char* name, std::string* hostPath, bool* exists, bool* regular);
  Handle* handle(uint16_t h);
  int freeSlot() const;
  void closeAll();
  void removeTempDrive();
  uint16_t largestFree() const;
  void mergeFree();

  uint8_t* memory_;
  TextScreen& screen_;
  std::string drive_;
  bool tempDrive_ = false;
  std::array<uint8_t, 128> tail_{};
  uint8_t oem_ = 0xFF;
  DosFaults faults_;
  DosMemorySetup memorySetup_;
  uint16_t programSegment_ = kDefaultProgramSegment;
  std::string console_;
  std::deque<uint8_t> keys_;
  std::array<Handle, kHandleCount> handles_{};
  std::vector<Block> blocks_;
  unsigned readCalls_ = 0;
  unsigned openCalls_ = 0;
  unsigned seekCalls_ = 0;
  unsigned allocCalls_ = 0;
  // Extended memory blocks by handle (1 up); an empty slot is a free handle.
  std::vector<std::optional<std::vector<uint8_t>>> xmsBlocks_;
  unsigned xmsAllocations_ = 0;
  unsigned deleteCalls_ = 0;
  unsigned renameCalls_ = 0;
  unsigned consoleCalls_ = 0;
  unsigned diskCalls_ = 0;
  // 23h and 24h as the program set them (bit n - 23h), segment:offset.
  uint8_t programVectors_ = 0;
  std::array<uint32_t, 2> vectors_{};
  int64_t bytesWritten_ = 0;
};

}  // namespace sim

#endif
