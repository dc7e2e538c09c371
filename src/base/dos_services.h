// The DOS and video BIOS services the program uses.
//
// Every platform provides exactly one implementation of these functions,
// chosen at link time: platform/dos on a real PC, platform/sim on the
// simulated PC. The core never reaches DOS or the BIOS any other way.
//
// Failure is reported the way DOS reports it, as a false result (the carry
// flag); the caller has stored its pending message before the call.
#ifndef PROMBURN_BASE_DOS_SERVICES_H
#define PROMBURN_BASE_DOS_SERVICES_H

#include <stdint.h>

namespace dos {

// DOS error codes the core tells apart.
const uint16_t kDosFileNotFound = 2;
const uint16_t kDosFileExists = 80;

// --- program segment prefix -------------------------------------------------
// Length of the command-line text (PSP byte 80h) and the text itself
// (PSP 81h onward, followed by the CR that DOS puts after it).
uint8_t CommandTailLength();
// Character i of the tail, i from 0 to 126; the CR after the text and
// whatever follows it are returned as DOS left them.
uint8_t CommandTailChar(uint8_t i);

// --- console ----------------------------------------------------------------
void WriteChar(uint8_t ch);        // int 21h/02h
void WriteText(const char* text);  // int 21h/09h: text ends in '$', which is not written
uint8_t ReadKey();                 // int 21h/08h: one key, no echo
uint8_t OemNumber();               // int 21h/30h: BH

// --- files ------------------------------------------------------------------
// Names are NUL-terminated.
bool CreateFile(const char* name, uint16_t* handle);  // 21h/3Ch, CX = 0
// 21h/5Bh, CX = 0: creates the file only when no file of that name exists.
// On failure *error holds DOS's code (kDosFileExists for an existing name).
bool CreateNewFile(const char* name, uint16_t* handle, uint16_t* error);
bool OpenFile(const char* name, uint16_t* handle);  // 21h/3Dh, AL = 0 (read only)
// 21h/3Eh. The result matters only for a file that was written: DOS writes
// its directory entry on the close.
bool CloseFile(uint16_t handle);
// 21h/41h. On failure *error holds DOS's code (kDosFileNotFound when there
// was no such file).
bool DeleteFile(const char* name, uint16_t* error);
// 21h/56h, DS:DX = from, ES:DI = to. DOS refuses a new name that exists.
bool RenameFile(const char* from, const char* to);
// 21h/3Fh. The count actually read is stored in *got when got is not null;
// the direct program pass and verify treat a short read as a failed one.
bool ReadFile(uint16_t handle, void* buffer, uint16_t count, uint16_t* got);
bool WriteFile(uint16_t handle, const void* buffer, uint16_t count);  // 21h/40h
// 21h/42h with AL = mode (0 from the start, 2 from the end); the new position
// is stored in *position.
bool SeekFile(uint16_t handle, uint8_t mode, uint32_t offset, uint32_t* position);
// Reads count bytes into conventional memory at segment:offset (a DOS memory
// block), as 21h/3Fh with DS:DX pointing there. The count actually read is
// stored in *got when got is not null.
bool ReadFileToSegment(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count,
                       uint16_t* got);

// --- memory blocks ----------------------------------------------------------
bool ResizeProgramBlock(uint16_t paragraphs);                // 21h/4Ah
bool AllocateBlock(uint16_t paragraphs, uint16_t* segment);  // 21h/48h
void FreeBlock(uint16_t segment);                            // 21h/49h
// Byte copies between the program's data and a block at segment:offset.
// The copy never leaves the segment: a count that would run past its end
// is cut there, so offset + count stays at or below 10000h.
void CopyFromSegment(void* dest, uint16_t segment, uint16_t offset, uint16_t count);
void CopyToSegment(uint16_t segment, uint16_t offset, const void* src, uint16_t count);

// --- extended memory: an XMS driver (HIMEM.SYS) ------------------------------
// Whether an XMS driver is loaded (int 2Fh, AX = 4300h answers 80h in AL);
// when it is, its entry point (AX = 4310h) is kept for the calls below.
bool XmsDriverPresent();
// 09h: an extended memory block of kilobytes KB.
bool XmsAllocate(uint16_t kilobytes, uint16_t* handle);
// 0Ah. A block that is not freed stays lost to every later program until
// the PC is restarted, so the run frees its block at each of its ends.
void XmsFree(uint16_t handle);
// 0Bh: count bytes (an even number) from the program's data into the block
// at offset, or from the block at offset into the program's data.
bool XmsStore(uint16_t handle, uint32_t offset, const void* src, uint16_t count);
bool XmsLoad(void* dest, uint16_t handle, uint32_t offset, uint16_t count);

// --- process ----------------------------------------------------------------
[[noreturn]] void Exit(uint8_t code);  // 21h/4Ch

// --- video BIOS and text screen ---------------------------------------------
void SetVideoMode3();                           // int 10h, AX = 0003h
void SetCursor(uint8_t row, uint8_t column);    // int 10h/02h, page 0
void GetCursor(uint8_t* row, uint8_t* column);  // int 10h/03h, page 0
// One byte of the colour text screen at B800h:offset.
void WriteScreenByte(uint16_t offset, uint8_t value);

// --- BIOS segment -------------------------------------------------------------
uint8_t BiosSegmentByte(uint16_t offset);  // F000h:offset, real-mode addressing

// --- the program's own data ---------------------------------------------------
// The 16-bit offset of an object of the program's data within its data
// segment, as the firmware service sees buffer arguments.
uint16_t DataOffsetOf(const void* object);

}  // namespace dos

#endif
