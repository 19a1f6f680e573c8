/*
 * Runs the selected checks on one plug-in library and gathers their results into a report.
 * Validate tests the options, sees that the library loads, then makes one round per seed, handing
 * it to child processes or to RunHere in this process. RunAsChild is the other end of the isolated
 * way: it uses the same RunHere and writes its results to a file. A check reports through its
 * Context, whose Fail, Skip and Note fill the current result, and later rounds are merged into the
 * first. The remaining code calls a module without the engine and turns results into text.
 */
#include "validate/validate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/fp_control.h"
#include "engine/plugin_guard.h"
#include "engine/plugin_search.h"
#include "engine/signal_units.h"
#include "se_project_version.h"
#include "validate/alloc_counter.h"
#include "validate/checks.h"
#include "validate/child_process.h"
#include "validate/fixtures.h"
#include "validate/isolation.h"
#include "validate/matrix.h"
#include "validate/plan_patch.h"
#include "validate/replay.h"
#include "validate/report_json.h"
#include "validate/report_text.h"
#include "validate/scenario.h"
#include "validate/where.h"
#include "validate/work_folder.h"

namespace validate {

namespace {

// One row of the registry. Code below passes rows around by pointer, which holds because the table
// is built once and not changed afterwards.
struct Entry {
    CheckInfo info;
    CheckFunction run;
};

// The checks whose verdict depends on the seed.
bool PlanCheck(const std::string& name) {
    // Matches by group prefix. Validate runs these again for later seeds with --repeat, while a
    // check such as pins.names runs in the first round only, so a new check that draws random
    // plans needs its group listed here.
    return name.compare(0, 8, "process.") == 0 || name.compare(0, 7, "status.") == 0 ||
           name.compare(0, 12, "determinism.") == 0 || name.compare(0, 9, "realtime.") == 0 ||
           name.compare(0, 10, "denormals.") == 0;
}

// The order of the table is the order of running and reporting. entry.load has to stay first:
// LoadsInAChild takes the front entry for it, and RunHere looks for it at the front of the
// selection.
const std::vector<Entry>& Registry() {
    static const std::vector<Entry> entries = {
        {{"entry.load", "the library loads in a process of its own, and its loading returns"},
         &checks::EntryLoad},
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
          "the dispatcher answers every opcode a host sends (0 to 32, 0xFFFFFFFF) as the contract "
          "says"},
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
        {{"life.open", "MOD_OPEN asks the host for its pins, as the framework's Open does"},
         &checks::LifeOpen},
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
        {{"process.fp_control",
          "every module call returns with the floating-point control (rounding, FTZ, DAZ, "
          "masks) it was called with"},
         &checks::ProcessFpControl},
        {{"status.clock", "every HOST_SET_PIN_STATUS clock is at or after the sample clock"},
         &checks::StatusClock},
        {{"status.not_streaming",
          "an output reported as not streaming stays constant until reported streaming"},
         &checks::StatusNotStreaming},
        {{"status.sleep_hold",
          "after HOST_SLEEP a host that goes on calling sees no output change"},
         &checks::StatusSleepHold},
        {{"process.extremes",
          "outputs finite for inputs far outside their range, and again soon after NaN and inf"},
         &checks::ProcessExtremes},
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

// An empty list selects everything. Otherwise a full name or a whole group matches: "process"
// selects process.finite because its first eight characters are "process.", while "proc" selects
// nothing, since "proce" is not "proc.".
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

// The checks selected, in the registry's order.
std::vector<const Entry*> SelectedEntries(const Options& options) {
    std::vector<const Entry*> entries;
    for (const Entry& entry : Registry())
        if (Selected(entry.info.name, options.only)) entries.push_back(&entry);
    return entries;
}

// Runs the checks in this process; `finished` is told of each result.
void RunHere(const Options& options, const std::vector<const Entry*>& entries,
             const std::function<void(const CheckInfo&)>& started,
             const std::function<void(CheckResult&&)>& finished, WhereRecord* where,
             const std::string& plan_file = {}) {
    // Checks that call the module straight, without the engine, can leave
    // its floating-point control behind; each check starts from the host's.
    const engine::FpControl host_fp = engine::ReadFpControl();
    // Announced ahead of the load itself, so the time the library takes to load falls under
    // entry.load. The loop below leaves this check out when it announces the others.
    if (!entries.empty() && std::string(entries.front()->info.name) == "entry.load")
        started(entries.front()->info);  // the load is its time
    auto library = engine::PluginLibrary::Load(search::LocatePlugin(options.plugin));
    std::string reason;
    // A failure to watch allocations does not stop the run. The reason is kept and added as a note
    // to realtime.allocations, the check it matters to.
    if (!alloc::Watch(*library, reason)) reason = "allocations not counted: " + reason;
    // Made before the context, so it is destroyed after it and the test files are there as long as
    // the checks can use them.
    FixturesGuard guard{MakeFixtures()};
    Context context(options, library, guard.fixtures);
    // Without a record from the caller the context stays on its own, so checks can write to
    // Where() in both cases.
    if (where != nullptr) context.SetWhere(where);
    context.plan_file = plan_file;
    for (const Entry* entry : entries) {
        CheckResult result;
        result.name = entry->info.name;
        result.title = entry->info.title;
        if (result.name != "entry.load") started(entry->info);
        engine::RestoreFpControl(host_fp);
        context.Where().in_plan = 0;
        context.Begin(&result);
        const auto begun = std::chrono::steady_clock::now();
        // A check that throws a standard exception fails with that message and the remaining
        // checks still run. Failures it reported before throwing are kept.
        try {
            entry->run(context);
        } catch (const std::exception& error) {
            context.Fail(std::string("stopped: ") + error.what());
        }
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        // Execute adds to this total over the runs a check makes. It is set back to zero below so
        // the next check is not blamed for these bytes.
        if (context.stderr_in_calls > 0)
            result.notes.push_back("warning: the module wrote " +
                                   std::to_string(context.stderr_in_calls) +
                                   " bytes to stderr inside process calls; a write can block, "
                                   "a real-time fault");
        context.stderr_in_calls = 0;
        if (result.name == "realtime.allocations" && !reason.empty())
            result.notes.push_back(reason);
        // Detached before the result is moved out below. Fail, Skip, Note and CountMore do nothing
        // while the context has no result.
        context.Begin(nullptr);
        context.Where().in_plan = 0;
        ++context.Where().finished;
        finished(std::move(result));
    }
}

// Folds the result of a later seed into the first.
void Merge(CheckResult& into, CheckResult&& more) {
    if (!more.passed) into.passed = false;
    into.failure_count += more.failure_count;
    // Texts stop at eight but the count does not: six kept failures and five more give eight texts
    // and a count of 11, which ResultText shows as "and 3 more".
    for (Failure& failure : more.failures)
        if (into.failures.size() < 8) into.failures.push_back(std::move(failure));
    if (!more.output.empty()) into.output += more.output;
    into.seconds += more.seconds;
}

}  // namespace

// A skipped check does not count against the report.
bool Report::Passed() const { return FailedCount() == 0; }

int Report::SkippedCount() const {
    int skipped = 0;
    for (const CheckResult& check : checks)
        if (check.skipped) ++skipped;
    return skipped;
}

// Uses the same matching as the selection itself, so a group name passes if at least one check
// belongs to it. The first unknown name throws, where a misspelt one would otherwise just select
// nothing.
void CheckNames(const std::vector<std::string>& only) {
    for (const std::string& wanted : only) {
        bool known = false;
        for (const Entry& entry : Registry()) known = known || Selected(entry.info.name, {wanted});
        if (!known) throw engine::EngineError("no check named " + Quoted(wanted));
    }
}

int Report::FailedCount() const {
    int failed = 0;
    for (const CheckResult& check : checks)
        if (!check.passed) ++failed;
    return failed;
}

std::vector<CheckInfo> SelectedChecks(const std::vector<std::string>& only) {
    std::vector<CheckInfo> selected;
    for (const Entry& entry : Registry())
        if (Selected(entry.info.name, only)) selected.push_back(entry.info);
    return selected;
}

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference.
const std::vector<CheckInfo>& AllChecks() {
    static const std::vector<CheckInfo> infos = [] {
        std::vector<CheckInfo> list;
        for (const Entry& entry : Registry()) list.push_back(entry.info);
        return list;
    }();
    return infos;
}

// m_where is read from m_own_where, so the class has to declare m_own_where first: members are
// initialised in the order of their declaration.
Context::Context(const Options& run_options, std::shared_ptr<engine::PluginLibrary> run_library,
                 const Fixtures& run_fixtures)
    : options(run_options),
      library(std::move(run_library)),
      fixtures(run_fixtures),
      m_own_where(std::make_unique<WhereRecord>()),
      m_where(m_own_where.get()) {}

// Null goes back to the context's own record, so m_where is not left null. The record passed in is
// not owned and must outlive its use here.
void Context::SetWhere(WhereRecord* where) {
    m_where = where != nullptr ? where : m_own_where.get();
}

Context::~Context() = default;

// The salt gives each user of randomness a sequence of its own under one run seed. The same seed
// and salt give the same value again, which is what lets a failure be repeated from the seed in
// its report.
std::uint64_t Context::Seed(const std::string& salt) const {
    std::uint64_t hash = 1469598103934665603ull ^ options.seed;  // FNV-1a over the salt
    for (unsigned char c : salt) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// For failures not tied to a plan: with no replay set, no patch is made for them.
void Context::Fail(const std::string& message) {
    Failure failure;
    failure.message = message;
    Fail(std::move(failure));
}

// Marks the check failed, even if it was skipped before, and counts the failure. Only the first
// eight are stored, and the return for the rest comes before the patch is built, so a check that
// fails a thousand times does not pay for a thousand patches.
void Context::Fail(Failure failure) {
    if (m_result == nullptr) return;
    m_result->passed = false;
    m_result->skipped = false;
    ++m_result->failure_count;
    failure.seed = options.seed;
    if (m_result->failures.size() >= 8) return;
    if (failure.replay && !options.save_failures.empty()) {
        // HostPins builds an engine and an instance, so the list is made at the first failure that
        // needs it and kept for later ones.
        if (!m_host_pins)
            m_host_pins = std::make_unique<std::vector<engine::PinInfo>>(HostPins(*this));
        const Plan& plan = *failure.replay;
        const std::string plugin = std::filesystem::path(library->Path()).stem().string();
        PlanPatch patch = PlanAsPatch(plan, *m_host_pins, plugin,
                                      "# " + m_result->name + ", seed " +
                                          std::to_string(options.seed) + ", " + plan.label +
                                          ": the plan's inputs, as se_host render plays them\n"
                                          "#   se_host render THIS_FILE -o out.wav\n");
        // The patch is only held in memory here; Validate passes the finished result to
        // SaveFailures.
        failure.patch = std::move(patch.text);
        failure.patch_files = std::move(patch.test_files);
    }
    m_result->failures.push_back(std::move(failure));
}

// Under a replay the plans the check made are dropped and the one given is returned with its
// original number, so a failure of plan 7 is still reported as plan 7 though it runs alone.
std::vector<NumberedPlan> PlansOrReplay(Context& context, std::vector<Plan> plans) {
    if (context.options.replay) return {{context.options.replay_index, context.options.replay}};
    std::vector<NumberedPlan> numbered;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // A plan's own label (the boundary plans have one) follows its number.
        plans[i].label = "plan " + std::to_string(i + 1) +
                         (plans[i].label.empty() ? std::string() : ", " + plans[i].label);
        // The number starts at 1, like the one in the label. The plan is moved into shared
        // ownership, so its label has to be set before this line.
        numbered.push_back(
            {static_cast<int>(i + 1), std::make_shared<const Plan>(std::move(plans[i]))});
    }
    return numbered;
}

// Copies what a message needs and shares the plan itself, so it can still be replayed or saved
// after the check's own list is gone.
Failure PlanFailure(const NumberedPlan& plan, const std::string& message) {
    Failure failure;
    failure.message = message;
    failure.plan = plan.plan->label;
    failure.plan_index = plan.number;
    failure.sample_rate = plan.plan->sample_rate;
    failure.block_size = plan.plan->block_size;
    failure.replay = plan.plan;
    return failure;
}

void Context::Skip(const std::string& reason) {
    if (m_result == nullptr) return;
    // A check that has already failed stays failed; the reason is then kept as a note only.
    if (m_result->passed) m_result->skipped = true;
    m_result->notes.push_back(reason);
}

// Adds failures that have no text of their own. Two stored failures and CountMore(3) give a count
// of 5, printed as two messages and "... and 3 more".
void Context::CountMore(int count) {
    if (m_result == nullptr || count <= 0) return;
    m_result->passed = false;
    m_result->failure_count += count;
}

void Context::Note(const std::string& message) {
    if (m_result != nullptr) m_result->notes.push_back(message);
}

// Read once and then shared by the checks that ask. The module made for it is closed on return by
// RawModule's destructor, and m_table is set only at the end, so after an exception the next call
// starts afresh.
const PinTable& Context::Table() {
    if (m_table) return *m_table;
    auto table = std::make_unique<PinTable>();
    RawModule module(*this, &QuietHost, nullptr);
    table->sdk2 = module.Record()->magic == SE_MAGIC_SDK2;
    engine::PinDescriptions described = engine::DescribePins(module.Record());
    table->descriptions = std::move(described.descriptions);
    table->ended = described.ended;
    m_table = std::move(table);
    return *m_table;
}

// Runs at the first request, and its time therefore counts towards the check that asks first. If
// RunMatrix throws, nothing is stored and the next request runs it again.
MatrixFindings& Context::Matrix() {
    if (!m_matrix) m_matrix = std::make_unique<MatrixFindings>(RunMatrix(*this));
    return *m_matrix;
}

// Nine significant digits are enough to tell any two normal floats apart. Subnormal values are
// printed in hexadecimal form, which is exact.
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

// A sample of 1.0 is 10 V, so 0.5 gives "5 V". NaN, infinite and subnormal samples keep their
// sample form, as a voltage would hide what is special about them.
std::string VoltsText(float sample) {
    if (std::isnan(sample) || std::isinf(sample) || IsSubnormal(sample)) return SampleText(sample);
    char text[48];
    std::snprintf(text, sizeof text, "%g V", engine::SampleToVolts(sample));
    return text;
}

// Like VoltsText but with nine digits, so that two outputs differing only in their last bits do
// not print alike.
std::string OutputText(float sample) {
    if (std::isnan(sample) || std::isinf(sample) || IsSubnormal(sample)) return SampleText(sample);
    char text[48];
    std::snprintf(text, sizeof text, "%.9g V", engine::SampleToVolts(sample));
    return text;
}

// A choice outside the list gets a number instead of a name: with three items, choice 7 gives
// "item 7".
std::string ChoiceText(const engine::PinInfo& pin, int choice) {
    if (pin.datatype == DT_BOOL) return choice != 0 ? "on" : "off";
    const std::vector<std::string> items = pin.Choices();
    if (choice >= 0 && static_cast<std::size_t>(choice) < items.size())
        return items[static_cast<std::size_t>(choice)];
    return "item " + std::to_string(choice);
}

// Answers 0 to whatever a module asks, for calls that need a host but not its services. It looks
// at no argument, so the null host pointer passed by Table does no harm.
std::intptr_t SE_CDECL QuietHost(SEModuleRecord*, std::int32_t, std::int32_t, std::int32_t, void*,
                                 SEOptWord) {
    return 0;
}

namespace {

// A function of its own so that the guard object covers just the makeModule call, although the
// result is needed in the constructor's initialiser list.
SEModuleRecord* Made(Context& context, SEHostCallback callback, void* host_ptr) {
    const engine::guard::Inside call(context.library->Path().c_str(), "makeModule");
    return static_cast<SEModuleRecord*>(context.library->makeModule(0, 1, callback, host_ptr));
}

}  // namespace

RawModule::RawModule(Context& context, SEHostCallback callback, void* host_ptr)
    : m_library(context.library->Path()), m_record(Made(context, callback, host_ptr)) {
    // When a constructor throws, the destructor does not run, so no close is sent to a module that
    // was not made.
    if (m_record == nullptr)
        throw engine::EngineError(
            "makeModule(0, 1) made no module" +
            std::string(callback == nullptr ? " when given no host callback" : ""));
}

RawModule::~RawModule() {
    // The pointer is null here if a check has already called Close itself, and the module is then
    // not closed a second time.
    if (m_record != nullptr) Close();
}

// Must not be called after Close, which clears the record. The guard is given the opcode and the
// library's path, so what it reports can name this call; m_library keeps that path alive.
std::intptr_t RawModule::Dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                  void* ptr, SEOptWord opt) {
    const engine::guard::Inside call(m_library.c_str(), "dispatcher opcode", nullptr, opcode);
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

std::intptr_t RawModule::Close() {
    const std::intptr_t answer = Dispatch(MOD_CLOSE);
    // The record is not used again once MOD_CLOSE has been answered, and the null tells the
    // destructor that there is nothing left to close.
    m_record = nullptr;
    return answer;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool FpControlBreach(const engine::Breach& breach) {
    return breach.kind == engine::BreachRecord::Kind::FpControlChanged;
}

// Gives pin 3 "Cutoff", or just pin 3 when the module supplied no name.
std::string PinName(const Description& d) {
    return "pin " + std::to_string(d.number) + (d.has_name ? " " + Quoted(d.name) : std::string());
}

std::string Hex(std::uintptr_t value) {
    // Holds the largest 64-bit value: 0x, sixteen digits and the terminating zero take 19
    // characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

namespace {

// Loading runs the library's code: first in a child of its own, so that a
// library that exits, crashes or hangs as it loads fails entry.load and the
// report is still complete, every selected check in it. False when it did
// not load; entry.load is taken from `entries` as it has run.
bool LoadsInAChild(const Options& located, std::vector<const Entry*>& entries, Report& report,
                   Progress* progress) {
    RemoveWorkFolders();  // what killed runs left
    report.library = located.plugin;
    const Entry& load = Registry().front();
    // Done even if entry.load was not selected, since the other checks depend on the library
    // loading. Its result goes into the report only if it was asked for or has failed.
    CheckResult loaded = LoadInChild(located, load.info);
    const bool wanted = !entries.empty() && entries.front() == &load;
    // Already run, so it is taken out here and the rounds in Validate do not run it again.
    if (wanted) entries.erase(entries.begin());
    if (!loaded.passed || wanted) {
        if (progress != nullptr) progress->Finished(loaded);
        report.checks.push_back(std::move(loaded));
    }
    // The report holds at most the load result at this point. Empty means it passed without being
    // asked for.
    if (report.checks.empty() || report.checks.front().passed) return true;
    for (const Entry* entry : entries) {
        CheckResult skipped = NotRun(entry->info, "not run: the library did not load");
        if (progress != nullptr) progress->Finished(skipped);
        report.checks.push_back(std::move(skipped));
    }
    return false;
}

}  // namespace

Report Validate(const Options& options, Progress* progress) {
    // Options and check names are tested before the library is touched, so a bad one throws
    // without running any plug-in code.
    if (options.strictness < 1 || options.strictness > 10)
        throw engine::EngineError("strictness " + std::to_string(options.strictness) +
                                  " is not between 1 and 10");
    if (options.repeat < 1)
        throw engine::EngineError("repeat " + std::to_string(options.repeat) + " is below 1");
    CheckNames(options.only);
    Report report;
    report.version = SE_PROJECT_VERSION;
    report.seed = options.seed;
    report.strictness = options.strictness;
    report.repeat = options.repeat;
    report.isolated = options.isolate;
    // Found as every verb of se_host finds it (a FIFO would hang the load).
    Options located = options;
    located.plugin = search::LocatePlugin(options.plugin);
    std::vector<const Entry*> entries = SelectedEntries(options);
    std::vector<CheckResult> merged;
    if (options.isolate) {
        if (!LoadsInAChild(located, entries, report, progress)) return report;
    } else {
        // Loaded once here so that a library that cannot be loaded stops
        // the run with its reason.
        report.library = engine::PluginLibrary::Load(located.plugin)->Path();
    }

    for (int round = 0; round < options.repeat; ++round) {
        Options run = located;
        // Rounds use consecutive seeds: seed 7 with repeat 3 runs 7, 8 and 9.
        run.seed = options.seed + static_cast<std::uint64_t>(round);
        std::vector<const Entry*> now;
        // Later rounds keep only the checks that depend on the seed; the rest would give the same
        // verdict again.
        for (const Entry* entry : entries)
            if (round == 0 || PlanCheck(entry->info.name)) now.push_back(entry);
        bool seed_failed = false;
        auto started = [&](const CheckInfo& info) {
            if (progress != nullptr) progress->Started(info, run.seed);
        };
        auto finished = [&](CheckResult&& result) {
            if (!result.passed) seed_failed = true;
            // Called while the result still belongs to this seed. Merge would fold it into the
            // first round's result and drop failures beyond eight.
            if (!options.save_failures.empty()) SaveFailures(options.save_failures, run, result);
            if (progress != nullptr && options.repeat == 1) progress->Finished(result);
            if (round == 0) {
                merged.push_back(std::move(result));
                return;
            }
            // Later rounds run a subset of the first, so there is an earlier result to find by
            // name. Merge moves only the failures out, so result.name can still be compared as the
            // loop goes on.
            for (CheckResult& earlier : merged)
                if (earlier.name == result.name) Merge(earlier, std::move(result));
        };
        std::vector<std::string> names;
        for (const Entry* entry : now) names.push_back(entry->info.name);
        if (options.isolate) {
            std::vector<CheckInfo> infos;
            for (const Entry* entry : now) infos.push_back(entry->info);
            RunInChildren(run, infos, started, finished);
        } else {
            RunHere(run, now, started, finished, nullptr);
        }
        // Added once per round, however many of its checks failed.
        if (seed_failed) report.failed_seeds.push_back(run.seed);
    }
    // With --repeat, each result is told once all its seeds have run.
    for (CheckResult& result : merged) {
        if (progress != nullptr && options.repeat > 1) progress->Finished(result);
        report.checks.push_back(std::move(result));
    }
    return report;
}

int RunAsChild(const Options& options, const std::string& result_path,
               const std::string& where_path) {
    // Comes first, ahead of the mapped record and of anything that loads the library.
    PrepareChild();
    MappedWhere where(where_path);
    WhereRecord* record = where.Record();
    // The parent watches the calls into the module for a hang.
    engine::guard::Mirror(&record->beats, record->call, sizeof record->call);
    // The callback only sets a flag in the mapped record, which the parent shares, so the flag is
    // still there to read after this process has ended.
    const engine::guard::ExitArmed armed("se_validate",
                                         [record](const std::string&) { record->called_exit = 1; });
    ResultWriter writer(result_path);
    // Results go to the writer as their checks end, so a crash in a later check does not take the
    // earlier ones along. Progress is not reported from here, hence the empty first callback.
    RunHere(
        options, SelectedEntries(options), [](const CheckInfo&) {},
        [&](CheckResult&& result) { writer.Write(result); }, where.Record(),
        options.save_failures.empty() ? std::string() : where_path + ".plan.json");
    // Failed checks do not change the exit code; their verdicts travel in the result file.
    return 0;
}

std::string ResultText(const CheckResult& result, bool verbose) {
    std::string name = result.name;
    // Pads to 22 columns so the titles line up: pins.names gets 12 spaces. A longer name is kept
    // whole.
    name.resize(std::max<std::size_t>(name.size(), 22), ' ');
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.2f s)", result.seconds);
    const char* verdict = !result.passed ? "FAIL  " : result.skipped ? "SKIP  " : "PASS  ";
    std::string text = verdict + name + " " + result.title + seconds;
    for (const Failure& failure : result.failures) {
        // Messages can hold text that comes from the module, such as pin names, so they are
        // escaped before they reach a terminal.
        text += "\n      - " + TerminalSafe(failure.message);
        for (const std::string& file : failure.saved) text += "\n        saved as " + file;
    }
    // The count includes failures stored without a text: 12 counted and 8 stored print "and 4
    // more".
    const int more = result.failure_count - static_cast<int>(result.failures.size());
    if (more > 0) text += "\n      - ... and " + std::to_string(more) + " more";
    // Without verbose, notes appear only when they explain a skip or begin with "warning:", the
    // prefix RunHere gives its stderr note.
    for (const std::string& note : result.notes)
        if (verbose || result.skipped || note.compare(0, 8, "warning:") == 0)
            text += "\n      : " + TerminalSafe(note);
    if (!result.output.empty()) {
        text += "\n      the plug-in's output during the check:";
        std::size_t from = 0;
        while (from < result.output.size()) {
            std::size_t end = result.output.find('\n', from);
            // The last line may lack a newline. If it has one, from lands on the size and the loop
            // ends, so "a\nb\n" prints two lines and no empty third.
            if (end == std::string::npos) end = result.output.size();
            // A Windows module ends its lines with CR LF (CR CR LF through a
            // text-mode stream): a CR before the line's end moves nothing.
            std::size_t cut = end;
            while (cut > from && result.output[cut - 1] == '\r') --cut;
            text += "\n      | " + TerminalSafe(result.output.substr(from, cut - from));
            from = end + 1;
        }
    }
    return text;
}

void TextPrinter::Started(const CheckInfo& check, std::uint64_t seed) {
    if (m_progress == nullptr) return;
    // Returns to the start of the line and erases it, and ends without a newline, so the next
    // Started or Finished overwrites it in place.
    std::fprintf(m_progress, "\r\033[K  running %s (seed %llu)", check.name,
                 static_cast<unsigned long long>(seed));
    std::fflush(m_progress);
}

void TextPrinter::Finished(const CheckResult& result) {
    if (m_progress != nullptr) {
        // The status line is erased and flushed before the result is printed. Both streams may be
        // the same terminal, and the result would otherwise be appended to the status text.
        std::fprintf(m_progress, "\r\033[K");
        std::fflush(m_progress);
    }
    if (m_out == nullptr) return;
    std::fprintf(m_out, "%s\n", ResultText(result, m_verbose).c_str());
    std::fflush(m_out);
}

std::string SummaryLine(const Report& report) {
    const int failed = report.FailedCount();
    const int skipped = report.SkippedCount();
    const int passed = static_cast<int>(report.checks.size()) - failed - skipped;
    std::string seeds = "seed " + std::to_string(report.seed);
    if (report.repeat > 1) {
        // Seed 7 with repeat 3, where the second round failed, gives "seeds 7 to 9; failed at 8".
        seeds = "seeds " + std::to_string(report.seed) + " to " +
                std::to_string(report.seed + static_cast<std::uint64_t>(report.repeat) - 1);
        if (!report.failed_seeds.empty()) {
            seeds += "; failed at";
            for (std::uint64_t seed : report.failed_seeds) seeds += " " + std::to_string(seed);
        }
    }
    return report.library + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) +
           " failed, " + std::to_string(skipped) + " skipped (" + seeds + ", strictness " +
           std::to_string(report.strictness) + ")";
}

}  // namespace validate
