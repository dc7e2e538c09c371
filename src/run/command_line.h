// The command line: OptionFlags, the ROM file name and the MAC code argument.
#ifndef PROMBURN_RUN_COMMAND_LINE_H
#define PROMBURN_RUN_COMMAND_LINE_H

#include <stdint.h>

// Longest name and MAC code argument the parser takes; longer input is a
// parameter error (for the MAC code argument with MacCode already set).
const uint8_t kMaxRomFileNameChars = 63;
const uint8_t kMaxMacCodeChars = 56;  // 28 bytes of pendingMacCode
// The most characters a DOS command tail can hold before its CR.
const uint8_t kMaxCommandTailChars = 126;

// Parses a command tail in DOS's form: length characters tail[0] to
// tail[length - 1], then the CR at tail[length]. Positions past the CR are
// never read; the parser sees them as CR. oemNumber is BH of the DOS version
// query: FFh makes reading start at tail[1], anything else at tail[0].
// Fills optionFlags, romFileName and pendingMacCode of g_run; prints nothing.
void ParseCommandLine(uint8_t length, const uint8_t* tail, uint8_t oemNumber);

// Bytes above 60h lose 20h; every other byte is returned unchanged.
uint8_t UpperCaseChar(uint8_t ch);
// Two characters to one byte: each upper-cased, less 30h, less 7 more when
// above 9 (8-bit arithmetic); non-digits are not rejected.
uint8_t HexPairToByte(uint8_t high, uint8_t low);

#endif
