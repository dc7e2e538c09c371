// promburn-dos's rows of --report (see report.h).
#include "tools/dos/report.h"

#include <cstdio>

#include "tools/common/tool_run.h"

namespace promburn_dos {

// Turns the counters gathered during a run into report rows, in a fixed order, without changing
// them. The rows on toggle polls need at least one cost sample, and the row per programmed byte
// needs a flash part that has counted a program command; the other rows are there even at 0.
std::vector<sim::ReportRow> PollStats::rows(uint64_t executed, const sim::FlashPart* flash) const {
  std::vector<sim::ReportRow> rows;
  rows.push_back({"guest instructions", "guestInstructions", executed, tools::Number(executed)});
  char text[64];
  double perPoll = 0;
  // A sample needs a third read in one run, so lone pairs give none; perPoll then stays 0 and
  // nothing is taken off below.
  if (pollCostSamples_ != 0) {
    perPoll = static_cast<double>(pollCost_) / static_cast<double>(pollCostSamples_);
    rows.push_back({"toggle polls", "togglePolls", polls_, tools::Number(polls_)});
    std::snprintf(text, sizeof text, "%.1f", perPoll);
    rows.push_back({"instructions per poll", "instructionsPerPoll", perPoll, text});
  }
  rows.push_back({"polls the tool made", "toolPolls", toolPolls_, tools::Number(toolPolls_)});
  rows.push_back({"bytes the tool copied", "toolCopies", toolCopies_, tools::Number(toolCopies_)});
  rows.push_back(
      {"programs by the tool", "toolPrograms", toolPrograms_, tools::Number(toolPrograms_)});
  // Programmed bytes: the flash part's program commands (one byte each, but
  // one page each on the page-write parts).
  uint64_t programmed = flash != nullptr ? flash->programCommands() : 0;
  if (programmed != 0) {
    // The average stands in for polls without a sample too. With 1000 instructions, 50 polls at
    // 6.0 and 100 programs: (1000 - 300) / 100 = 7.0.
    double outside = static_cast<double>(executed) - perPoll * static_cast<double>(polls_);
    double perByte = outside / static_cast<double>(programmed);
    std::snprintf(text, sizeof text, "%.1f (outside the polls)", perByte);
    rows.push_back({"instructions per byte", "instructionsPerByte", perByte, text});
  }
  return rows;
}

}  // namespace promburn_dos
