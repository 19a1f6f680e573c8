// What plug-in code this process is running, so that a library which ends
// the process or crashes is named: the library, the module and the call.
//
// Every front end that loads a library keeps an ExitArmed alive while it
// works: a plug-in that calls exit() then makes the program print one line
// naming it and end with status 1, never 0. _exit, _Exit, quick_exit and, on
// Windows, ExitProcess and TerminateProcess end the process without running
// any handler; nothing in the process can catch those, only a parent (the
// validator's child processes).
//
// The scopes are plain stores into fixed records of the calling thread, so
// they cost nothing in a process call, can be read from a fatal-signal
// handler on the thread that crashed, and let any number of threads run
// module code at once. They are kept once a front end asks (Track, or
// ExitArmed, or Mirror); until then a scope costs one load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine::guard {

// [any call] While one lives, plug-in code is running: `library` is its path, `call`
// what the host asked ("loading", "makeModule", "process call", ...),
// `module` the instance's label or null, `opcode` a dispatcher opcode or -1.
// The texts must outlive the scope.
class Inside {
  public:
    Inside(const char* library, const char* call, const char* module = nullptr,
           int opcode = -1) noexcept;
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

  private:
    bool m_kept;  // scopes were kept when this one began
};

// [control] From now on every thread's scopes are kept, for the crash and exit lines
// and the heartbeat. A front end that reads them calls it (ExitArmed and
// Mirror do); a library hosted by another program leaves it off.
void Track();

// [control] Notes a library loaded, named when exit() or a crash comes from no scope
// (a thread of the module's own).
void NoteLoaded(const std::string& library);

// [any call] The calling thread's innermost scope, as `in /path/lib.so (module "m", process call)`
// or `while loading /path/lib.so`; empty outside any scope (the exit() line then names the last
// library loaded). Writes at most size - 1 characters and a terminating zero; safe in a signal
// handler. The second form allocates: [control].
void RunningText(char* text, std::size_t size);
// "MOD_OPEN" and the other dispatcher opcodes a host sends; null for others.
const char* OpcodeName(int opcode);
std::string RunningText();

// [control] A counter that every scope's start and end on the calling thread
// increment, and the name of the call being run ("MOD_OPEN", "process call";
// empty outside plug-in code), for a parent process that watches this one
// for a hang. Null to stop.
void Mirror(volatile std::uint32_t* beats, char* call, std::size_t call_size);

// [control] From construction to destruction, an exit() made by anyone ends the
// process with status 1 after one line on stderr,
//   PROGRAM: a plug-in called exit() in LIBRARY (...); a plug-in may not ...
// or, when `last_words` is given, after calling it with that line instead
// (the validator writes its report). The program's own code never calls
// exit() while one lives.
class ExitArmed {
  public:
    explicit ExitArmed(std::string program,
                       std::function<void(const std::string& line)> last_words = {});
    ~ExitArmed();
    ExitArmed(const ExitArmed&) = delete;
    ExitArmed& operator=(const ExitArmed&) = delete;

    struct Armed;

  private:
    std::unique_ptr<Armed> m_before;  // restored at the end: these nest
};

}  // namespace engine::guard
