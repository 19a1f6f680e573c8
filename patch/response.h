// The magnitude response of the filter plug-in's six outputs, measured through
// the plug-in itself: a one-sample impulse runs through a patch host and the
// impulse response of each output is transformed at log-spaced frequencies.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace patch {

struct ResponseSetting {
    double cutoff_volts = 5.0;  // the coefficient f is volts / 10
    double res_volts = 0.0;     // the damping q is 1 - volts / 10
};

struct ResponseOptions {
    std::string plugin = "Module";
    double sample_rate = 44100.0;
    int points = 200;  // frequencies, log-spaced from low_hz to the Nyquist
    double low_hz = 20.0;
    int impulse_frames = 32768;  // length of the impulse response taken
};

inline constexpr int kResponseOutputs = 6;

struct ResponseCurve {
    ResponseSetting setting;
    double predicted_cutoff_hz = 0.0;
    // Where NOTCH (high + low) has its zero: the cutoff as the plug-in puts it
    // (not a number when the response does not decay).
    double measured_cutoff_hz = 0.0;
    // False when the impulse response has not died away by its end (values
    // that are not finite included): the setting is past the stable band.
    bool decays = true;
    std::array<std::vector<double>, kResponseOutputs> db;  // per output, per frequency
};

struct Response {
    std::array<std::string, kResponseOutputs> outputs;  // the plug-in's pin names
    std::vector<double> frequencies_hz;
    std::vector<ResponseCurve> curves;
};

// Where a coefficient f puts the cutoff of this structure: fs·asin(f/2)/π
// (up to the Nyquist frequency, reached at f = 2).
double PredictedCutoffHz(double coefficient, double sample_rate);

// Throws EngineError (a PatchError for pins the plug-in lacks).
Response MeasureResponse(const ResponseOptions& options,
                         const std::vector<ResponseSetting>& settings);

}  // namespace patch
