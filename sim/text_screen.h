// The 80x25 colour text page at B8000h in low memory and the video BIOS
// cursor. Cell (row, column) is at byte row * 160 + column * 2: character,
// then attribute.
#ifndef PROMBURN_SIM_TEXT_SCREEN_H
#define PROMBURN_SIM_TEXT_SCREEN_H

#include <cstdint>
#include <string>

namespace sim {

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr uint32_t kBase = 0xB8000;

  // page points at the 4000 bytes of the page (inside the machine's memory).
  explicit TextScreen(uint8_t* page) : page_(page) {}

  // int 10h AX=0003h: blanks (20h, attribute 07h), cursor to 0,0.
  void setMode3();
  void setCursor(uint8_t row, uint8_t column);
  uint8_t cursorRow() const { return row_; }
  uint8_t cursorColumn() const { return column_; }

  // BIOS teletype output: CR to column 0, LF down one row, BS back one
  // column, BEL ignored; other bytes are written at the cursor (attribute
  // kept); wrap after column 79, scroll up after row 24.
  void teletype(uint8_t ch);

  uint8_t charAt(int row, int column) const { return page_[row * 160 + column * 2]; }
  uint8_t attributeAt(int row, int column) const { return page_[row * 160 + column * 2 + 1]; }
  // One row's characters, trailing blanks kept, as raw code page 437 bytes.
  std::string rowBytes(int row) const;

  // The page as UTF-8 text with code page 437 mapped: 25 lines, each ended
  // by LF, trailing blanks of each line trimmed.
  std::string render() const;

 private:
  void lineFeed();
  uint8_t* page_;
  uint8_t row_ = 0;
  uint8_t column_ = 0;
};

// The Unicode character that code page 437 shows for a byte (00h shows as a
// blank and maps to U+0020).
char32_t Cp437ToUnicode(uint8_t byte);
// Appends the UTF-8 encoding of a Unicode character.
void AppendUtf8(std::string& out, char32_t c);
// A byte string in code page 437 as UTF-8.
std::string Cp437ToUtf8(const std::string& bytes);

}  // namespace sim

#endif
