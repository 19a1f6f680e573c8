/*
 * Carries check results from a child process to its parent and renders finished reports. In the
 * child, ResultWriter appends one JSON line per result; in the parent, ReadChildResults parses the
 * lines and ResultFromJson undoes what ToJson did. The ToJson overloads nest, a report holding
 * checks and a check holding failures, and ReportJson prints the outermost. JUnitXml builds its
 * text directly from the Report, passing free text through Escaped. Plans and patches travel
 * between the processes but are dropped from the report.
 */
#include "validate/report_json.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "validate/child_process.h"
#include "validate/replay.h"
#include "validate/report_text.h"

namespace validate {

namespace {

// TextOf turns the null back into an empty string, so the pair loses nothing on the way from child
// to parent.
nlohmann::json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

// A missing key, a null and a value of another type all give an empty string. json.value() would
// throw on the null that OrNull writes.
std::string TextOf(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The XML header declares UTF-8, so the bytes pass through ValidUtf8 first. Going byte by byte is
// then enough: the bytes of a multi-byte character are all 0x80 or above and match none of the
// cases.
std::string Escaped(const std::string& raw) {
    const std::string text = ValidUtf8(raw);
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Without the cast to unsigned, bytes from 0x80 up would be negative where char is
            // signed, count as below 0x20 and turn into spaces.
            default:
                // XML 1.0 allows no other control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                    out += ' ';
                else
                    out += c;
        }
    }
    return out;
}

}  // namespace

nlohmann::json ToJson(const Failure& failure) {
    nlohmann::json json = {{"message", failure.message},
                           {"seed", failure.seed},
                           {"plan", OrNull(failure.plan)},
                           {"plan_index", failure.plan_index},
                           {"sample_rate", failure.sample_rate},
                           {"block_size", failure.block_size},
                           {"clock", failure.clock},
                           {"pin", OrNull(failure.pin)},
                           {"value", OrNull(failure.value)},
                           {"saved", failure.saved}};
    // "replay" and "patch" exist only when there is something to hold; ResultFromJson tests for
    // the keys before reading them.
    if (failure.replay) json["replay"] = PlanToJson(*failure.replay);
    if (!failure.patch.empty())
        json["patch"] = {{"text", failure.patch}, {"test_files", failure.patch_files}};
    return json;
}

nlohmann::json ToJson(const CheckResult& result) {
    nlohmann::json failures = nlohmann::json::array();
    for (const Failure& failure : result.failures) {
        nlohmann::json entry = ToJson(failure);
        // Lets a failure taken out of the list still say which check it came from. ResultFromJson
        // does not read it.
        entry["check"] = result.name;
        failures.push_back(entry);
    }
    // Failing wins over skipping in the verdict. ResultFromJson takes passed from its own field
    // but skipped from the verdict, so a result with passed false and skipped true comes back as
    // failed and not skipped.
    return {{"name", result.name},
            {"title", result.title},
            {"verdict", !result.passed   ? "fail"
                        : result.skipped ? "skip"
                                         : "pass"},
            {"passed", result.passed},
            {"error", result.error},
            {"failure_count", result.failure_count},
            {"failures", failures},
            {"notes", result.notes},
            {"output", result.output},
            {"seconds", result.seconds}};
}

nlohmann::json ToJson(const Report& report) {
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckResult& check : report.checks) {
        nlohmann::json entry = ToJson(check);
        // The plan is in the saved replay file; the report stays readable.
        for (nlohmann::json& failure : entry["failures"]) {
            // The entry is a copy, so the report's own failures keep their plans. Erasing an
            // absent key does nothing.
            failure.erase("replay");
            failure.erase("patch");
        }
        checks.push_back(entry);
    }
    return {{"validator", "se_validate"},
            {"version", report.version},
            {"library", report.library},
            {"seed", report.seed},
            {"repeat", report.repeat},
            {"failed_seeds", report.failed_seeds},
            {"strictness", report.strictness},
            {"isolated", report.isolated},
            {"passed", report.Passed()},
            {"failed_count", report.FailedCount()},
            {"skipped_count", report.SkippedCount()},
            {"checks", checks}};
}

CheckResult ResultFromJson(const nlohmann::json& json) {
    CheckResult result;
    result.name = TextOf(json, "name");
    result.title = TextOf(json, "title");
    // A result without this field counts as failed, never as passed by default.
    result.passed = json.value("passed", false);
    result.skipped = TextOf(json, "verdict") == "skip";
    result.error = json.value("error", false);
    result.failure_count = json.value("failure_count", 0);
    result.notes = json.value("notes", std::vector<std::string>{});
    result.output = TextOf(json, "output");
    result.seconds = json.value("seconds", 0.0);
    for (const nlohmann::json& entry : json.value("failures", nlohmann::json::array())) {
        Failure failure;
        failure.message = TextOf(entry, "message");
        failure.seed = entry.value("seed", std::uint64_t{0});
        failure.plan = TextOf(entry, "plan");
        failure.plan_index = entry.value("plan_index", -1);
        failure.sample_rate = entry.value("sample_rate", 0.0f);
        failure.block_size = entry.value("block_size", 0);
        // The long long default keeps clocks beyond an int's range, such as 3000000000, whole.
        failure.clock = entry.value("clock", -1LL);
        failure.pin = TextOf(entry, "pin");
        failure.value = TextOf(entry, "value");
        // PlanFromJson throws engine::EngineError on a malformed plan, and nothing here catches
        // it.
        if (entry.contains("replay"))
            failure.replay = std::make_shared<const Plan>(PlanFromJson(entry["replay"]));
        if (entry.contains("patch")) {
            failure.patch = TextOf(entry["patch"], "text");
            failure.patch_files = entry["patch"].value("test_files", std::vector<std::string>{});
        }
        failure.saved = entry.value("saved", std::vector<std::string>{});
        result.failures.push_back(std::move(failure));
    }
    return result;
}

ResultWriter::ResultWriter(const std::string& path) : m_path(path) {
    // Creates the file or empties an old one, so results of an earlier run cannot be read as this
    // one's. The temporary closes it at once, and Write reopens it to append.
    std::ofstream(path, std::ios::trunc);
}

void ResultWriter::Write(const CheckResult& result) {
    const nlohmann::json line = {{"result", ToJson(result)}, {"output_to", OutputOffset()}};
    // Cleared so that the message below cannot report an error left by some earlier call. If the
    // failure sets no errno, EIO stands in.
    errno = 0;
    std::ofstream out(m_path, std::ios::app);
    // An indent of -1 keeps the object on one line, and newlines inside strings are escaped, so
    // one line is one result, as ReadChildResults expects. The replace handler keeps bad UTF-8
    // from throwing.
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    // Closing pushes the buffered bytes out and records a failure in the stream's state, so the
    // test has to come after it.
    out.close();
    if (!out) {
        // The parent reads this line, in place of a verdict, as the
        // validator's own failure.
        std::fprintf(stderr, "\nse_validate: cannot write %s: %s\n", m_path.c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers and need not flush streams, which is why
        // stderr is flushed just before.
        std::_Exit(kOwnWriteFailed);
    }
}

std::string ReportJson(const Report& report) {
    // The default handler would throw on a byte that is not UTF-8, and the whole report would be
    // lost.
    return ToJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<ChildResult> ReadChildResults(const std::string& path) {
    std::vector<ChildResult> results;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // getline meets the end of the file only when no newline closed the line. Two finished
        // lines and half a third therefore give two results.
        if (in.eof()) break;  // a line not yet ended
        const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        // Stops here instead of skipping the line, so the results are an unbroken run from the
        // child's first.
        if (json.is_discarded()) break;
        results.push_back({ResultFromJson(json["result"]), json.value("output_to", -1LL)});
    }
    return results;
}

std::string JUnitXml(const Report& report) {
    double seconds = 0.0;
    int errors = 0;
    for (const CheckResult& check : report.checks) {
        seconds += check.seconds;
        if (check.error) ++errors;
    }
    const std::string tests = std::to_string(report.checks.size());
    // Puts each failed check under one heading: with a FailedCount of 5 and 2 errors, failures is
    // 3 and errors 2. This relies on a check with an error also counting as failed. Both suite
    // elements share the totals, as there is one suite.
    const std::string totals =
        "tests=\"" + tests + "\" failures=\"" + std::to_string(report.FailedCount() - errors) +
        "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
        std::to_string(report.SkippedCount()) + "\" time=\"" + std::to_string(seconds) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"se_validate\" " + totals + ">\n";
    xml += "  <testsuite name=\"" + Escaped(report.library) + "\" " + totals + ">\n";
    xml += "    <properties>\n      <property name=\"seed\" value=\"" +
           std::to_string(report.seed) + "\"/>\n      <property name=\"strictness\" value=\"" +
           std::to_string(report.strictness) + "\"/>\n      <property name=\"version\" value=\"" +
           Escaped(report.version) + "\"/>\n    </properties>\n";
    for (const CheckResult& check : report.checks) {
        // The class is the part of the name before the first dot, "a" for "a.b". Without a dot,
        // find gives npos and substr returns the whole name.
        xml += "    <testcase classname=\"" + Escaped(check.name.substr(0, check.name.find('.'))) +
               "\" name=\"" + Escaped(check.name) + "\" time=\"" + std::to_string(check.seconds) +
               "\">\n";
        if (check.skipped) {
            // The last note is taken as the reason for skipping.
            const std::string why = check.notes.empty() ? std::string() : check.notes.back();
            xml += "      <skipped message=\"" + Escaped(why) + "\"/>\n";
        }
        if (!check.passed) {
            // One element per test case: the first finding as its message,
            // every finding in its text.
            const std::string first =
                check.failures.empty() ? "failed" : check.failures.front().message;
            std::string text;
            for (const Failure& failure : check.failures) text += failure.message + "\n";
            // failure_count can exceed the failures kept: a count of 12 with 10 kept adds "... and
            // 2 more". A difference of zero or less adds nothing.
            const int more = check.failure_count - static_cast<int>(check.failures.size());
            if (more > 0) text += "... and " + std::to_string(more) + " more\n";
            const char* element = check.error ? "error" : "failure";
            const std::string type = check.error ? "no verdict" : check.name;
            xml += std::string("      <") + element + " message=\"" + Escaped(first) +
                   "\" type=\"" + Escaped(type) + "\">" + Escaped(text) + "</" + element + ">\n";
        }
        // Outside the branches above, so the output of a check that passed or was skipped is kept
        // too.
        if (!check.output.empty())
            xml += "      <system-err>" + Escaped(check.output) + "</system-err>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace validate
