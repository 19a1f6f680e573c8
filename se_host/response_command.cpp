// se_host response: the filter plug-in's six magnitude responses for a few
// cutoff and resonance settings, as CSV and as a PNG drawn by gnuplot.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/plugin_search.h"
#include "engine/signal_units.h"
#include "patch/output_file.h"
#include "patch/response.h"
#include "se_host/commands.h"
#include "se_host/render_output.h"
#include "se_host/signals.h"

namespace cli {

namespace {

// The option parser writes straight into these fields, so their initial values are the defaults.
// Settings stay as text until RunResponse parses them, which lets a bad one be reported in the
// command's own words.
struct ResponseCommandOptions {
    std::string png = "out/response.png";
    std::string csv;  // next to the PNG when empty
    std::vector<std::string> settings;
    patch::ResponseOptions measure;
    bool force = false;
};

// Low, middle and top of the stable band without resonance, one setting just
// inside the edge where the cutoff stops following the coefficient, and two
// with strong resonance.
const std::vector<patch::ResponseSetting> kDefaultSettings = {{1.0, 0.0},  {5.0, 0.0}, {10.0, 0.0},
                                                              {12.0, 0.0}, {2.0, 9.0}, {10.0, 9.0}};

// Indexed by setting modulo 8, for a curve and its dashed cutoff line alike, so the two match. A
// ninth setting takes the first colour again.
const char* const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"};

// Accepts two numbers with one comma between them and nothing left over, and throws UsageError for
// the rest.
patch::ResponseSetting ParseSetting(const std::string& text) {
    const auto comma = text.find(',');
    patch::ResponseSetting setting;
    try {
        if (comma == std::string::npos) throw std::invalid_argument(text);
        std::size_t used = 0;
        setting.cutoff_volts = std::stod(text.substr(0, comma), &used);
        // stod stops quietly at the first character it cannot use, so the count must reach the
        // comma. For "10x,9" it reads 2 characters while the comma is at 3, and the setting is
        // refused.
        if (used != comma) throw std::invalid_argument(text);
        const std::string res = text.substr(comma + 1);
        setting.res_volts = std::stod(res, &used);
        if (used != res.size()) throw std::invalid_argument(text);
    } catch (const std::logic_error&) {
        // logic_error is the base of both exceptions stod throws, invalid_argument and
        // out_of_range, so a number too large for a double gets this message too.
        throw UsageError("--setting takes CUTOFF_VOLTS,RES_VOLTS (as 10,9), not \"" + text + "\"");
    }
    // The pins carry 32-bit floats.
    const double largest = engine::SampleToVolts(std::numeric_limits<float>::max());
    // stod also reads "nan" and "inf". The negated test refuses both, as a comparison with NaN is
    // false.
    if (!(std::fabs(setting.cutoff_volts) <= largest && std::fabs(setting.res_volts) <= largest))
        throw UsageError("--setting " + text + ": a 32-bit sample cannot hold it");
    return setting;
}

// Before measuring: a name that says what the file holds, so a slip such as
// --csv demo.toml cannot turn a patch into a table.
void CheckName(const std::string& path, const char* extension, const char* option) {
    // Standard output is not possible here: "-" has no extension and so fails the suffix test
    // below.
    CheckOutputName(path);
    std::string suffix = std::filesystem::path(path).extension().string();
    // The cast matters because tolower is undefined for negative values, which a plain char may
    // hold in a non-ASCII name. Lower case lets ".PNG" pass as ".png".
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix != extension)
        throw UsageError(std::string(option) + " " + path + ": the name must end in " + extension);
}

// This text goes between single quotes in the gnuplot script, so it must not contain one.
std::string Label(const patch::ResponseCurve& curve) {
    char text[128];
    std::snprintf(text, sizeof text, "cutoff %g V, res %g V (fc %.0f Hz)%s",
                  curve.setting.cutoff_volts, curve.setting.res_volts, curve.predicted_cutoff_hz,
                  curve.decays ? "" : ", does not decay");
    return text;
}

// Gives one row for each pair of setting and frequency, repeating the setting's columns so that a
// row can be read alone. Six settings at 200 frequencies make 1200 rows below the header. The
// curves' db lists must follow the order of the output names, because the header is built from
// those.
std::string CsvText(const patch::Response& response) {
    std::ostringstream out;
    out << "cutoff_volts,res_volts,predicted_cutoff_hz,decays,frequency_hz";
    for (const std::string& name : response.outputs) out << "," << name << "_db";
    out << "\n";
    char number[32];
    for (const patch::ResponseCurve& curve : response.curves) {
        for (std::size_t i = 0; i < response.frequencies_hz.size(); ++i) {
            std::snprintf(number, sizeof number, "%.2f", curve.predicted_cutoff_hz);
            out << curve.setting.cutoff_volts << "," << curve.setting.res_volts << "," << number
                << "," << (curve.decays ? 1 : 0) << ",";
            // The buffer is used again here, which is fine because the cutoff it held has already
            // been streamed.
            std::snprintf(number, sizeof number, "%.3f", response.frequencies_hz[i]);
            out << number;
            for (const auto& db : curve.db) {
                std::snprintf(number, sizeof number, "%.4f", db[i]);
                out << "," << number;
            }
            out << "\n";
        }
    }
    return out.str();
}

// write may take fewer bytes than it was offered, so the loop goes on from where the last call
// ended. An empty text writes nothing.
void WriteAll(const patch::OutputFile& file, const std::string& path, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = write(file.Descriptor(), text.data() + done, text.size() - done);
        if (put <= 0)
            throw engine::EngineError("cannot write " + path + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(put);
    }
}

// The gnuplot script, data inline, for a 2 x 3 grid of panels.
std::string PlotScript(const std::string& png, const patch::Response& response,
                       const patch::ResponseOptions& options) {
    // The data comes first, as one named block for each setting, because every panel reads the
    // same blocks. A block's first column is the frequency and the outputs follow from column 2.
    std::string script;
    char line[512];
    for (std::size_t s = 0; s < response.curves.size(); ++s) {
        script += "$s" + std::to_string(s) + " << EOD\n";
        for (std::size_t i = 0; i < response.frequencies_hz.size(); ++i) {
            std::snprintf(line, sizeof line, "%.3f", response.frequencies_hz[i]);
            script += line;
            for (const auto& db : response.curves[s].db) {
                std::snprintf(line, sizeof line, " %.4f", db[i]);
                script += line;
            }
            script += "\n";
        }
        script += "EOD\n";
    }
    std::string escaped;
    // The path ends up in a double-quoted gnuplot string, where a quote would end it and a
    // backslash would start an escape. Both get a backslash in front.
    for (char c : png) escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    script += "set terminal pngcairo size 1500,920 font 'Sans,10'\n";
    script += "set output \"" + escaped + "\"\n";
    std::snprintf(line, sizeof line,
                  "set multiplot layout 2,3 title \"%s: magnitude response of the six outputs "
                  "(impulse through the plug-in, %.0f Hz; dashed lines: fs asin(f/2)/pi)\" "
                  "font 'Sans,13'\n",
                  options.plugin.c_str(), options.sample_rate);
    script += line;
    // The axis is logarithmic, so low_hz must be above zero. The right edge is the Nyquist
    // frequency, 22050 Hz at a rate of 44100.
    std::snprintf(line, sizeof line, "set logscale x\nset xrange [%g:%g]\n", options.low_hz,
                  options.sample_rate / 2.0);
    script += line;
    // Appended as it stands, without snprintf, so the percent signs reach gnuplot, which labels
    // 1000 as "1k".
    script += "set yrange [-60:30]\nset grid\nset format x '%.0s%c'\n";
    script += "set xlabel 'Hz'\nset ylabel 'dB'\nset key bottom left font 'Sans,8'\n";
    for (std::size_t k = 0; k < response.outputs.size(); ++k) {
        // Arrows last from one plot to the next, so without this each panel would add its lines on
        // top of the previous ones.
        script += "unset arrow\n";
        for (std::size_t s = 0; s < response.curves.size(); ++s) {
            const double fc = response.curves[s].predicted_cutoff_hz;
            // A cutoff at or below the left edge, or NaN, has no place on the axis and gets no
            // line.
            if (!(fc > options.low_hz)) continue;
            std::snprintf(line, sizeof line,
                          "set arrow from %g, graph 0 to %g, graph 1 nohead dt 2 lw 1 lc rgb "
                          "'%s'\n",
                          fc, fc, kColours[s % 8]);
            script += line;
        }
        script += "set title '" + response.outputs[k] + "'\n";
        // The colours mean the same in each panel, so one key in the first is enough.
        script += k == 0 ? "set key\n" : "unset key\n";
        script += "plot ";
        // Joins the curves into a single plot command. For the second setting and the third output
        // (s = 1, k = 2) the source is "$s1 using 1:4", as column 1 is the frequency.
        for (std::size_t s = 0; s < response.curves.size(); ++s) {
            // A response that does not decay has no meaningful transform: it
            // stays in the key only.
            const std::string data =
                response.curves[s].decays
                    ? "$s" + std::to_string(s) + " using 1:" + std::to_string(k + 2)
                    : "'+' using 1:(NaN)";
            std::snprintf(line, sizeof line, "%s%s with lines lw 2 lc rgb '%s' title '%s'",
                          s == 0 ? "" : ", ", data.c_str(), kColours[s % 8],
                          Label(response.curves[s]).c_str());
            script += line;
        }
        script += "\n";
    }
    script += "unset multiplot\n";
    return script;
}

// gnuplot draws into `file` (the temporary beside the PNG); `png` names it
// in messages.
void Plot(const std::string& file, const std::string& png, const patch::Response& response,
          const patch::ResponseOptions& options) {
    const std::string script = PlotScript(file, response, options);
    FILE* gnuplot = popen("gnuplot", "w");
    // popen starts a shell, which then runs gnuplot. Null therefore means that the pipe or the
    // process could not be made, not that gnuplot is missing.
    if (gnuplot == nullptr) throw engine::EngineError("cannot start gnuplot to draw " + png);
    std::fwrite(script.data(), 1, script.size(), gnuplot);
    // Closing the pipe ends the script, and pclose waits for gnuplot to exit, so the picture is
    // finished before the caller commits it.
    const int status = pclose(gnuplot);
    if (status != 0)
        throw engine::EngineError("gnuplot could not draw " + png +
                                  " (is gnuplot-nox installed? scripts/setup.sh installs it)");
}

// Checks the options and names first, then measures, then writes both files and puts them in
// place. Failures leave as exceptions, so the one value returned is 0.
int RunResponse(ResponseCommandOptions& options) {
    std::vector<patch::ResponseSetting> settings;
    for (const std::string& text : options.settings) settings.push_back(ParseSetting(text));
    if (settings.empty()) settings = kDefaultSettings;
    if (options.measure.points < 2 || options.measure.points > 10000)
        throw UsageError("--points takes 2 to 10000 frequencies");
    const double rate = options.measure.sample_rate;
    // Negated so that a NaN rate is refused as well.
    if (!(rate >= 1.0 && rate <= 1.0e7)) throw UsageError("--sample-rate takes 1 to 10000000 Hz");
    // Without --csv the table sits beside the plot: out/response.png gives out/response.csv.
    const std::string csv =
        !options.csv.empty()
            ? options.csv
            : std::filesystem::path(options.png).replace_extension(".csv").string();
    // Compares the names as text, without touching the disk, so "out/./a.png" and "out/a.png"
    // count as the same.
    if (std::filesystem::path(csv).lexically_normal() ==
        std::filesystem::path(options.png).lexically_normal())
        throw UsageError("the plot and the CSV would both be " + csv + ": name them apart");
    CheckName(options.png, ".png", "-o");
    CheckName(csv, ".csv", "--csv");
    const std::string library = search::LocatePlugin(options.measure.plugin);
    const std::vector<patch::FileRead> reads = {{library, "the plug-in"}};
    for (const std::string& path : {options.png, csv}) {
        std::error_code error;
        // The error_code form does not throw when the path cannot be examined, as when it does not
        // exist yet. It returns false and the checks go on.
        if (std::filesystem::is_directory(path, error))
            throw engine::EngineError("cannot write " + path + ": it is a folder");
        // The plug-in library is the one file read here, so neither output may be that file under
        // another name.
        CheckNotOverwriting(path, reads);
    }

    // Runs before either output file is opened, so a plug-in that fails leaves nothing to clear
    // up.
    const patch::Response response = patch::MeasureResponse(options.measure, settings);
    patch::OutputFile csv_file(csv, options.force);
    patch::OutputFile png_file(options.png, options.force);
    // The PNG's first: a folder both need is made for the CSV.
    std::vector<Removal> removals = TemporariesOf(png_file);
    for (const Removal& removal : TemporariesOf(csv_file)) removals.push_back(removal);
    // Registers the temporaries with the signal handlers until the function is left. It is
    // declared after both files, so it is destroyed before them, while they still exist. Messages
    // about an interrupted run name the PNG.
    const TemporaryFileGuard guard(removals, options.png);
    WriteAll(csv_file, csv, CsvText(response));
    // gnuplot opens its output by name, so it needs a path where the CSV uses a descriptor. With
    // no temporary, it draws into the PNG itself.
    Plot(png_file.TemporaryPath().empty() ? options.png : png_file.TemporaryPath(), options.png,
         response, options.measure);
    // Both commits wait until both contents are complete: if gnuplot fails, Plot throws and
    // neither file is committed.
    csv_file.Commit();
    png_file.Commit();

    for (const patch::ResponseCurve& curve : response.curves) {
        // The initial text stands for a curve that does not decay, which has no measured cutoff to
        // show.
        char measured[48] = "does not decay: nothing damps it";
        if (curve.decays)
            std::snprintf(measured, sizeof measured, "%.0f Hz measured (NOTCH zero)",
                          curve.measured_cutoff_hz);
        std::printf("cutoff %5.1f V, res %4.1f V: cutoff %7.0f Hz by fs asin(f/2)/pi, %s\n",
                    curve.setting.cutoff_volts, curve.setting.res_volts, curve.predicted_cutoff_hz,
                    measured);
    }
    std::printf("wrote %s and %s\n", options.png.c_str(), csv.c_str());
    return 0;
}

}  // namespace

// The parser keeps references to the option fields and fills them after this function has
// returned. The lambda's copy of the shared pointer keeps them alive, so the returned Command must
// be held until parsing and running are done.
Command AddResponseCommand(CLI::App& app) {
    auto options = std::make_shared<ResponseCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "response", "Measure the filter plug-in's six magnitude responses; write CSV and a PNG");
    command->add_option("-o,--output", options->png, "PNG to draw (default out/response.png)");
    command->add_option("--csv", options->csv, "CSV to write (default: the PNG's name, .csv)");
    command->add_option("--setting", options->settings,
                        "CUTOFF_VOLTS,RES_VOLTS to measure (repeatable; default: six settings "
                        "across the stable band)");
    command->add_option("--plugin", options->measure.plugin, "Filter plug-in (default Module)");
    // Any number is taken at this stage; RunResponse checks the ranges of the rate and of
    // --points.
    command->add_option("--sample-rate", options->measure.sample_rate,
                        "Sample rate in Hz (default 44100)");
    command->add_option("--points", options->measure.points,
                        "Frequencies, log-spaced from 20 Hz to the Nyquist (default 200)");
    command->add_flag("--force", options->force,
                      "Write a file that has other hard links in place, keeping the links");
    return {command, [options] { return RunResponse(*options); }};
}

}  // namespace cli
