// The core's DOS and video BIOS services on the simulated PC's DOS model.
#include "base/dos_services.h"

#include <cstring>
#include <vector>

#include "base/run_state.h"
#include "platform/sim/native_state.h"
#include "platform/sim/program_data.h"
#include "sim/exit_status.h"
#include "sim/text_screen.h"

using sim::Machine;
using sim::native::CurrentMachine;
using sim::native::Guarded;

namespace {

// The byte range [segment:offset, +count) of conventional memory, as a host
// pointer; a range that leaves conventional memory ends the run.
uint8_t* ConventionalRange(uint16_t segment, uint16_t offset, uint32_t count) {
  uint32_t start = static_cast<uint32_t>(segment) * 16 + offset;
  if (start + count > 0xA0000)
    throw sim::MachineFault{sim::kExitForbiddenAccess,
                            "DOS memory copy outside conventional memory"};
  return CurrentMachine().conventional() + start;
}

// The program's handlers, as the DOS platform installs them at start: a
// Ctrl-C is ignored, so DOS starts the console call anew (and checks again);
// a critical error fails the call.
void ConsoleCallBegins() {
  while (CurrentMachine().dos().checkCtrlC()) {
  }
}

sim::DosResult Read(uint16_t handle, uint8_t* buffer, uint16_t count) {
  uint8_t ah = 0;
  uint16_t di = 0;
  sim::DosModel& d = CurrentMachine().dos();
  if (d.criticalError(false, &ah, &di)) return sim::DosModel::failedByCriticalError();
  return d.read(handle, buffer, count);
}

sim::DosResult Write(uint16_t handle, const uint8_t* buffer, uint16_t count) {
  uint8_t ah = 0;
  uint16_t di = 0;
  sim::DosModel& d = CurrentMachine().dos();
  if (d.criticalError(true, &ah, &di)) return sim::DosModel::failedByCriticalError();
  return d.write(handle, buffer, count);
}

}  // namespace

namespace dos {

uint8_t CommandTailLength() { return CurrentMachine().dos().tailLength(); }

uint8_t CommandTailChar(uint8_t i) { return CurrentMachine().dos().tailChar(i); }

void WriteChar(uint8_t ch) {
  Guarded([&] {
    ConsoleCallBegins();
    CurrentMachine().dos().writeChar(ch);
  });
}

// DOS prints up to the '$' however far away it is; a text in the program's
// 64 KB segment cannot run on further than that, so a longer one is a fault
// of the program rather than a read beyond its data.
void WriteText(const char* text) {
  Guarded([&] {
    ConsoleCallBegins();
    const char* p = text;
    for (unsigned n = 0; *p != '$'; ++p, ++n) {
      if (n == 0xFFFF) {
        throw sim::MachineFault{sim::kExitForbiddenAccess,
                                "a console text without its closing '$'"};
      }
      CurrentMachine().dos().writeChar(static_cast<uint8_t>(*p));
    }
  });
}

uint8_t ReadKey() {
  return Guarded([&] {
    ConsoleCallBegins();
    return CurrentMachine().dos().readKey();
  });
}

uint8_t OemNumber() { return CurrentMachine().dos().oem(); }

bool CreateFile(const char* name, uint16_t* handle) {
  return Guarded([&] {
    sim::DosResult r = CurrentMachine().dos().create(name);
    if (r.ok()) *handle = static_cast<uint16_t>(r.value);
    return r.ok();
  });
}

bool CreateNewFile(const char* name, uint16_t* handle, uint16_t* error) {
  return Guarded([&] {
    sim::DosResult r = CurrentMachine().dos().createNew(name);
    if (r.ok()) *handle = static_cast<uint16_t>(r.value);
    if (!r.ok()) *error = r.error;
    return r.ok();
  });
}

bool DeleteFile(const char* name, uint16_t* error) {
  return Guarded([&] {
    sim::DosResult r = CurrentMachine().dos().remove(name);
    if (!r.ok()) *error = r.error;
    return r.ok();
  });
}

bool RenameFile(const char* from, const char* to) {
  return Guarded([&] { return CurrentMachine().dos().rename(from, to).ok(); });
}

bool OpenFile(const char* name, uint16_t* handle) {
  return Guarded([&] {
    sim::DosResult r = CurrentMachine().dos().open(name, 0);
    if (r.ok()) *handle = static_cast<uint16_t>(r.value);
    return r.ok();
  });
}

bool CloseFile(uint16_t handle) {
  return Guarded([&] { return CurrentMachine().dos().close(handle).ok(); });
}

bool ReadFile(uint16_t handle, void* buffer, uint16_t count, uint16_t* got) {
  return Guarded([&] {
    sim::DosResult r = Read(handle, static_cast<uint8_t*>(buffer), count);
    if (r.ok() && got != nullptr) *got = static_cast<uint16_t>(r.value);
    return r.ok();
  });
}

// DOS reports a full disk as a short count with the carry clear. The
// interface has no count, so a short write is reported as the failure it is:
// a caller must not take a truncated file for a saved one.
bool WriteFile(uint16_t handle, const void* buffer, uint16_t count) {
  return Guarded([&] {
    sim::DosResult r = Write(handle, static_cast<const uint8_t*>(buffer), count);
    return r.ok() && r.value == count;
  });
}

bool SeekFile(uint16_t handle, uint8_t mode, uint32_t offset, uint32_t* position) {
  return Guarded([&] {
    sim::DosResult r = CurrentMachine().dos().seek(handle, mode, offset);
    if (r.ok() && position != nullptr) *position = r.value;
    return r.ok();
  });
}

bool ReadFileToSegment(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count,
                       uint16_t* got) {
  return Guarded([&] {
    uint8_t* dest = ConventionalRange(segment, offset, count);
    sim::DosResult r = Read(handle, dest, count);
    if (r.ok() && got != nullptr) *got = static_cast<uint16_t>(r.value);
    return r.ok();
  });
}

bool ResizeProgramBlock(uint16_t paragraphs) {
  return Guarded([&] {
    sim::DosModel& d = CurrentMachine().dos();
    return d.resizeBlock(d.programSegment(), paragraphs).ok();
  });
}

bool AllocateBlock(uint16_t paragraphs, uint16_t* segment) {
  return Guarded([&] {
    sim::DosResult r = CurrentMachine().dos().allocateBlock(paragraphs);
    if (r.ok()) *segment = static_cast<uint16_t>(r.value);
    return r.ok();
  });
}

void FreeBlock(uint16_t segment) {
  Guarded([&] { CurrentMachine().dos().freeBlock(segment); });
}

// As on the PC, a copy is cut at the end of its segment.
static uint16_t CountInSegment(uint16_t offset, uint16_t count) {
  const uint32_t room = 0x10000u - offset;
  return count > room ? static_cast<uint16_t>(room) : count;
}

void CopyFromSegment(void* dest, uint16_t segment, uint16_t offset, uint16_t count) {
  count = CountInSegment(offset, count);
  Guarded([&] { std::memcpy(dest, ConventionalRange(segment, offset, count), count); });
}

void CopyToSegment(uint16_t segment, uint16_t offset, const void* src, uint16_t count) {
  count = CountInSegment(offset, count);
  Guarded([&] { std::memcpy(ConventionalRange(segment, offset, count), src, count); });
}

bool XmsDriverPresent() {
  return Guarded([&] { return CurrentMachine().dos().xmsPresent(); });
}

bool XmsAllocate(uint16_t kilobytes, uint16_t* handle) {
  return Guarded([&] {
    sim::DosResult r = CurrentMachine().dos().xmsAllocate(kilobytes);
    if (r.ok()) *handle = static_cast<uint16_t>(r.value);
    return r.ok();
  });
}

void XmsFree(uint16_t handle) {
  Guarded([&] { CurrentMachine().dos().xmsFree(handle); });
}

// A move of an odd length is refused, as the driver does.
static uint8_t* XmsBytes(uint16_t handle, uint32_t offset, uint16_t count) {
  uint8_t error = 0;
  if (count % 2 != 0) return nullptr;
  return CurrentMachine().dos().xmsRange(handle, offset, count, &error);
}

bool XmsStore(uint16_t handle, uint32_t offset, const void* src, uint16_t count) {
  return Guarded([&] {
    uint8_t* to = XmsBytes(handle, offset, count);
    if (to != nullptr) std::memcpy(to, src, count);
    return to != nullptr;
  });
}

bool XmsLoad(void* dest, uint16_t handle, uint32_t offset, uint16_t count) {
  return Guarded([&] {
    const uint8_t* from = XmsBytes(handle, offset, count);
    if (from != nullptr) std::memcpy(dest, from, count);
    return from != nullptr;
  });
}

void Exit(uint8_t code) { sim::native::LeaveRun(code, ""); }

void SetVideoMode3() {
  Guarded([&] { CurrentMachine().screen().setMode3(); });
}

void SetCursor(uint8_t row, uint8_t column) {
  Guarded([&] { CurrentMachine().screen().setCursor(row, column); });
}

void GetCursor(uint8_t* row, uint8_t* column) {
  Guarded([&] {
    *row = CurrentMachine().screen().cursorRow();
    *column = CurrentMachine().screen().cursorColumn();
  });
}

// Screen and BIOS segment bytes are memory cycles of the program on a real
// PC, so they go over the bus (and into the trace) here too.
void WriteScreenByte(uint16_t offset, uint8_t value) {
  Guarded([&] { CurrentMachine().memWrite8(0xB8000u + offset, value); });
}

uint8_t BiosSegmentByte(uint16_t offset) {
  return Guarded([&] { return CurrentMachine().memRead8(0xF0000u + offset); });
}

// Pure address arithmetic, so it also works before a run (the run state's
// reset takes the transfer buffer's offset).
uint16_t DataOffsetOf(const void* object) {
  const uint8_t* p = static_cast<const uint8_t*>(object);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(&g_run);
  if (p >= base && p < base + sizeof(RunState))
    return static_cast<uint16_t>(kRunStateOffset + (p - base));
  // Only the run state's buffers are ever handed to the firmware; anything
  // else is a fault of the program, and ends a run in progress.
  sim::native::StoreFault(sim::kExitForbiddenAccess,
                          "an object outside the run state was handed to the firmware");
  if (sim::native::InRun()) sim::native::LeaveWithStoredFault();
  return 0xFFFF;
}

}  // namespace dos

namespace sim {

uint8_t* ProgramDataAt(uint16_t offset, size_t size) {
  if (offset < kRunStateOffset) return nullptr;
  size_t at = offset - kRunStateOffset;
  if (at + size > sizeof(RunState)) return nullptr;
  return reinterpret_cast<uint8_t*>(&g_run) + at;
}

}  // namespace sim
