// se_host list: the plug-ins on the search path with their names and
// versions. Loading a library runs its code, and a broken one may crash or
// hang, so each is asked in a child process (se_host describe-plugin) and a
// failure costs only its own line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "lv2/bundle_writer.h"
#include "se_host/commands.h"
#include "se_host/signals.h"
#include "validate/child_process.h"

namespace cli {

namespace {

// Longer than any library needs to describe itself.
constexpr int kTimeoutSeconds = 10;

struct Answer {
    bool described = false;
    std::string output;  // the child's stdout and stderr
    std::string failure;
};

Answer Ask(const std::string& program, const std::string& library, const std::string& output_path) {
    Answer answer;
    try {
        validate::ChildProcess child({program, "describe-plugin", library}, output_path);
        const bool ended = child.Wait(kTimeoutSeconds);
        if (!ended) child.Kill();
        std::ifstream in(output_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        answer.output = text.str();
        if (!ended) {
            answer.failure = "gave no answer in " + std::to_string(kTimeoutSeconds) + " s";
        } else if (child.End().crashed) {
            answer.failure = "crashed with " + child.End().crash;
        } else if (child.End().exit_code != 0) {
            // The child's last line says why.
            std::string line = answer.output;
            while (!line.empty() && line.back() == '\n') line.pop_back();
            if (const auto cut = line.rfind('\n'); cut != std::string::npos) line.erase(0, cut + 1);
            const std::string prefix = "se_host: ";
            if (line.compare(0, prefix.size(), prefix) == 0) line = line.substr(prefix.size());
            answer.failure =
                line.empty() ? "exited with " + std::to_string(child.End().exit_code) : line;
        } else {
            answer.described = true;
        }
    } catch (const engine::EngineError& error) {
        answer.failure = std::string("cannot ask it: ") + error.what();
    }
    return answer;
}

// Whether the file's bytes hold the names of the two entry points of a
// plug-in library, read without loading it: a library of another
// kind that shares the suffix (ld.so beside se_host in /usr/bin) is no
// plug-in, not a failed one. A file that cannot be read is left to the
// load to explain.
bool NamesEntryPoints(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    const std::string names[] = {std::string("getModuleProperties", 20),
                                 std::string("makeModule", 11)};
    bool found[2] = {false, false};
    constexpr std::size_t kChunk = 1 << 20;
    std::string window;
    std::vector<char> chunk(kChunk);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        // The tail of the last chunk, so that a name across two is found.
        window.erase(0, window.size() > 32 ? window.size() - 32 : 0);
        window.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        for (int i = 0; i < 2; ++i)
            found[i] = found[i] || window.find(names[i]) != std::string::npos;
        if (found[0] && found[1]) return true;
    }
    return found[0] || found[1];
}

int RunList() {
    const std::string program = validate::ThisProgram();
    std::error_code temp_error;
    const std::string output_path =
        (std::filesystem::temp_directory_path(temp_error) /
         ("se_host_list_" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
            .string();
    const TemporaryFileGuard guard({{output_path}}, "");
    std::map<std::string, std::string> seen;  // a name found earlier on the path hides later ones
    for (const std::string& folder : search::PluginSearchPath()) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == search::kPluginSuffix) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            const std::string name = file.stem().string();
            const std::string path = file.string();
            if (search::NotARegularFile(path).empty() && !NamesEntryPoints(path)) continue;
            const auto earlier = seen.emplace(name, path);
            // Listed too, so that a working library hidden by a failing one
            // is seen; render and validate load the first.
            const std::string shadowed =
                earlier.second ? "" : "  (shadowed by " + earlier.first->second + ")";
            // Beside se_host, not a module: what se_host lv2 puts in a bundle.
            if (file.filename() == lv2::kBridgeLibrary) {
                std::printf("%-28s the LV2 bridge, which se_host lv2 puts in bundles  %s\n",
                            name.c_str(), path.c_str());
                continue;
            }
            std::string failure = search::NotARegularFile(path);
            nlohmann::json described;
            if (failure.empty()) {
                const Answer answer = Ask(program, path, output_path);
                failure = answer.failure;
                if (answer.described) {
                    described = nlohmann::json::parse(answer.output, nullptr, false);
                    if (described.is_discarded()) failure = "gave an answer that is no JSON";
                }
            }
            if (!failure.empty()) {
                // The line ends with the path; the reason need not say it again.
                for (auto at = failure.find(" " + path); at != std::string::npos;
                     at = failure.find(" " + path))
                    failure.erase(at, path.size() + 1);
                std::printf("%-28s failed: %s  %s%s\n", name.c_str(), failure.c_str(), path.c_str(),
                            shadowed.c_str());
                continue;
            }
            std::printf("%-28s version %-6s \"%s\"  %s%s\n", name.c_str(),
                        std::to_string(described.value("version", 0)).c_str(),
                        described.value("long_name", std::string()).c_str(), path.c_str(),
                        shadowed.c_str());
        }
    }
    std::filesystem::remove(output_path, temp_error);
    return 0;
}

// One library's own description, as JSON on stdout.
int RunDescribe(const std::string& library_path) {
    validate::PrepareChild();  // a crash leaves no core file
    auto library = engine::PluginLibrary::Load(search::LocatePlugin(library_path));
    SEModuleProperties properties{};
    if (library->getModuleProperties(0, &properties) == 0)
        throw engine::EngineError("getModuleProperties(0) describes no module");
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    const nlohmann::json document = {{"short_name", text(properties.short_name)},
                                     {"long_name", text(properties.long_name)},
                                     {"version", properties.version_number}};
    std::printf("%s\n", document.dump().c_str());
    return 0;
}

}  // namespace

Command AddListCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand(
        "list",
        "List the plug-ins on the search path ($SE_PLUGIN_DIR, beside se_host, ../lib/se-modules)");
    return {command, [] { return RunList(); }};
}

Command AddDescribeCommand(CLI::App& app) {
    auto library = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("describe-plugin", "One library's names and version");
    command->group("");
    command->add_option("library", *library, "Library path")->required();
    return {command, [library] { return RunDescribe(*library); }};
}

}  // namespace cli
