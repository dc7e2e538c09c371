// Runs a host tool as a child process for the scenario runner.
#ifndef PROMBURN_TESTS_SCENARIOS_PROCESS_H
#define PROMBURN_TESTS_SCENARIOS_PROCESS_H

#include <string>
#include <vector>

namespace scenario {

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  int status = -1;       // exit status when it exited
  int signal = 0;        // the signal that ended it, if one did
  std::string stdoutText;
  std::string stderrText;
};

// Runs argv[0] with argv in folder `cwd`, stdin from /dev/null, stdout and
// stderr captured; kills it after timeoutSeconds.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd, int timeoutSeconds);

}  // namespace scenario

#endif
