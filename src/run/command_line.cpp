// The command line parser.
#include "run/command_line.h"

#include "base/fixed_table.h"
#include "base/run_state.h"

namespace {

const uint8_t kCr = 0x0D;
const uint8_t kBlank = 0x20;

struct CommandRow {
  uint8_t letter;
  uint16_t mask;
};

const uint8_t kEndLetter = 0xFF;

// Letters in lookup order; the row with letter FFh ends the table.
constexpr CommandRow kCommandTable[] = {
    {'B', ProgramBootBlock}, {'N', ProgramNvram}, {'L', ListSupport},   {'?', ShowHelp},
    {'S', SaveRom},          {'K', CheckBiosId},  {'O', ForceDirect},   {'G', EraseGpnv},
    {'C', CmosOption},       {'A', 0x0000},       {'R', ForceReboot},   {'I', IdentifyOnly},
    {'M', MacCode},          {'W', ProgramEc},    {kEndLetter, 0x0000},
};

static_assert(EndsWithItsOnlyEndRow(kCommandTable,
                                    [](const CommandRow& row) { return row.letter == kEndLetter; }),
              "the command table must end with its only letter FFh row");
static_assert(KeysDiffer(kCommandTable, [](const CommandRow& row) { return row.letter; }),
              "a letter in two command rows would leave the second one unreachable");
// Letters are looked up after UpperCaseChar, which never returns 61h to FEh.
// A mask is one command bit (the A command sets none), never the error bit,
// and no two commands share one.
static_assert(EveryRow(kCommandTable,
                       [](const CommandRow& row) {
                         return row.letter == kEndLetter ||
                                (row.letter <= 0x60 && (row.mask & (row.mask - 1)) == 0 &&
                                 row.mask != ParameterError);
                       }),
              "every command is an upper-case letter or sign with at most one command bit");
constexpr bool CommandBitsApart() {
  uint16_t seen = 0;
  for (const CommandRow& row : kCommandTable) {
    if ((row.mask & seen) != 0) return false;
    seen = static_cast<uint16_t>(seen | row.mask);
  }
  return true;
}
static_assert(CommandBitsApart(), "two commands share a command bit");

// The tail being parsed. Everything from the CR on reads as CR, so no
// position past the tail is ever touched.
struct Tail {
  uint8_t length;
  const uint8_t* chars;

  uint8_t At(uint16_t i) const { return i < length ? chars[i] : kCr; }
  // "The tail's last character or beyond it."
  bool AtOrPastLast(uint16_t i) const { return i + 1 >= length; }
};

void SetError() { g_run.optionFlags |= ParameterError; }

const CommandRow* FindCommand(uint8_t letter) {
  for (const CommandRow* row = kCommandTable; row->letter != kEndLetter; ++row) {
    if (row->letter == letter) return row;
  }
  return nullptr;
}

bool EndsMacArgument(uint8_t ch) { return ch == kBlank || ch == 0x00 || ch == kCr; }

// Reads the MAC code argument that starts at position start. Returns the
// number of characters before its terminator, or -1 when the argument is
// longer than pendingMacCode can hold.
int ReadMacArgument(const Tail& tail, uint16_t start) {
  uint16_t count = 0;
  uint8_t stored = 0;
  for (;;) {
    uint8_t first = tail.At(start + count);
    if (EndsMacArgument(first)) break;
    if (count >= kMaxMacCodeChars) {
      g_run.pendingMacCode[3] = static_cast<uint8_t>(4 + stored);
      return -1;
    }
    ++count;
    uint8_t second = tail.At(start + count);
    if (EndsMacArgument(second)) break;
    ++count;
    g_run.pendingMacCode[4 + stored] = HexPairToByte(first, second);
    ++stored;
  }
  g_run.pendingMacCode[3] = static_cast<uint8_t>(4 + count / 2);
  return count;
}

// Parses the commands from the '/' at position q to the end of the tail.
void ParseCommands(const Tail& tail, uint16_t q) {
  for (;;) {
    bool negate = false;
    uint16_t r = q + 1;
    if (tail.At(r) == '-') {
      negate = true;
      r = q + 2;
      if (tail.At(r) == 's' || tail.At(r) == 'S') {
        SetError();  // S cannot be negated
        return;
      }
    }
    uint8_t letter = UpperCaseChar(tail.At(r));
    if (letter == 'L' || letter == 'I' || letter == 'M') {
      g_run.optionFlags &= static_cast<uint16_t>(~ParameterError);
    }
    const CommandRow* row = FindCommand(letter);
    if (row == nullptr) {
      SetError();
      return;
    }
    if (negate) {
      g_run.optionFlags &= static_cast<uint16_t>(~row->mask);
    } else {
      g_run.optionFlags |= row->mask;
      if (letter == 'M') {
        int count = ReadMacArgument(tail, r + 1);
        if (count <= 0 || (count & 1) != 0) {
          SetError();
          return;
        }
        r = static_cast<uint16_t>(r + count);
      }
    }
    // The character after the command is its separator and is not looked at.
    if (tail.AtOrPastLast(r + 1)) return;
    q = r + 2;
    if (tail.At(q) != '/') {
      SetError();
      return;
    }
  }
}

}  // namespace

uint8_t UpperCaseChar(uint8_t ch) { return ch > 0x60 ? static_cast<uint8_t>(ch - 0x20) : ch; }

uint8_t HexPairToByte(uint8_t high, uint8_t low) {
  uint8_t h = static_cast<uint8_t>(UpperCaseChar(high) - 0x30);
  if (h > 9) h = static_cast<uint8_t>(h - 7);
  uint8_t l = static_cast<uint8_t>(UpperCaseChar(low) - 0x30);
  if (l > 9) l = static_cast<uint8_t>(l - 7);
  return static_cast<uint8_t>(static_cast<uint8_t>(h << 4) + l);
}

void ParseCommandLine(uint8_t length, const uint8_t* tail, uint8_t oemNumber) {
  g_run.optionFlags &= kInitialOptionFlags;
  g_run.romFileName[0] = 0;

  if (length > kMaxCommandTailChars) length = kMaxCommandTailChars;
  Tail t{length, tail};
  if (length < 2) {
    SetError();
    return;
  }

  // The file name. A '/' ends it with the error still set: a command line
  // without a name is accepted only once an L, I or M command clears it.
  SetError();
  uint16_t i = oemNumber == 0xFF ? 1 : 0;
  uint8_t nameLength = 0;
  for (;; ++i) {
    uint8_t ch = t.At(i);
    if (ch == kBlank || ch == kCr) break;
    if (ch == '/') {
      g_run.romFileName[nameLength] = 0;
      ParseCommands(t, i);
      return;
    }
    if (nameLength >= kMaxRomFileNameChars) {
      g_run.romFileName[nameLength] = 0;
      return;  // too long for romFileName: the error stays set
    }
    g_run.romFileName[nameLength++] = static_cast<char>(ch);
  }
  g_run.romFileName[nameLength] = 0;
  g_run.optionFlags &= static_cast<uint16_t>(~ParameterError);

  if (t.AtOrPastLast(i)) return;
  if (t.At(i + 1) != '/') {
    SetError();
    return;
  }
  ParseCommands(t, i + 1);
}
