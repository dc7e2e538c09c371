// Console output forms. Everything the program shows goes through these.
#ifndef PROMBURN_BASE_CONSOLE_H
#define PROMBURN_BASE_CONSOLE_H

#include <stdint.h>

void PrintMessage(const char* message);  // a '$'-terminated fixed text
void PrintChar(uint8_t ch);
void PrintNewLine();                  // CR, then LF
void PrintByte(uint8_t value);        // two hex digits
void PrintByteBlank(uint8_t value);   // two hex digits and a blank
void PrintWordBlank(uint16_t value);  // four hex digits and a blank
void PrintSize(uint32_t value);       // eight hex digits and "H"
void SetCursorPosition(uint8_t row, uint8_t column);
// text ends in a NUL byte or after maxLength bytes, whichever comes first;
// written straight into the colour text screen at the cursor with the
// attribute, then the cursor is moved after it.
void WriteColouredText(const char* text, uint16_t maxLength, uint8_t attribute);
// Only with IdentifyOnly: a new line, then both values as words and blanks.
void PrintIdentifyTrace(uint16_t address, uint16_t id);

#endif
