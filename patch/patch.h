// A patch as the user wrote it: modules and the plug-ins they load, values and
// automation for their inputs, connections, and the outputs written to a file.
// Every item keeps the line it came from, so each mistake can be named as
// "FILE:LINE: message". The TOML shape is documented in docs/patches.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plugin_library.h"

namespace patch {

// A pin value as written. Whether a string is a choice or a file name, and
// whether a number is allowed at all, depends on the pin's data type, which is
// known only once the plug-in is loaded.
struct Value {
    enum class Kind { Number, Text, Flag };
    Kind kind = Kind::Number;
    double number = 0.0;  // volts for an audio input
    std::string text;     // a choice name or a file name
    bool flag = false;
};

// "a number", "a string", "true or false": for messages.
const char* KindName(Value::Kind kind);

enum class Shape {
    Step,  // the value jumps at the breakpoint's time
    Ramp,  // the value moves in a straight line from the previous breakpoint
};

struct Breakpoint {
    double seconds = 0.0;
    Value value;
    Shape shape = Shape::Step;
    int line = 0;
};

struct PinSetting {
    std::string pin;
    int line = 0;
    // A plain value is one step at 0 s; `timed` tells breakpoints apart.
    bool timed = false;
    std::vector<Breakpoint> points;
};

struct PatchModule {
    std::string name;
    int line = 0;
    std::string plugin;  // a bare name or a path (relative to the patch)
    int plugin_line = 0;
    std::vector<PinSetting> pins;
};

// "module.pin", split at the first dot (pin names hold blanks, colons, dots).
struct PinRef {
    std::string module;
    std::string pin;
    std::string Text() const { return module + "." + pin; }
};

struct Connection {
    PinRef from;  // an output
    PinRef to;    // an input
    int line = 0;
};

// A channel of a sound file feeding an audio input, sample for sample (the
// file's samples are the host's: 1.0 is 10 V).
struct InputSpec {
    std::string file;  // as written, relative to the patch
    int channel = 1;   // 1-based channel of the file
    PinRef pin;
    int line = 0;
};

struct OutputSpec {
    PinRef pin;
    int channel = 0;    // 1-based channel of the file
    double gain = 1.0;  // multiplies the host's samples (1.0 = 10 V)
    int line = 0;       // of the entry
    int pin_line = 0;   // of its pin
};

struct Patch {
    std::string file;       // as the user named it; begins every message
    std::string directory;  // relative file names are taken from here
    double sample_rate = 44100.0;
    int block_size = 1024;
    double duration_seconds = 0.0;
    std::vector<PatchModule> modules;  // in the order they stand in the file
    std::vector<Connection> connections;
    std::vector<InputSpec> inputs;
    std::vector<OutputSpec> outputs;

    const PatchModule* FindModule(const std::string& name) const;
    // Frames in the output file: the duration at the sample rate.
    std::uint64_t TotalFrames() const;
    // The sample clock of a time in seconds.
    std::uint32_t Clock(double seconds) const;
};

// Every mistake found in a patch, one line each, in the order of their lines.
class PatchError : public engine::EngineError {
  public:
    explicit PatchError(std::vector<std::string> lines);
    const std::vector<std::string>& Lines() const { return m_lines; }

  private:
    std::vector<std::string> m_lines;
};

// A pin or module name as messages show it: in double quotes.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Collects mistakes with their lines and throws them together; keeps the
// warnings, which stop nothing.
class Problems {
  public:
    explicit Problems(std::string file) : m_file(std::move(file)) {}
    const std::string& File() const { return m_file; }
    void Add(int line, const std::string& message);
    void Warn(int line, const std::string& message);
    // Lines below 1 stand for places outside the file (a --set option):
    // messages at such a line begin with `origin` instead of "FILE:LINE".
    void NameOrigin(int line, const std::string& origin);
    bool Empty() const { return m_items.empty(); }
    // Throws a PatchError holding every mistake added, sorted by line.
    void ThrowIfAny() const;
    // "FILE:LINE: warning: message", sorted by line.
    std::vector<std::string> Warnings() const;

  private:
    std::string Where(int line) const;
    std::string m_file;
    std::vector<std::pair<int, std::string>> m_items;
    std::vector<std::pair<int, std::string>> m_warnings;
    std::vector<std::pair<int, std::string>> m_origins;
};

// An input's value given outside the patch: "module.pin=VALUE", VALUE
// written as in a patch (a bare word that is no TOML value is a string). It
// replaces what the patch sets on that pin and is checked as the patch's own
// values are; `origin` names it in messages.
struct Override {
    std::string assignment;
    std::string origin;
};

// Splits "module.pin=VALUE"; false when it is not of that shape.
bool SplitAssignment(const std::string& assignment, PinRef& pin, std::string& value);

// Reads the patch and checks its shape (not yet its pins: that needs the
// plug-ins), recording every mistake and keeping what it could read. `file`
// names the text in messages; `directory` is where its relative file names
// are looked up.
Patch ReadPatch(std::string_view text, const std::string& file, const std::string& directory,
                Problems& problems, const std::vector<Override>& overrides = {});
// The same from a file, relative names taken from the file's folder.
Patch ReadPatchFile(const std::string& path, Problems& problems,
                    const std::vector<Override>& overrides = {});
// ReadPatch that throws PatchError on any mistake.
Patch ParsePatch(std::string_view text, const std::string& file, const std::string& directory);

}  // namespace patch
