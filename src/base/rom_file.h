// The ROM file around a flash or a save, for both ways of flashing: the
// whole-image read that comes before the first erase, and the save that
// replaces the named file only once the new one is complete.
#ifndef PROMBURN_BASE_ROM_FILE_H
#define PROMBURN_BASE_ROM_FILE_H

#include <stdint.h>

// Reads the open ROM file once from its start, romFileSize bytes in 4 KB
// reads into the first 4 KB of the work area, and seeks back to the start.
// A read that DOS fails, or that returns fewer bytes than asked (a bad
// sector, a file that shrank since its size was taken), is a false result
// with "Read File Fail!" pending. A flashing path calls it before its first
// erase and ends the run on false, so a file that cannot be read whole
// leaves the flash as it was.
//
// The image read is also held, for the program pass: in a DOS memory
// block when DOS gives one that holds it, else in an extended memory block
// of the XMS driver when one is loaded. Then no DOS read stands between
// the first erase and the last programmed byte, and a disk that fails then
// cannot leave the flash half written. Without either the program pass
// reads the file again.
bool ReadWholeRomFile();
// Whether the image is held.
bool RomImageHeld();
// The image's count bytes from file offset into the program's data: from
// the held image, else the file's next count bytes (the passes ask in file
// order). false when they cannot be had whole.
bool ReadRomImage(uint32_t offset, uint8_t* dest, uint16_t count);
// Frees the held image: after the program pass, and at each end of the run.
void ReleaseRomImage();

// The save writes a new file beside the one named on the command line (same
// drive and folder, a name of its own that did not exist) and puts it in
// the named file's place only after its last write. Each step returns false
// on a failure, for which the caller stores the save's message and ends the
// run; the run's ends then remove the new file, so a failed save leaves the
// old file as it was.
bool BeginSaveFile();
bool WriteSaveFile(const void* data, uint16_t count);
// Closes the new file and gives it the named file's name: an old file is
// renamed aside first and removed last. A step that fails undoes the ones
// before it, so the old file keeps its name and contents; should an undo
// fail as well, both files stay (the old one under its aside name).
bool CommitSaveFile();
// Closes and removes a new file that was not committed; nothing otherwise.
// FinishRun and CancelRun call it.
void AbandonSaveFile();
// The save's and the held image's state, at the start of each run.
void ResetRomFileState();

// The new file's name for the given attempt (0 to 99): the folder part of
// target (up to its last '\', '/' or ':') followed by PROMBURN.Tnn. false
// when it does not fit in size bytes with its NUL.
bool SaveFileNameFor(const char* target, uint8_t attempt, char* out, uint16_t size);

#endif
