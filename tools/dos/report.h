// promburn-dos's own rows of --report (after the machine's): the guest
// instructions, and their split into the program's toggle-bit polls and the
// rest, its CPU cost per programmed byte.
//
// A poll is two reads of one flash address; the polls of one wait are a
// run of byte reads of one address with no other bus or port cycle between
// them. The instructions from the first read of one poll to the first read
// of the next in the same run are one poll's cost. The bus callbacks feed
// every cycle in (busCycle, portCycle: inline, as they run on each access
// when --report is given); rows() makes the report at the end.
//
// A new row: its label, JSON key and value in rows(), and its line in
// promburn-dos's --help (tools/promburn_dos.cpp) and in the README's table.
#ifndef PROMBURN_TOOLS_DOS_REPORT_H
#define PROMBURN_TOOLS_DOS_REPORT_H

#include <cstdint>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/device.h"

namespace promburn_dos {

class PollStats {
 public:
  // A cycle of the bus, with the instructions executed so far.
  void busCycle(uint32_t address, unsigned size, bool read, uint64_t executed) {
    if (!read || size != 1) {
      pollRun_ = false;
      return;
    }
    if (pollRun_ && address == pollAddress_) {
      ++runReads_;
    } else {
      pollRun_ = true;
      pollAddress_ = address;
      runReads_ = 1;
    }
    if (runReads_ % 2 == 0) {
      ++polls_;
    } else {
      if (runReads_ > 1) {
        pollCost_ += executed - pollMark_;
        ++pollCostSamples_;
      }
      pollMark_ = executed;
    }
  }
  // A port cycle ends a run of reads.
  void portCycle() { pollRun_ = false; }
  // Polls that promburn-dos made itself (tools/dos/poll_loop.h), after
  // their reads.
  void toolPolls(uint64_t polls) { toolPolls_ += polls; }
  // Bytes of the string moves that promburn-dos made itself
  // (tools/dos/string_move.h).
  void toolCopies(uint64_t bytes) { toolCopies_ += bytes; }
  // Byte programs of the JEDEC program loop that promburn-dos made itself
  // (tools/dos/poll_loop.h).
  void toolPrograms(uint64_t programs) { toolPrograms_ += programs; }

  // The rows, for a run of executed instructions on a board whose flash
  // part (null: none) counted its program commands.
  std::vector<sim::ReportRow> rows(uint64_t executed, const sim::FlashPart* flash) const;

 private:
  bool pollRun_ = false;      // the latest bus cycle was a byte read
  uint32_t pollAddress_ = 0;  // its address
  uint64_t runReads_ = 0;     // reads of the current run
  uint64_t polls_ = 0;        // completed pairs
  uint64_t pollMark_ = 0;     // executed at the latest poll's first read
  uint64_t pollCost_ = 0;     // instructions between first reads within runs
  uint64_t pollCostSamples_ = 0;
  uint64_t toolPolls_ = 0;  // of polls_
  uint64_t toolCopies_ = 0;
  uint64_t toolPrograms_ = 0;
};

}  // namespace promburn_dos

#endif
