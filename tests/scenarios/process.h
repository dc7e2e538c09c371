// Runs host tools as child processes for the scenario runner and the tool
// tests: one alone, or several side by side with their traces streamed
// through pipes.
#ifndef PROMBURN_TESTS_SCENARIOS_PROCESS_H
#define PROMBURN_TESTS_SCENARIOS_PROCESS_H

#include <cstddef>
#include <string>
#include <vector>

namespace scenario {

struct ProcessResult {
  bool started = false;
  bool timedOut = false;   // killed by the wall-clock guard
  bool heldBack = false;   // ...while waiting for the sink to take its trace
  int status = -1;         // exit status when it exited
  int signal = 0;          // the signal that ended it, if one did
  std::string stdoutText;  // the first kCaptureLimit bytes
  std::string stderrText;
};

// What a child writes to stdout or stderr is kept up to this many bytes.
constexpr size_t kCaptureLimit = 1 << 20;

// The file name a child writes its trace to when it is streamed: the
// write end of a pipe that the child finds open as this descriptor.
extern const char kTracePipeName[];

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  bool tracePipe = false;  // open kTracePipeName for it
};

// Takes the streamed traces of the children that have one.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void data(size_t child, const char* bytes, size_t n) = 0;
  virtual void end(size_t child) = 0;
  // False while the sink cannot take more from this child yet; the child
  // then waits on its full pipe.
  virtual bool ready(size_t child) const = 0;
};

// Starts every child at once, stdin from /dev/null, stdout and stderr
// captured, traces to `sink`, and waits for all of them. A child still
// running after timeoutSeconds is killed and marked timedOut: a last-resort
// guard, since the tools bound their own runs.
std::vector<ProcessResult> RunTogether(const std::vector<ChildSpec>& children, TraceSink* sink,
                                       int timeoutSeconds);

// One child without a trace pipe.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         int timeoutSeconds);

}  // namespace scenario

#endif
