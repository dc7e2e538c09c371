// The three ends of a run. Each one exits the program; none returns.
#ifndef PROMBURN_BASE_RUN_END_H
#define PROMBURN_BASE_RUN_END_H

// Prints the pending message, closes the ROM file if one is open, removes
// the new file of a save that was not committed, frees a held image and
// exits with exitCode.
[[noreturn]] void FinishRun();
// The same without the message.
[[noreturn]] void CancelRun();
// Frees a held image and exits with exitCode at once, leaving any open file
// to the system.
[[noreturn]] void QuitRun();

#endif
