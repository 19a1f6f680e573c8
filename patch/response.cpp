/*
 * Measures a filter's gain over frequency by playing a one-sample impulse through it and
 * transforming what comes out. MeasureResponse checks the plug-in's pins on a scratch engine, then
 * builds a patch for each setting, renders it to its end into one interleaved buffer and splits
 * that buffer by output. Each output becomes a row of decibels on a frequency grid shared by the
 * curves, and the notch row also gives the measured cutoff. The order of kOutputs ties these steps
 * together: entry k is patch channel k + 1, column k of the buffer and db[k].
 */
#include "patch/response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "engine/plugin_search.h"
#include "patch/render.h"

namespace patch {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The index of "NOTCH" in kOutputs; reordering that list means changing this too.
constexpr int kNotch = 3;
const std::array<std::string, kResponseOutputs> kOutputs = {"LPF",   "HPF",    "BPF",
                                                            "NOTCH", "PEAK:A", "PEAK:B"};

Breakpoint Point(double seconds, Value value) {
    Breakpoint point;
    point.seconds = seconds;
    point.value = std::move(value);
    return point;
}

Value Volts(double volts) {
    Value value;
    value.kind = Value::Kind::Number;
    value.number = volts;
    return value;
}

Value Choice(const std::string& name) {
    Value value;
    value.kind = Value::Kind::Text;
    value.text = name;
    return value;
}

PinSetting Pin(const std::string& name, std::vector<Breakpoint> points) {
    PinSetting setting;
    setting.pin = name;
    // Read the count before the move below empties the vector. One point is a constant, two or
    // more make the pin change over time.
    setting.timed = points.size() > 1;
    setting.points = std::move(points);
    return setting;
}

// One filter, an impulse of one sample at full scale (10 V) on its input, and
// all six outputs written.
Patch ImpulsePatch(const ResponseOptions& options, const ResponseSetting& setting) {
    Patch patch;
    patch.file = "response";
    patch.sample_rate = options.sample_rate;
    // The division is done in double: 32768 frames at 44100 Hz last about 0.743 s.
    patch.duration_seconds = options.impulse_frames / options.sample_rate;
    PatchModule filter;
    filter.name = "filter";
    filter.plugin = options.plugin;
    const double one_sample = 1.0 / options.sample_rate;
    // The second breakpoint ends the impulse one sample period later, about 22.7 µs at 44100 Hz.
    // The other pins have a single point and hold still, so what the outputs do comes from the
    // impulse.
    filter.pins.push_back(Pin("Audio_in", {Point(0.0, Volts(10.0)), Point(one_sample, Volts(0))}));
    filter.pins.push_back(Pin("Cutoff (0-10v coeff)", {Point(0.0, Volts(setting.cutoff_volts))}));
    filter.pins.push_back(Pin("Res 0-10v", {Point(0.0, Volts(setting.res_volts))}));
    filter.pins.push_back(Pin("Active", {Point(0.0, Choice("ON"))}));
    patch.modules.push_back(filter);
    for (int k = 0; k < kResponseOutputs; ++k) {
        OutputSpec output;
        // The module name here has to match filter.name above.
        output.pin = {"filter", kOutputs[static_cast<std::size_t>(k)]};
        output.channel = k + 1;
        patch.outputs.push_back(output);
    }
    return patch;
}

// |H(e^jw)| = |sum h[n] z^n| with z = e^-jw, by Horner from the end: one
// complex multiply-add per sample and no phase drift.
double Magnitude(const std::vector<double>& h, double hz, double sample_rate) {
    // Radians per sample: 11025 Hz at a rate of 44100 gives pi/2, so z is -j.
    const double w = 2.0 * kPi * hz / sample_rate;
    const std::complex<double> z(std::cos(w), -std::sin(w));
    std::complex<double> sum = 0.0;
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
    // an empty response gives 0. For h = {a, b} the sum is b, then b * z + a.
    for (std::size_t n = h.size(); n-- > 0;) sum = sum * z + h[n];
    return std::abs(sum);
}

// The minimum of |H| between two frequencies that bracket it.
double Minimum(const std::vector<double>& h, double low, double high, double sample_rate) {
    // Golden-section search: each round keeps about 0.618 of the bracket, so 80 rounds shrink it
    // by roughly 2e-17, past what a double can resolve. It finds the right point if the bracket
    // holds a single dip.
    constexpr double kGolden = 0.6180339887498949;
    for (int i = 0; i < 80; ++i) {
        const double a = high - kGolden * (high - low);
        const double b = low + kGolden * (high - low);
        if (Magnitude(h, a, sample_rate) < Magnitude(h, b, sample_rate))
            high = b;
        else
            low = a;
    }
    return (low + high) / 2.0;
}

// Not a number where the response itself is not finite (past the stable band).
double Decibels(double magnitude) {
    // The floor of -200 dB keeps a silent output finite, where log10(0) would be minus infinity. A
    // magnitude of 0.5 gives about -6.02 dB.
    if (!std::isfinite(magnitude)) return std::numeric_limits<double>::quiet_NaN();
    return magnitude > 0.0 ? std::max(-200.0, 20.0 * std::log10(magnitude)) : -200.0;
}

// The pins the impulse patch uses: a plug-in without them is not the filter.
void CheckIsTheFilter(const std::string& library) {
    // This engine is used for looking up pins and runs no block. The flag passed to FindPin tells
    // inputs (false) from outputs (true), and a negative index means the pin is missing.
    engine::Engine probe;
    const engine::Instance& instance = probe.AddInstance(engine::PluginLibrary::Load(library));
    const char* const inputs[] = {"Audio_in", "Cutoff (0-10v coeff)", "Res 0-10v", "Active"};
    for (const char* name : inputs)
        if (instance.FindPin(name, false) < 0)
            throw engine::EngineError(library + " has no input \"" + name +
                                      "\": response measures the filter plug-in (Module)");
    for (const std::string& name : kOutputs)
        if (instance.FindPin(name, true) < 0)
            throw engine::EngineError(library + " has no output \"" + name +
                                      "\": response measures the filter plug-in (Module)");
}

}  // namespace

double PredictedCutoffHz(double coefficient, double sample_rate) {
    // asin is undefined above 1, so the clamp makes a coefficient of 2 or more give pi/2, which is
    // half the sample rate. With f = 0.5 at 44100 Hz the result is about 3547 Hz.
    const double half = std::min(std::fabs(coefficient) / 2.0, 1.0);
    return sample_rate * std::asin(half) / kPi;
}

Response MeasureResponse(const ResponseOptions& options,
                         const std::vector<ResponseSetting>& settings) {
    // Named on the command line, so it may lie outside the search path.
    const std::string library = search::LocatePlugin(options.plugin);
    CheckIsTheFilter(library);
    LoadOptions load;
    load.allow_plugin_path = true;
    ResponseOptions located = options;
    // The patch gets the path that was just checked, so the plug-in probed and the one measured
    // come from the same file.
    located.plugin = library;

    Response response;
    response.outputs = kOutputs;
    const double nyquist = options.sample_rate / 2.0;
    // With fewer than two points the exponent below would divide by zero.
    const int points = std::max(options.points, 2);
    // The first point is low_hz and the last the Nyquist frequency. With 200 points from 20 to
    // 22050 Hz each lies about 3.6% above the one before.
    for (int i = 0; i < points; ++i)
        response.frequencies_hz.push_back(options.low_hz *
                                          std::pow(nyquist / options.low_hz, i / (points - 1.0)));

    for (const ResponseSetting& setting : settings) {
        // A newly bound patch for each setting, so no filter state carries over from the previous
        // curve.
        BoundPatch bound(ImpulsePatch(located, setting), nullptr, load);
        std::vector<float> frames;
        while (!bound.Done()) bound.RenderBlock(frames);

        ResponseCurve curve;
        curve.setting = setting;
        curve.measured_cutoff_hz = std::numeric_limits<double>::quiet_NaN();
        curve.predicted_cutoff_hz = PredictedCutoffHz(
            engine::VoltsToSampleExact(setting.cutoff_volts), options.sample_rate);
        // Frames per output: the buffer holds kResponseOutputs samples for each frame.
        const std::size_t length = frames.size() / kResponseOutputs;
        for (int k = 0; k < kResponseOutputs; ++k) {
            std::vector<double> h(length);
            double peak = 0.0;
            double tail_peak = 0.0;
            for (std::size_t n = 0; n < length; ++n) {
                h[n] = frames[n * kResponseOutputs + static_cast<std::size_t>(k)];
                if (!std::isfinite(h[n])) curve.decays = false;
                peak = std::max(peak, std::fabs(h[n]));
                // The last quarter of the response: from sample 24576 on when there are 32768.
                if (n >= length - length / 4) tail_peak = std::max(tail_peak, std::fabs(h[n]));
            }
            // Decayed means the tail is at least 60 dB below the peak; a silent output passes, as
            // 0 <= 0. std::max passes over NaN here, so it is the isfinite test above that catches
            // those.
            if (!(tail_peak <= 1e-3 * peak)) curve.decays = false;
            // Once the filter has settled the rest adds nothing.
            std::size_t used = length;
            while (used > 1 && std::fabs(h[used - 1]) <= 1e-12) --used;
            h.resize(used);

            // The impulse was 1.0 (10 V) high, so |H| is the gain.
            auto& db = curve.db[static_cast<std::size_t>(k)];
            for (double hz : response.frequencies_hz)
                db.push_back(Decibels(Magnitude(h, hz, options.sample_rate)));
            if (k == kNotch && curve.decays) {
                // The grid gives the dip to within one step, so its neighbours on both sides
                // bracket it for the finer search. At either end of the grid the bracket is
                // clamped to one step, such as points 0 and 1.
                const auto lowest = std::min_element(db.begin(), db.end()) - db.begin();
                const auto& hz = response.frequencies_hz;
                const auto below =
                    static_cast<std::size_t>(std::max<std::ptrdiff_t>(lowest - 1, 0));
                const auto above = std::min(static_cast<std::size_t>(lowest) + 1, hz.size() - 1);
                curve.measured_cutoff_hz = Minimum(h, hz[below], hz[above], options.sample_rate);
            }
        }
        response.curves.push_back(std::move(curve));
    }
    return response;
}

}  // namespace patch
