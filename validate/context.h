// What every check gets: the options, the library, the pin table as the
// module describes it, test files for file pins, and its result to fill.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/instance.h"
#include "engine/pin_table.h"
#include "engine/plugin_library.h"
#include "se_constants.h"
#include "se_records.h"
#include "validate/validate.h"

namespace validate {

// One description as MOD_GET_PIN_PROPERTIES answered it: read by the host
// core, as it reads it for every host.
using Description = engine::PinDescription;

struct PinTable {
    std::vector<Description> descriptions;
    bool ended = true;  // enumeration answered 0 within the limit
    bool sdk2 = true;   // record magic of the se_sdk2 generation
};

// Where a file pin's test files live; removed when the run ends.
struct Fixtures {
    std::string directory;
    std::string stereo_wave;   // 16-bit PCM, two channels
    std::string mono_wave;     // 16-bit PCM, one channel, another rate
    std::string short_wave;    // a handful of frames
    std::string missing_file;  // a path that does not exist
    std::string other_file;    // for file pins of other extensions
};

// Findings of the processing matrix, shared by the checks that judge it.
struct MatrixFindings;
struct WhereRecord;

class Context {
  public:
    Context(const Options& options, std::shared_ptr<engine::PluginLibrary> library,
            const Fixtures& fixtures);
    ~Context();

    const Options& options;
    std::shared_ptr<engine::PluginLibrary> library;
    const Fixtures& fixtures;

    int Strictness() const { return options.strictness; }
    // A seed that depends on the run's seed and on `salt` only, so each check
    // sees the same inputs whichever other checks run.
    std::uint64_t Seed(const std::string& salt) const;

    // The module's own descriptions, read once through an instance whose host
    // answers 0 to everything.
    const PinTable& Table();

    // The result being filled. Failures beyond the first few are counted.
    void Begin(CheckResult* result) { m_result = result; }
    void Fail(const std::string& message);
    void Fail(Failure failure);
    void Note(const std::string& message);
    // Bytes the module wrote to stderr inside process calls during the check.
    long long stderr_in_calls = 0;
    // In a child with --save-failures: each plan is written here as it
    // starts, so a crash or a hang in it can be replayed.
    std::string plan_file;
    // The rule does not apply to this plug-in.
    void Skip(const std::string& reason);
    // Failures found but not listed.
    void CountMore(int count);
    bool Failed() const { return m_result != nullptr && !m_result->passed; }

    MatrixFindings& Matrix();

    // Where the run is, kept where a parent process can read it after a
    // crash; never null.
    WhereRecord& Where() { return *m_where; }
    void SetWhere(WhereRecord* where);

  private:
    std::unique_ptr<WhereRecord> m_own_where;
    WhereRecord* m_where;
    CheckResult* m_result = nullptr;
    std::unique_ptr<PinTable> m_table;
    std::unique_ptr<MatrixFindings> m_matrix;
    std::unique_ptr<std::vector<engine::PinInfo>> m_host_pins;  // for patches of failing plans
};

using CheckFunction = void (*)(Context& context);

// Formats a float so that its bits can be told apart (hexadecimal for
// subnormals, infinities and NaN are named).
std::string SampleText(float sample);
// An input's value in volts ("3.5 V"), as plans describe it.
std::string VoltsText(float sample);
// An output's sample in volts with every digit that tells two samples apart
// ("-6.99999988 V"); subnormals, infinities and NaN as SampleText.
std::string OutputText(float sample);
// A choice input's item by name ("Invert"), "off"/"on" for a bool pin,
// and "item N" only for a number the pin's list lacks.
std::string ChoiceText(const engine::PinInfo& pin, int choice);

}  // namespace validate
