/*
 * Turns plans into JSON and back, and keeps failing plans as files that can be played again. A
 * plan becomes a tree of inputs, each with its segments, and reading walks the same tree with the
 * same keys. ReadReplay and WriteReplay put the check, seed and strictness around that tree, and
 * SaveFailures writes one such file for each failure that has a plan, noting the paths in the
 * failure. On the reading side the JSON library's exceptions become engine::EngineError, so
 * callers have one type to catch.
 */
#include "validate/replay.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "validate/fixtures.h"

namespace validate {

namespace {

// StimulusJson indexes this by Stimulus::Kind and StimulusFrom searches it, so the order must
// follow the enum and the 6 there must equal the length. Changing a word makes files saved with
// the old one unreadable.
constexpr const char* kKinds[] = {"value", "noise", "sine", "square", "choice", "text"};

// Finite samples as numbers (they read back to the same bits), the rest as
// words, since JSON has no infinities or NaN.
nlohmann::json SampleJson(float sample) {
    // The sign and payload of a NaN are dropped: each NaN is written as one word and comes back as
    // a quiet NaN.
    if (std::isnan(sample)) return "nan";
    if (std::isinf(sample)) return sample > 0 ? "inf" : "-inf";
    return sample;
}

float SampleFrom(const nlohmann::json& json) {
    if (json.is_number()) return json.get<float>();
    // A null, boolean or other type ends in the same throw as an unknown word, not in the JSON
    // library's type error.
    const std::string word = json.is_string() ? json.get<std::string>() : std::string();
    if (word == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (word == "inf") return std::numeric_limits<float>::infinity();
    if (word == "-inf") return -std::numeric_limits<float>::infinity();
    throw engine::EngineError("a sample is neither a number nor inf, -inf or nan");
}

// Writes just the fields the kind uses, so the others do not survive a round trip: StimulusFrom
// gives them defaults.
nlohmann::json StimulusJson(const Stimulus& s) {
    nlohmann::json json = {{"start", s.start}, {"kind", kKinds[static_cast<int>(s.kind)]}};
    switch (s.kind) {
        case Stimulus::Kind::Value:
            json["value"] = SampleJson(s.value);
            break;
        case Stimulus::Kind::Noise:
            json["low"] = SampleJson(s.low);
            json["high"] = SampleJson(s.high);
            json["seed"] = s.seed;
            json["hostile"] = s.hostile;
            break;
        case Stimulus::Kind::Sine:
        case Stimulus::Kind::Square:
            json["low"] = SampleJson(s.low);
            json["high"] = SampleJson(s.high);
            json["period"] = s.period;
            break;
        case Stimulus::Kind::Choice:
            json["choice"] = s.choice;
            break;
        case Stimulus::Kind::Text:
            // A test file is stored by its role alone, without its contents, and any text in the
            // segment is then left out.
            if (s.fixture.empty())
                json["text"] = s.text;
            else
                json["test_file"] = s.fixture;
            break;
    }
    json["what"] = s.what;
    return json;
}

// Only "kind" and "start" must be present. A sine segment without "period", for example, is read
// with a period of 64.
Stimulus StimulusFrom(const nlohmann::json& json) {
    Stimulus s;
    const std::string kind = json.at("kind").get<std::string>();
    int k = 0;
    while (k < 6 && kind != kKinds[k]) ++k;
    // k reaches 6 when no word matches, while "square" stops at 3. Testing before the cast keeps a
    // number with no kind out of the enum.
    if (k == 6) throw engine::EngineError("unknown input kind \"" + kind + "\"");
    s.kind = static_cast<Stimulus::Kind>(k);
    s.start = json.at("start").get<std::uint32_t>();
    // These three may be words such as "inf", so they go through SampleFrom. When the key is
    // absent, the member keeps the default Stimulus gives it.
    if (json.contains("value")) s.value = SampleFrom(json["value"]);
    if (json.contains("low")) s.low = SampleFrom(json["low"]);
    if (json.contains("high")) s.high = SampleFrom(json["high"]);
    s.period = json.value("period", 64u);
    // The default's type decides the type read, so a plain 0 here would cut a 64-bit seed down to
    // an int.
    s.seed = json.value("seed", std::uint64_t{0});
    s.hostile = json.value("hostile", 0u);
    s.choice = json.value("choice", 0);
    s.text = json.value("text", std::string());
    s.fixture = json.value("test_file", std::string());
    s.what = json.value("what", std::string());
    return s;
}

// Keeps a check's name within one path component: "a.b/c" becomes "a_b_c".
std::string SafeName(const std::string& text) {
    std::string name;
    // isalnum is undefined for negative values, which a plain char can hold for bytes from 0x80
    // up, hence the cast.
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

}  // namespace

nlohmann::json PlanToJson(const Plan& plan) {
    nlohmann::json inputs = nlohmann::json::array();
    for (const InputPlan& input : plan.inputs) {
        nlohmann::json segments = nlohmann::json::array();
        for (const Stimulus& s : input.segments) segments.push_back(StimulusJson(s));
        inputs.push_back({{"pin", input.pin}, {"segments", segments}});
    }
    nlohmann::json changes = nlohmann::json::array();
    for (const auto& [clock, size] : plan.block_changes)
        changes.push_back({{"from_clock", clock}, {"block_size", size}});
    // PlanFromJson looks up these same keys. A field added to Plan must be added in both places,
    // or a replay silently runs with its default.
    return {{"label", plan.label},
            {"sample_rate", plan.sample_rate},
            {"block_size", plan.block_size},
            {"samples", plan.samples},
            {"pin_count", plan.pin_count},
            {"connected_outputs", plan.recorded},
            {"block_changes", changes},
            {"in_range", plan.in_range},
            {"judged_from", plan.judged_from},
            {"inputs", inputs}};
}

Plan PlanFromJson(const nlohmann::json& json) {
    try {
        Plan plan;
        plan.label = json.value("label", std::string());
        plan.sample_rate = json.at("sample_rate").get<float>();
        plan.block_size = json.at("block_size").get<int>();
        plan.samples = json.at("samples").get<std::uint64_t>();
        plan.pin_count = json.value("pin_count", -1);
        plan.recorded = json.value("connected_outputs", std::vector<int>{});
        plan.in_range = json.value("in_range", true);
        plan.judged_from = json.value("judged_from", 0u);
        for (const nlohmann::json& change : json.value("block_changes", nlohmann::json::array()))
            plan.block_changes.emplace_back(change.at("from_clock").get<std::uint64_t>(),
                                            change.at("block_size").get<int>());
        for (const nlohmann::json& entry : json.at("inputs")) {
            InputPlan input;
            input.pin = entry.at("pin").get<int>();
            for (const nlohmann::json& segment : entry.at("segments"))
                input.segments.push_back(StimulusFrom(segment));
            plan.inputs.push_back(std::move(input));
        }
        // Runs once everything is read. A block size of 1 passes; 0 throws, as does a rate of 0.
        // The handler below takes JSON exceptions only, so this error leaves unchanged.
        if (plan.block_size < 1 || plan.sample_rate <= 0.0f)
            throw engine::EngineError("the plan's block size or sample rate is not positive");
        return plan;
    } catch (const nlohmann::json::exception& error) {
        // Also covers the lookups made in StimulusFrom, which has no handler of its own.
        throw engine::EngineError(std::string("the plan is not as written: ") + error.what());
    }
}

Replay ReadReplay(const std::string& path) {
    // A FIFO would block the read.
    if (const std::string what = search::NotARegularFile(path); !what.empty())
        throw engine::EngineError("cannot read the replay file " + path + ": it " + what);
    std::ifstream in(path);
    if (!in) throw engine::EngineError("cannot read the replay file " + path);
    // The last argument turns parse exceptions off; bad syntax gives a discarded value instead,
    // tested next.
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) throw engine::EngineError(path + " is not a JSON replay file");
    try {
        Replay replay;
        replay.check = json.at("check").get<std::string>();
        replay.seed = json.at("seed").get<std::uint64_t>();
        replay.strictness = json.at("strictness").get<int>();
        replay.plan_index = json.value("plan_index", -1);
        replay.plan = std::make_shared<const Plan>(PlanFromJson(json.at("plan")));
        return replay;
    } catch (const nlohmann::json::exception& error) {
        throw engine::EngineError(path + ": " + error.what());
    } catch (const engine::EngineError& error) {
        // PlanFromJson does not know which file it reads, so the path is added to its errors here.
        throw engine::EngineError(path + ": " + error.what());
    }
}

// Dereferences replay.plan, so it must be set; SaveFailures skips failures without one.
void WriteReplay(const std::string& path, const Replay& replay) {
    const nlohmann::json json = {{"check", replay.check},
                                 {"seed", replay.seed},
                                 {"strictness", replay.strictness},
                                 {"plan_index", replay.plan_index},
                                 {"plan", PlanToJson(*replay.plan)}};
    std::ofstream out(path, std::ios::trunc);
    out << json.dump(2) << "\n";
    if (!out) throw engine::EngineError("cannot write " + path);
}

void SaveFailures(const std::string& directory, const Options& options, CheckResult& result) {
    // A directory that already exists is no error, so repeated runs can save to the same place.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw engine::EngineError("cannot make " + directory + ": " + error.message());
    for (Failure& failure : result.failures) {
        if (!failure.replay) continue;
        // Check "a.b" with seed 7 and plan 3 gives "a_b-seed7-plan3", shared by the .json and the
        // .toml. Saving the same three again replaces the files.
        const std::string stem = SafeName(result.name) + "-seed" + std::to_string(failure.seed) +
                                 "-plan" + std::to_string(failure.plan_index);
        const std::string path = (std::filesystem::path(directory) / (stem + ".json")).string();
        WriteReplay(path, {result.name, failure.seed, options.strictness, failure.plan_index,
                           failure.replay});
        // Added after the write has succeeded, so a throw leaves no path to an unwritten replay in
        // the failure.
        failure.saved.push_back(path);
        if (failure.patch.empty()) continue;
        const std::string patch_path =
            (std::filesystem::path(directory) / (stem + ".toml")).string();
        std::ofstream out(patch_path, std::ios::trunc);
        out << failure.patch;
        if (!out) throw engine::EngineError("cannot write " + patch_path);
        // The test files go in the patch's own directory, under the names TestFileName gives their
        // roles.
        for (const std::string& role : failure.patch_files)
            WriteTestFile(role, (std::filesystem::path(directory) / TestFileName(role)).string());
        failure.saved.push_back(patch_path);
    }
}

}  // namespace validate
