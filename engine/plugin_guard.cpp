#include "engine/plugin_guard.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace engine::guard {

struct ExitArmed::Armed {
    bool armed = false;
    std::string program;
    std::function<void(const std::string&)> last_words;
};

namespace {

// Holds borrowed pointers only, so entering a scope copies no text and allocates nothing.
struct Scope {
    const char* library;
    const char* call;
    const char* module;
    int opcode;
};

// Deeper scopes than this (a host callback that loads another library) are
// counted but not kept.
constexpr int kDepth = 8;

// Per thread: the plug-in code this thread is in, and the heartbeat a parent
// process watches it by. Hosts run different instances on different threads
// at once, so nothing here may be shared between threads.
struct ThreadScopes {
    Scope scopes[kDepth];
    int depth;
    volatile std::uint32_t* beats;
    char* call;
    std::size_t call_size;
};
thread_local ThreadScopes t_thread{};

// Process-wide, set once by a front end that reads the scopes (Track). Until
// then scopes are not kept: a library host that never reads them (the LV2
// bridge, inside a DAW) touches no thread-local storage on its audio
// threads, where the C library would allocate a loaded library's
// thread-local block on first use.
std::atomic<bool> g_tracking{false};

// Process-wide: the library loaded last, for exit() from a thread of a
// module's own. Written under the lock (loading is control work); read
// without it only at exit, from a handler that may not block.
std::mutex g_last_loaded_lock;
char g_last_loaded[1024] = {};

// Process-wide, as exit() is: written by a front end's main thread only.
ExitArmed::Armed g_exit;

// strncat with a bound, usable in a signal handler.
void Append(char* text, std::size_t size, const char* more) {
    // The text must already be terminated, since appending starts at its end. What does not fit is
    // cut, with one byte kept for the terminator.
    std::size_t at = std::strlen(text);
    while (*more != '\0' && at + 1 < size) text[at++] = *more++;
    text[at] = '\0';
}

void AppendNumber(char* text, std::size_t size, int number) {
    char digits[16];
    int count = 0;
    // Negated as unsigned, because -INT_MIN does not fit in an int.
    unsigned value =
        number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    do {
        // Digits come out lowest first: -42 gives "24" here and "-42" once reversed below.
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 15);
    char reversed[18];
    int at = 0;
    if (number < 0) reversed[at++] = '-';
    while (count > 0) reversed[at++] = digits[--count];
    reversed[at] = '\0';
    Append(text, size, reversed);
}

// A known opcode replaces the call's text: 0 gives "MOD_OPEN". An unlisted one is added to it as a
// number, and -1 leaves the call's text alone.
void CallText(char* text, std::size_t size, const Scope& scope) {
    const char* name = scope.opcode >= 0 ? OpcodeName(scope.opcode) : nullptr;
    if (name != nullptr) {
        Append(text, size, name);
        return;
    }
    Append(text, size, scope.call);
    if (scope.opcode >= 0) {
        Append(text, size, " ");
        AppendNumber(text, size, scope.opcode);
    }
}

// Entering a call writes its name; leaving the outermost clears it.
void Beat(ThreadScopes& thread, const char* call, int opcode) {
    if (thread.beats == nullptr) return;
    if (thread.call != nullptr && (call != nullptr || thread.depth == 0)) {
        thread.call[0] = '\0';
        if (call != nullptr)
            CallText(thread.call, thread.call_size, Scope{nullptr, call, nullptr, opcode});
    }
    *thread.beats = *thread.beats + 1;
}

void OnExit() {
    if (!g_exit.armed) return;
    // Disarmed first, so a second pass through this handler returns at once.
    g_exit.armed = false;
    // exit() does not unwind the caller's stack, so the Inside objects of the running call still
    // stand and their records can be read here.
    std::string running = RunningText();
    // A thread of the module's own, or a handler it registered.
    if (running.empty() && g_last_loaded[0] != '\0')
        running = std::string("while ") + g_last_loaded + " was loaded";
    const std::string line = g_exit.program + ": a plug-in called exit()" +
                             (running.empty() ? std::string() : " " + running) +
                             "; a plug-in may not end the host's process";
    if (g_exit.last_words) {
        g_exit.last_words(line);
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    // Replaces whatever status the plug-in passed to exit() and skips the remaining handlers. It
    // does not flush stdio, hence the flushes above.
    _exit(1);
}

}  // namespace

const char* OpcodeName(int opcode) {
    switch (opcode) {
        case 0:
            return "MOD_OPEN";
        case 1:
            return "MOD_CLOSE";
        case 2:
            return "MOD_SET_SAMPLE_RATE";
        case 3:
            return "MOD_SET_BLOCK_SIZE";
        case 6:
            return "MOD_GET_PIN_PROPERTIES";
        case 8:
            return "MOD_RESET";
        case 12:
            return "MOD_NOTIFY";
        case 13:
            return "MOD_DESCRIBE_PROCESS_FUNCTION";
        default:
            return nullptr;
    }
}

void Track() { g_tracking.store(true, std::memory_order_relaxed); }

Inside::Inside(const char* library, const char* call, const char* module, int opcode) noexcept
    : m_kept(g_tracking.load(std::memory_order_relaxed)) {
    if (!m_kept) return;
    ThreadScopes& thread = t_thread;
    if (thread.depth < kDepth) thread.scopes[thread.depth] = Scope{library, call, module, opcode};
    ++thread.depth;
    Beat(thread, call, opcode);
}

Inside::~Inside() {
    if (!m_kept) return;
    ThreadScopes& thread = t_thread;
    --thread.depth;
    Beat(thread, nullptr, -1);
}

void NoteLoaded(const std::string& library) {
    if (!g_tracking.load(std::memory_order_relaxed)) return;
    const std::lock_guard<std::mutex> lock(g_last_loaded_lock);
    const std::size_t length = std::min(library.size(), sizeof g_last_loaded - 1);
    std::memcpy(g_last_loaded, library.data(), length);
    g_last_loaded[length] = '\0';
}

void RunningText(char* text, std::size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    const ThreadScopes& thread = t_thread;
    const int depth = thread.depth;
    if (depth <= 0) return;
    const Scope& scope = thread.scopes[(depth < kDepth ? depth : kDepth) - 1];
    if (scope.module == nullptr && std::strcmp(scope.call, "loading") == 0) {
        Append(text, size, "while loading ");
        Append(text, size, scope.library);
        return;
    }
    Append(text, size, "in ");
    Append(text, size, scope.library);
    Append(text, size, " (");
    if (scope.module != nullptr && std::strcmp(scope.module, scope.library) != 0) {
        Append(text, size, "module \"");
        Append(text, size, scope.module);
        Append(text, size, "\", ");
    }
    CallText(text, size, scope);
    Append(text, size, ")");
}

std::string RunningText() {
    char text[2048];
    RunningText(text, sizeof text);
    return text;
}

void Mirror(volatile std::uint32_t* beats, char* call, std::size_t call_size) {
    Track();
    ThreadScopes& thread = t_thread;
    thread.beats = beats;
    thread.call = call;
    thread.call_size = call_size;
}

ExitArmed::ExitArmed(std::string program, std::function<void(const std::string&)> last_words)
    : m_before(std::make_unique<Armed>(std::move(g_exit))) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&OnExit); });
    Track();
    g_exit = Armed{true, std::move(program), std::move(last_words)};
}

// Puts back the outer state, or the unarmed one, so these objects must be destroyed in reverse
// order of construction.
ExitArmed::~ExitArmed() { g_exit = std::move(*m_before); }

}  // namespace engine::guard
