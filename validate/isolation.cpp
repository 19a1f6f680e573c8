#include "validate/isolation.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/plugin_library.h"
#include "validate/child_process.h"
#include "validate/replay.h"
#include "validate/report_json.h"
#include "validate/where.h"

namespace validate {

namespace {

bool JudgesMatrix(const std::string& name) {
    return name.compare(0, 8, "process.") == 0 || name == "status.clock" ||
           name == "status.not_streaming" || name == "status.sleep_hold";
}

// A directory of this run's own for the children's files, removed at the end.
struct WorkDirectory {
    std::filesystem::path path;
    WorkDirectory() {
        static int made = 0;
        std::error_code error;
        path = std::filesystem::temp_directory_path(error) /
               ("se_validate_children_" + std::to_string(std::hash<std::string>{}(ThisProgram())) +
                "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                "_" + std::to_string(made++));
        std::filesystem::create_directories(path, error);
        if (error) throw engine::HostError("cannot make " + path.string() + ": " + error.message());
    }
    ~WorkDirectory() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Slice(const std::string& text, long long from, long long to) {
    const auto size = static_cast<long long>(text.size());
    from = std::min(std::max(from, 0LL), size);
    to = to < 0 ? size : std::min(std::max(to, from), size);
    std::string slice =
        text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    while (!slice.empty() && (slice.back() == '\n' || slice.back() == '\r')) slice.pop_back();
    return slice;
}

class GroupRun {
  public:
    GroupRun(const Options& options, const WorkDirectory& work,
             const std::function<void(const CheckInfo&)>& started,
             const std::function<void(CheckResult&&)>& finished)
        : m_options(options), m_work(work), m_started(started), m_finished(finished) {}

    void Run(std::vector<CheckInfo> pending) {
        while (!pending.empty()) {
            const std::size_t done = RunChild(pending);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
        }
    }

  private:
    // Runs the checks in one child; returns how many got a verdict (the
    // results, then the one the child died in).
    std::size_t RunChild(const std::vector<CheckInfo>& checks) {
        const std::string stem = (m_work.path / ("child" + std::to_string(m_children++))).string();
        const std::string where_path = stem + ".where";
        const std::string result_path = stem + ".results";
        const std::string output_path = stem + ".out";
        CreateWhereFile(where_path);
        std::vector<std::string> argv = m_options.child_command;
        if (argv.empty()) argv.push_back(ThisProgram());
        argv.insert(argv.end(),
                    {m_options.plugin, "--seed", std::to_string(m_options.seed), "--strictness",
                     std::to_string(m_options.strictness), "--in-process", "--child-result",
                     result_path, "--child-where", where_path});
        for (const CheckInfo& check : checks) argv.insert(argv.end(), {"--check", check.name});
        // The child writes no files there; it makes the failures' patches,
        // which need the module's pins.
        if (!m_options.save_failures.empty())
            argv.insert(argv.end(), {"--save-failures", m_options.save_failures});
        if (m_options.replay) {
            const std::string replay_path = stem + ".replay.json";
            WriteReplay(replay_path, {checks.front().name, m_options.seed, m_options.strictness,
                                      m_options.replay_index, m_options.replay});
            argv.insert(argv.end(), {"--replay", replay_path});
        }

        std::size_t delivered = 0;
        long long output_from = 0;
        auto deliver = [&](bool all) {
            const std::vector<ChildResult> results = ReadChildResults(result_path);
            while (delivered < results.size() && delivered < checks.size()) {
                CheckResult result = results[delivered].result;
                result.output =
                    Slice(ReadFile(output_path), output_from, results[delivered].output_to);
                output_from = results[delivered].output_to;
                m_finished(std::move(result));
                ++delivered;
                if (delivered < checks.size()) m_started(checks[delivered]);
            }
            (void)all;
        };

        m_started(checks.front());
        ChildProcess child(argv, output_path);
        const double limit = m_options.timeout_seconds;
        auto check_began = std::chrono::steady_clock::now();
        bool timed_out = false;
        while (!child.Wait(0.02)) {
            const WhereRecord where = ReadWhereFile(where_path);
            if (where.finished > delivered) {
                deliver(false);
                check_began = std::chrono::steady_clock::now();
            }
            const double running =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - check_began)
                    .count();
            if (running > limit) {
                child.Kill();
                child.Wait(1.0e9);
                timed_out = true;
                break;
            }
        }
        deliver(true);
        if (delivered == checks.size()) return delivered;

        // The child ended inside checks[delivered].
        const CheckInfo& check = checks[delivered];
        const WhereRecord where = ReadWhereFile(where_path);
        CheckResult result;
        result.name = check.name;
        result.title = check.title;
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - check_began).count();
        Failure failure;
        failure.seed = m_options.seed;
        if (where.in_plan != 0) {
            failure.plan = where.plan;
            failure.sample_rate = where.sample_rate;
            failure.block_size = where.block_size;
            failure.clock = where.clock;
        }
        const ChildEnd& end = child.End();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", limit);
        if (timed_out)
            failure.message = std::string("did not finish within the time limit of ") + seconds +
                              " s and was stopped, " + WhereText(where);
        else if (end.crashed)
            failure.message = "crashed with " + end.crash + ", " + WhereText(where);
        else
            failure.message = "the check's process ended with exit status " +
                              std::to_string(end.exit_code) + " and no verdict, " +
                              WhereText(where);
        result.passed = false;
        result.failure_count = 1;
        result.failures.push_back(failure);
        result.output = Slice(ReadFile(output_path), output_from, -1);
        m_finished(std::move(result));
        return delivered + 1;
    }

    const Options& m_options;
    const WorkDirectory& m_work;
    const std::function<void(const CheckInfo&)>& m_started;
    const std::function<void(CheckResult&&)>& m_finished;
    int m_children = 0;
};

}  // namespace

void RunInChildren(const Options& options, const std::vector<CheckInfo>& checks,
                   const std::function<void(const CheckInfo&)>& started,
                   const std::function<void(CheckResult&&)>& finished) {
    WorkDirectory work;
    GroupRun run(options, work, started, finished);
    // In the registry's order: the matrix checks stand together there.
    std::vector<CheckInfo> group;
    for (const CheckInfo& check : checks) {
        if (JudgesMatrix(check.name)) {
            group.push_back(check);
            continue;
        }
        if (!group.empty()) {
            run.Run(group);
            group.clear();
        }
        run.Run({check});
    }
    if (!group.empty()) run.Run(group);
}

}  // namespace validate
