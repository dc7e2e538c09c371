// The run: the screen set-up, the command line, the commands that end the
// run early, the ROM file and the choice of the way of flashing.
#ifndef PROMBURN_RUN_RUN_SEQUENCE_H
#define PROMBURN_RUN_RUN_SEQUENCE_H

// One run of the program, from the screen set-up to one of the three ends.
[[noreturn]] void RunProgram();

#endif
