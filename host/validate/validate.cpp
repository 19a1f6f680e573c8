/*
 * Runs the registered checks against one plug-in and turns their findings into a Report and
 * printable text. Validate vets the options, loads the library, writes the test files and then
 * hands one shared Context to each selected check in registry order. A check reports through Fail,
 * CountMore and Note, which write into the result attached by Begin and do nothing when none is
 * attached. The Context builds the pin table and the matrix findings on first request and keeps
 * them for later checks, while RawModule lets a check drive an instance directly through its
 * dispatcher.
 */
#include "validate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "alloc_counter.h"
#include "checks.h"
#include "fixtures.h"
#include "matrix.h"
#include "scenario.h"
#include "signal_units.h"

namespace validate {

namespace {

// Ties a check's public name and title to the function that runs it; AllChecks hands out only the
// info part.
struct Entry {
    CheckInfo info;
    CheckFunction run;
};

// The order here is the order in which checks are listed and run. The part of a name before the
// dot is the family that Selected can match, and Validate looks for "realtime.allocations" by
// name, so renaming that entry means changing both places.
const std::vector<Entry>& Registry() {
    static const std::vector<Entry> entries = {
        {{"entry.properties",
          "getModuleProperties fills index 0 only and leaves the host's words alone"},
         &checks::EntryProperties},
        {{"entry.make_module",
          "makeModule makes a new instance for index 0, type 1 and nothing out of range"},
         &checks::EntryMakeModule},
        {{"entry.record",
          "the module record holds magic, version, host pointer, object, entries and zeros"},
         &checks::EntryRecord},
        {{"entry.dispatcher",
          "the dispatcher answers every opcode 0 to 32 and 0xFFFFFFFF as the contract says"},
         &checks::EntryDispatcher},
        {{"entry.gui", "the GUI record, when offered, is well formed and answers its opcodes"},
         &checks::EntryGui},
        {{"pins.enumeration",
          "the pin table ends, answers out-of-range numbers with 0 and holds known values"},
         &checks::PinsEnumeration},
        {{"pins.names", "every pin has a name"}, &checks::PinsNames},
        {{"pins.defaults", "every input's default parses for its type"}, &checks::PinsDefaults},
        {{"pins.choices", "every choice list is well formed"}, &checks::PinsChoices},
        {{"pins.patch_store", "IO_PATCH_STORE only with IO_PRIVATE, DR_OUT or IO_UI_COMMUNICATION"},
         &checks::PinsPatchStore},
        {{"pins.file_path", "every IO_FILE_PATH pin is a text pin with a file extension"},
         &checks::PinsFilePath},
        {{"life.instances", "many instances made, opened, run and closed, alone and interleaved"},
         &checks::LifeInstances},
        {{"life.no_callback", "an instance with no host callback opens, runs and closes"},
         &checks::LifeNoCallback},
        {{"life.pin_count", "more pins than the table when the last pin repeats"},
         &checks::LifePinCount},
        {{"process.finite",
          "every output finite while every input is finite and in range, at every rate and block"},
         &checks::ProcessFinite},
        {{"process.buffers",
          "no process call writes outside its stretch of the output buffers, or into an input"},
         &checks::ProcessBuffers},
        {{"process.host_calls",
          "every host callback names a real pin, a known opcode and a known status"},
         &checks::ProcessHostCalls},
        {{"status.clock", "every HOST_SET_PIN_STATUS clock is at or after the sample clock"},
         &checks::StatusClock},
        {{"status.not_streaming",
          "an output reported as not streaming stays constant until reported streaming"},
         &checks::StatusNotStreaming},
        {{"status.sleep_hold",
          "after HOST_SLEEP a host that goes on calling sees no output change"},
         &checks::StatusSleepHold},
        {{"status.wake",
          "a sleeping module wakes on its next input event as if it had never slept"},
         &checks::StatusWake},
        {{"determinism.instances", "two instances fed the same inputs give the same output bits"},
         &checks::DeterminismInstances},
        {{"determinism.reopen",
          "a new instance after MOD_CLOSE gives the same output bits as the first"},
         &checks::DeterminismReopen},
        {{"realtime.allocations",
          "no heap allocation in process calls or event deliveries in steady state"},
         &checks::RealtimeAllocations},
        {{"denormals.speed", "subnormal inputs cost no more than twice the time of normal ones"},
         &checks::DenormalsSpeed},
        {{"denormals.silence", "no subnormal output once a loud input falls silent"},
         &checks::DenormalsSilence},
    };
    return entries;
}

// A wanted entry matches a whole name or a family up to the dot. "status" selects "status.wake",
// because the first 7 characters are "status."; "stat" does not, because "statu" is not "stat.".
// An empty list selects everything.
bool Selected(const std::string& name, const std::vector<std::string>& only) {
    if (only.empty()) return true;
    for (const std::string& wanted : only)
        if (name == wanted || name.compare(0, wanted.size() + 1, wanted + ".") == 0) return true;
    return false;
}

// Removes the test files however the run ends.
struct FixturesGuard {
    Fixtures fixtures;
    ~FixturesGuard() { RemoveFixtures(fixtures); }
};

}  // namespace

// A report without checks counts as passed.
bool Report::Passed() const { return FailedCount() == 0; }

int Report::FailedCount() const {
    int failed = 0;
    for (const CheckResult& check : checks)
        if (!check.passed) ++failed;
    return failed;
}

// Copied from the registry once, on the first call; the reference stays valid for the rest of the
// program.
const std::vector<CheckInfo>& AllChecks() {
    static const std::vector<CheckInfo> infos = [] {
        std::vector<CheckInfo> list;
        for (const Entry& entry : Registry()) list.push_back(entry.info);
        return list;
    }();
    return infos;
}

Context::Context(const Options& run_options, std::shared_ptr<host::PluginLibrary> run_library,
                 const Fixtures& run_fixtures)
    : options(run_options), library(std::move(run_library)), fixtures(run_fixtures) {}

// Defined here, where the types behind the unique_ptr members are complete.
Context::~Context() = default;

// The run's seed is mixed into the starting value and the salt into the rest, so a check that
// passes its own name gets the same numbers for the same seed, whichever other checks are
// selected.
std::uint64_t Context::Seed(const std::string& salt) const {
    std::uint64_t hash = 1469598103934665603ull ^ options.seed;  // FNV-1a over the salt
    for (unsigned char c : salt) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Keeps the first 8 messages but counts them all: after 11 failures the result holds 8 texts and a
// count of 11, which ResultText ends with "... and 3 more".
void Context::Fail(const std::string& message) {
    if (m_result == nullptr) return;
    m_result->passed = false;
    ++m_result->failure_count;
    if (m_result->failures.size() < 8) m_result->failures.push_back(message);
}

// Adds failures that have no message of their own. A count of zero or less must leave the result
// untouched, or a check with nothing more to report would be marked as failed.
void Context::CountMore(int count) {
    if (m_result == nullptr || count <= 0) return;
    m_result->passed = false;
    m_result->failure_count += count;
}

void Context::Note(const std::string& message) {
    if (m_result != nullptr) m_result->notes.push_back(message);
}

// The table is read from a temporary instance, which closes when this returns. m_table is set only
// at the very end, so if the module cannot be made, the exception leaves no half-filled table and
// the next check to ask tries again.
const PinTable& Context::Table() {
    if (m_table) return *m_table;
    auto table = std::make_unique<PinTable>();
    RawModule module(*this, &QuietHost, nullptr);
    table->sdk2 = module.Record()->magic == SE_MAGIC_SDK2;
    host::PinDescriptions described = host::DescribePins(module.Record());
    table->descriptions = std::move(described.descriptions);
    table->ended = described.ended;
    m_table = std::move(table);
    return *m_table;
}

// The first check to ask pays for the whole matrix run, and that time shows in its seconds. If the
// run throws, nothing is kept and the next request starts it anew.
MatrixFindings& Context::Matrix() {
    if (!m_matrix) m_matrix = std::make_unique<MatrixFindings>(RunMatrix(*this));
    return *m_matrix;
}

// Nine significant digits tell any two different floats apart, so two samples that differ in a
// failure message also read differently. Subnormals are printed in hexadecimal, which shows their
// value exactly.
std::string SampleText(float sample) {
    if (std::isnan(sample)) return "NaN";
    if (std::isinf(sample)) return sample > 0 ? "+inf" : "-inf";
    char text[48];
    if (IsSubnormal(sample))
        std::snprintf(text, sizeof text, "%a (subnormal)", static_cast<double>(sample));
    else
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(sample));
    return text;
}

// Values for which a figure in volts would tell little, namely NaN, infinities and subnormals,
// keep the raw form of SampleText.
std::string VoltsText(float sample) {
    if (std::isnan(sample) || std::isinf(sample) || IsSubnormal(sample)) return SampleText(sample);
    char text[48];
    std::snprintf(text, sizeof text, "%g V", host::SampleToVolts(sample));
    return text;
}

// Answers 0 to every opcode and keeps nothing, for instances that need a host callback but no real
// host.
std::intptr_t SE_CDECL QuietHost(SEModuleRecord*, std::int32_t, std::int32_t, std::int32_t, void*,
                                 SEOptWord) {
    return 0;
}

// Throws when no record comes back, so a RawModule that exists starts with a record to dispatch
// to. The message says whether a null callback was passed, since that case is checked separately.
RawModule::RawModule(Context& context, SEHostCallback callback, void* host_ptr)
    : m_record(
          static_cast<SEModuleRecord*>(context.library->makeModule(0, 1, callback, host_ptr))) {
    if (m_record == nullptr)
        throw host::HostError(
            "makeModule(0, 1) made no module" +
            std::string(callback == nullptr ? " when given no host callback" : ""));
}

// Closes the module only if Close has not been called already, so MOD_CLOSE is sent once.
RawModule::~RawModule() {
    if (m_record != nullptr) Close();
}

// Needs a live record, so it must not be called after Close.
std::intptr_t RawModule::Dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                  void* ptr, SEOptWord opt) {
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

// The record is forgotten as soon as MOD_CLOSE returns, since it belongs to the closed module; the
// answer is passed on for checks that judge it.
std::intptr_t RawModule::Close() {
    const std::intptr_t answer = Dispatch(MOD_CLOSE);
    m_record = nullptr;
    return answer;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Gives pin 3 "Gain" for a named pin and plain pin 3 for one without a name.
std::string PinName(const Description& d) {
    return "pin " + std::to_string(d.number) + (d.has_name ? " " + Quoted(d.name) : std::string());
}

std::string Hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Bad options throw before the plug-in is loaded. From then on, a check that throws a standard
// exception fails on its own, and the remaining checks still run.
Report Validate(const Options& options, Progress* progress) {
    if (options.strictness < 1 || options.strictness > 10)
        throw host::HostError("strictness " + std::to_string(options.strictness) +
                              " is not between 1 and 10");
    for (const std::string& wanted : options.only) {
        bool known = false;
        // Each wanted name is tried alone, so one misspelt entry stops the run even when the
        // others match; otherwise it would silently select nothing.
        for (const Entry& entry : Registry()) known = known || Selected(entry.info.name, {wanted});
        if (!known) throw host::HostError("no check named " + Quoted(wanted));
    }
    Report report;
    report.seed = options.seed;
    report.strictness = options.strictness;
    auto library = host::PluginLibrary::Load(options.plugin);
    report.library = library->Path();
    std::string reason;
    // Failing to watch allocations does not end the run. The reason is kept and added as a note to
    // the one check that depends on the counting.
    if (!alloc::Watch(*library, reason)) reason = "allocations not counted: " + reason;

    // Declared before the Context so that it is destroyed after it: the test files outlast
    // everything the Context holds.
    FixturesGuard guard{MakeFixtures()};
    Context context(options, library, guard.fixtures);
    for (const Entry& entry : Registry()) {
        if (!Selected(entry.info.name, options.only)) continue;
        CheckResult result;
        result.name = entry.info.name;
        result.title = entry.info.title;
        if (progress != nullptr) progress->Started(entry.info);
        context.Begin(&result);
        const auto started = std::chrono::steady_clock::now();
        try {
            entry.run(context);
        } catch (const std::exception& error) {
            // Must come before Begin(nullptr), as Fail drops messages once no result is attached.
            context.Fail(std::string("stopped: ") + error.what());
        }
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result.name == "realtime.allocations" && !reason.empty())
            result.notes.push_back(reason);
        // Detached before the result is moved into the report, so the Context does not keep a
        // pointer to a local that is about to go away.
        context.Begin(nullptr);
        if (progress != nullptr) progress->Finished(result);
        report.checks.push_back(std::move(result));
    }
    return report;
}

std::string ResultText(const CheckResult& result, bool verbose) {
    std::string name = result.name;
    // Pads short names to 22 characters to line up the titles; the max keeps longer names from
    // being cut.
    name.resize(std::max<std::size_t>(name.size(), 22), ' ');
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.2f s)", result.seconds);
    std::string text =
        std::string(result.passed ? "PASS  " : "FAIL  ") + name + " " + result.title + seconds;
    for (const std::string& failure : result.failures) text += "\n      - " + failure;
    // Failures counted beyond the stored messages, whether past the limit in Fail or added by
    // CountMore.
    const int more = result.failure_count - static_cast<int>(result.failures.size());
    if (more > 0) text += "\n      - ... and " + std::to_string(more) + " more";
    if (verbose)
        for (const std::string& note : result.notes) text += "\n      : " + note;
    return text;
}

void TextPrinter::Started(const CheckInfo&) {}

void TextPrinter::Finished(const CheckResult& result) {
    std::fprintf(m_out, "%s\n", ResultText(result, m_verbose).c_str());
    // Flushed after each check, so its line appears at once even when the next one runs for long.
    std::fflush(m_out);
}

std::string SummaryLine(const Report& report) {
    const int failed = report.FailedCount();
    const int passed = static_cast<int>(report.checks.size()) - failed;
    return report.library + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) +
           " failed (seed " + std::to_string(report.seed) + ", strictness " +
           std::to_string(report.strictness) + ")";
}

}  // namespace validate
