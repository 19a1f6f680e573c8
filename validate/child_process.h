// A child process whose standard output and error go to a file, waited for
// with a time limit; how it ended, crash or exit, in words. The child and
// everything it starts are contained: on Linux the child has its own
// process group, dies with its parent (and then takes its own children with
// it), and the parent is a subreaper, so orphans a module leaves come back to
// it; on Windows the child is in a job object that kills every process in it
// when the job's handle closes, however the parent ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/plugin_library.h"

namespace validate {

// A file of the validator's own that it cannot write (its work folder, a
// child's result or where file, a report): the validator's failure, never
// a check's; the message names the path and the system's reason.
class OwnWriteError : public engine::EngineError {
  public:
    using engine::EngineError::EngineError;
};

struct ChildEnd {
    bool crashed = false;        // a signal (POSIX) or an exception code (Windows)
    int exit_code = 0;           // when it exited
    std::string crash;           // "signal 11 (SIGSEGV)", "exception 0xC0000005 (access violation)"
    double peak_gib = 0.0;       // the most memory it held, as far as the system says
    bool out_of_memory = false;  // it came near its memory limit (half of it or more)
};

class ChildProcess {
  public:
    // Starts argv[0] with the arguments that follow, its output going to
    // `output_path` (with `in_memory`, on Linux, to a file in memory that
    // takes no room on disk), holding at most `memory_limit_gib` of memory
    // (0: no limit). Throws engine::EngineError when it cannot start,
    // OwnWriteError when it cannot make the output file.
    ChildProcess(const std::vector<std::string>& argv, const std::string& output_path,
                 double memory_limit_gib = 0.0, bool in_memory = false);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True once the child has ended; waits at most `seconds`.
    bool Wait(double seconds);
    // Kills the child and every process it started.
    void Kill();
    const ChildEnd& End() const { return m_end; }
    unsigned long Id() const;
    // Where the child's output is read: the path given, or the file in memory.
    const std::string& OutputPath() const { return m_output_path; }
    // How many bytes the child has printed so far.
    long long OutputSize() const;
    // Gives back the room of the output's bytes [from, to), which read as
    // zeros from then on (a hole punched on Linux; on Windows a range zeroed
    // in a sparse file, or under Wine the file cut and its end written back).
    void DropOutput(long long from, long long to);
    // Once the child has ended: the processes it started that still ran,
    // in words ("left 2 processes running: pid 41 sleep, ..."), all killed
    // now; empty when none.
    std::string LeftBehind();

  private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
    ChildEnd m_end;
    std::string m_output_path;
    bool m_ended = false;
};

// In the child: no crash dialog, no debugger, no core file; a crash ends the
// process at once and its parent sees it. On Linux the child also holds
// `memory_limit_gib` (0: none) and takes the processes a module started
// with it when its parent dies.
void PrepareChild(double memory_limit_gib = 0.0);

// The memory this process may hold, in GiB, as the system holds it to it
// (a child's limit); 0 when there is none.
double MemoryLimitGiB();

// The signal (or console event) that asked this program to stop while it
// ran children, or 0; the children are stopped already.
int StopRequested();

// Whether a process of this id runs on this machine.
bool ProcessRuns(unsigned long id);
unsigned long ThisProcessId();

// Where this process's standard output has reached in its file (the child's
// output is cut into checks by it); -1 when it is not a file.
long long OutputOffset();

// Where standard error has reached in its file, without flushing anything;
// -1 when it is not a file.
long long ErrorOffset();

// The program that is running, as a path another process can start.
std::string ThisProgram();

}  // namespace validate
