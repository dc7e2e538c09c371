#include "sim/text_screen.h"

namespace sim {

namespace {

// Code page 437 glyphs of 00h-1Fh and 7Fh-FFh; 20h-7Eh are ASCII.
const char32_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                           0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                           0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                           0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

const char32_t kHigh[129] = {0x2302,                                                          // 7Fh
                             0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
                             0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
                             0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
                             0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
                             0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
                             0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
                             0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
                             0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
                             0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
                             0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
                             0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
                             0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
                             0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
                             0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
                             0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
                             0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  return kHigh[byte - 0x7F];
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Cp437ToUtf8(const std::string& bytes) {
  std::string out;
  for (char c : bytes) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

void TextScreen::setMode3() {
  for (int i = 0; i < kRows * kColumns; ++i) {
    page_[i * 2] = 0x20;
    page_[i * 2 + 1] = 0x07;
  }
  row_ = 0;
  column_ = 0;
}

void TextScreen::setCursor(uint8_t row, uint8_t column) {
  // The BIOS stores any position; teletype output clamps what it cannot show.
  row_ = row;
  column_ = column;
}

void TextScreen::lineFeed() {
  if (row_ + 1 < kRows) {
    ++row_;
    return;
  }
  row_ = kRows - 1;
  for (int i = 0; i < (kRows - 1) * kColumns * 2; ++i) page_[i] = page_[i + kColumns * 2];
  for (int c = 0; c < kColumns; ++c) {
    page_[(kRows - 1) * 160 + c * 2] = 0x20;
    page_[(kRows - 1) * 160 + c * 2 + 1] = 0x07;
  }
}

void TextScreen::teletype(uint8_t ch) {
  if (row_ >= kRows) row_ = kRows - 1;
  if (column_ >= kColumns) column_ = kColumns - 1;
  switch (ch) {
    case 0x0D:
      column_ = 0;
      return;
    case 0x0A:
      lineFeed();
      return;
    case 0x08:
      if (column_ > 0) --column_;
      return;
    case 0x07:
      return;
    default:
      break;
  }
  page_[row_ * 160 + column_ * 2] = ch;
  if (++column_ >= kColumns) {
    column_ = 0;
    lineFeed();
  }
}

std::string TextScreen::rowBytes(int row) const {
  std::string s;
  for (int c = 0; c < kColumns; ++c) s += static_cast<char>(charAt(row, c));
  return s;
}

std::string TextScreen::render() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    int end = kColumns;
    while (end > 0 && (charAt(r, end - 1) == 0x20 || charAt(r, end - 1) == 0x00)) --end;
    for (int c = 0; c < end; ++c) AppendUtf8(out, Cp437ToUnicode(charAt(r, c)));
    out += '\n';
  }
  return out;
}

}  // namespace sim
