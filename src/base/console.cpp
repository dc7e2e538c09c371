// Console output forms.
#include "base/console.h"

#include "base/dos_services.h"
#include "base/run_state.h"

namespace {

uint8_t HexDigit(uint8_t value) {
  value &= 0x0F;
  return static_cast<uint8_t>(value < 10 ? '0' + value : 'A' + (value - 10));
}

}  // namespace

void PrintMessage(const char* message) { dos::WriteText(message); }

void PrintChar(uint8_t ch) { dos::WriteChar(ch); }

void PrintNewLine() {
  dos::WriteChar(0x0D);
  dos::WriteChar(0x0A);
}

void PrintByte(uint8_t value) {
  dos::WriteChar(HexDigit(static_cast<uint8_t>(value >> 4)));
  dos::WriteChar(HexDigit(value));
}

void PrintByteBlank(uint8_t value) {
  PrintByte(value);
  dos::WriteChar(' ');
}

void PrintWordBlank(uint16_t value) {
  PrintByte(static_cast<uint8_t>(value >> 8));
  PrintByte(static_cast<uint8_t>(value));
  dos::WriteChar(' ');
}

void PrintSize(uint32_t value) {
  PrintByte(static_cast<uint8_t>(value >> 24));
  PrintByte(static_cast<uint8_t>(value >> 16));
  PrintByte(static_cast<uint8_t>(value >> 8));
  PrintByte(static_cast<uint8_t>(value));
  dos::WriteChar('H');
}

void SetCursorPosition(uint8_t row, uint8_t column) { dos::SetCursor(row, column); }

// The text runs on in screen memory past column 79 into the next row; the
// new column is taken modulo 256. Screen offsets wrap within the 64 KB
// segment, so nothing is written outside it.
void WriteColouredText(const char* text, uint16_t maxLength, uint8_t attribute) {
  uint16_t length = 0;
  while (length < maxLength && text[length] != 0) ++length;
  if (length == 0) return;
  uint8_t row = 0;
  uint8_t column = 0;
  dos::GetCursor(&row, &column);
  uint16_t offset = static_cast<uint16_t>(row * 160 + column * 2);
  for (uint16_t i = 0; i < length; ++i) {
    dos::WriteScreenByte(offset, static_cast<uint8_t>(text[i]));
    dos::WriteScreenByte(static_cast<uint16_t>(offset + 1), attribute);
    offset = static_cast<uint16_t>(offset + 2);
  }
  dos::SetCursor(row, static_cast<uint8_t>(column + length));
}

void PrintIdentifyTrace(uint16_t address, uint16_t id) {
  if (!OptionSet(IdentifyOnly)) return;
  PrintNewLine();
  PrintWordBlank(address);
  PrintWordBlank(id);
}
