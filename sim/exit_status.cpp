/*
 * Holds one table of exit statuses with their meanings and turns it into the help text of the
 * tools. ExitStatusHelp walks the table in order, drops the emulator-only rows unless asked for
 * them, and has Wrapped fold each meaning into a hanging column. A new row therefore shows up in
 * the help without further code.
 */
#include "sim/exit_status.h"

namespace sim {

// Adjacent literals join with nothing between them, so each piece but the last must end in a
// blank.
const ExitStatusText kExitStatusTexts[] = {
    {kExitToolError, false,
     "an error of the tool: a bad option or profile, a state folder of "
     "another board"},
    {kExitRestarted, false,
     "the machine restarted instead of exiting (as /R does after a "
     "verified flash)"},
    {kExitForbiddenAccess, false,
     "a forbidden access: above 1 MB before flat mode, a buffer outside the program's data "
     "handed to the firmware or to DOS, or under promburn-dos a store into DOS's memory or the "
     "program's own code"},
    {kExitEndlessWait, false, "a wait that cannot end: no key given, hlt with interrupts off"},
    {kExitCycleBudget, false, "past the bus-cycle budget (--cycle-budget)"},
    {kExitInstructionBudget, true, "past the instruction budget"},
    {kExitCpuFault, true, "a CPU fault, with CS:IP"},
    {kExitPowerCut, false, "a power cut (--power-cut-after)"},
    {kExitDosEnded, false,
     "DOS ended the program: a Ctrl-C or a critical error's Abort, with "
     "no handler of the program's"},
};
// Counted here because the header declares the array without a bound, so sizeof cannot work
// elsewhere.
const int kExitStatusTextCount = sizeof kExitStatusTexts / sizeof kExitStatusTexts[0];

namespace {

// text in lines of at most width columns, each after indent blanks but the
// first, which follows what the line already holds.
std::string Wrapped(const std::string& text, size_t indent, size_t width) {
  std::string out;
  size_t column = indent;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the blank before the word. A word too long for any line still goes out whole, since
    // at column == indent neither branch runs.
    if (column > indent && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string ExitStatusHelp(bool emulator) {
  std::string help = "Exit status: 0 or 1, the program's exit code (0 after a verified flash);\n";
  for (const ExitStatusText& t : kExitStatusTexts) {
    if (t.emulatorOnly && !emulator) continue;
    const std::string number = std::to_string(t.status);
    // Two blanks and the number padded to 4 give the 6 columns passed as indent: "  2   ", "  10
    // ". A number over 4 digits would wrap the unsigned subtraction.
    help += "  " + number + std::string(4 - number.size(), ' ') + Wrapped(t.meaning, 6, 79) + "\n";
  }
  help += "Every status but 0 and 1 comes with a line on stderr that says what happened.";
  return help;
}

}  // namespace sim
