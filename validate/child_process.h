// A child process whose standard output and error go to a file, waited for
// with a time limit; how it ended, crash or exit, in words.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace validate {

struct ChildEnd {
    bool crashed = false;  // a signal (POSIX) or an exception code (Windows)
    int exit_code = 0;     // when it exited
    std::string crash;     // "signal 11 (SIGSEGV)", "exception 0xC0000005 (access violation)"
};

class ChildProcess {
  public:
    // Starts argv[0] with the arguments that follow. Throws engine::HostError
    // when it cannot start.
    ChildProcess(const std::vector<std::string>& argv, const std::string& output_path);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True once the child has ended; waits at most `seconds`.
    bool Wait(double seconds);
    void Kill();
    const ChildEnd& End() const { return m_end; }

  private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
    ChildEnd m_end;
    bool m_ended = false;
};

// In the child: no crash dialog, no debugger, no core file; a crash ends the
// process at once and its parent sees it.
void PrepareChild();

// Where this process's standard output has reached in its file (the child's
// output is cut into checks by it); -1 when it is not a file.
long long OutputOffset();

// The program that is running, as a path another process can start.
std::string ThisProgram();

}  // namespace validate
