#include "tests/scenarios/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace scenario {

const char kTracePipeName[] = "/dev/fd/3";

namespace {

constexpr int kTraceFd = 3;

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // Close-on-exec, so that no other child keeps a write end open and
    // the reader still sees the end of the stream.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

struct Running {
  pid_t pid = -1;
  int out = -1, err = -1, trace = -1;
  bool reaped = false;
};

pid_t Spawn(const ChildSpec& spec, Running* r) {
  Pipe out, err, trace;
  if (!out.open() || !err.open() || (spec.tracePipe && !trace.open())) return -1;
  std::vector<char*> args;
  for (const std::string& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(spec.cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out.write, 1);
    dup2(err.write, 2);
    if (spec.tracePipe) {
      if (trace.write == kTraceFd)
        fcntl(kTraceFd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
      else
        dup2(trace.write, kTraceFd);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  CloseFd(&out.write);
  CloseFd(&err.write);
  CloseFd(&trace.write);
  if (pid < 0) {
    CloseFd(&out.read);
    CloseFd(&err.read);
    CloseFd(&trace.read);
    return -1;
  }
  r->pid = pid;
  r->out = out.read;
  r->err = err.read;
  r->trace = trace.read;
  // A larger pipe lets a tool write on while the runner compares, with
  // fewer switches between the two (the kernel may refuse; that is fine).
  if (r->trace >= 0) fcntl(r->trace, F_SETPIPE_SZ, 1 << 20);
  return pid;
}

void Capture(std::string* text, const char* bytes, size_t n) {
  if (text->size() < kCaptureLimit) text->append(bytes, std::min(n, kCaptureLimit - text->size()));
}

void Reap(Running& r, ProcessResult& result, bool block) {
  if (r.reaped || r.pid < 0) return;
  int wstatus = 0;
  pid_t done = waitpid(r.pid, &wstatus, block ? 0 : WNOHANG);
  if (done != r.pid) return;
  r.reaped = true;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
}

}  // namespace

std::vector<ProcessResult> RunTogether(const std::vector<ChildSpec>& children, TraceSink* sink,
                                       int timeoutSeconds) {
  std::vector<ProcessResult> results(children.size());
  std::vector<Running> running(children.size());
  for (size_t i = 0; i < children.size(); ++i)
    results[i].started = Spawn(children[i], &running[i]) > 0;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  std::vector<char> buffer(1 << 18);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, int*>> owners;  // child and which of its descriptors
    for (size_t i = 0; i < running.size(); ++i) {
      Running& r = running[i];
      for (int* fd : {&r.out, &r.err, &r.trace}) {
        if (*fd < 0) continue;
        if (fd == &r.trace && sink && !sink->ready(i)) continue;
        fds.push_back({*fd, POLLIN, 0});
        owners.push_back({i, fd});
      }
    }
    bool open = false;
    for (const Running& r : running) open = open || r.out >= 0 || r.err >= 0 || r.trace >= 0;
    bool alive = false;
    for (size_t i = 0; i < running.size(); ++i) {
      Reap(running[i], results[i], false);
      alive = alive || (running[i].pid > 0 && !running[i].reaped);
    }
    if (!open && !alive) break;

    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) {
      for (size_t i = 0; i < running.size(); ++i) {
        Running& r = running[i];
        if (r.pid > 0 && !r.reaped) {
          kill(r.pid, SIGKILL);
          results[i].timedOut = true;
          results[i].heldBack = r.trace >= 0 && sink && !sink->ready(i);
          Reap(r, results[i], true);
        }
        for (int* fd : {&r.out, &r.err, &r.trace}) CloseFd(fd);
      }
      break;
    }
    if (fds.empty()) {
      // Every stream has ended; the children are on their way out.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const int wait = static_cast<int>(std::min<long long>(
        1000, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
    int ready = poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) break;
    for (size_t k = 0; k < fds.size() && ready > 0; ++k) {
      if (fds[k].revents == 0) continue;
      const size_t i = owners[k].first;
      int* fd = owners[k].second;
      ssize_t n = read(*fd, buffer.data(), buffer.size());
      if (n > 0) {
        Running& r = running[i];
        if (fd == &r.out) Capture(&results[i].stdoutText, buffer.data(), static_cast<size_t>(n));
        if (fd == &r.err) Capture(&results[i].stderrText, buffer.data(), static_cast<size_t>(n));
        if (fd == &r.trace && sink) sink->data(i, buffer.data(), static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (fd == &running[i].trace && sink) sink->end(i);
      CloseFd(fd);
    }
  }
  for (size_t i = 0; i < running.size(); ++i) Reap(running[i], results[i], true);
  return results;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         int timeoutSeconds) {
  return RunTogether({{argv, cwd, false}}, nullptr, timeoutSeconds)[0];
}

}  // namespace scenario
