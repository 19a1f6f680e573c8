// Wire facts of a signal: what a sample means in volts, and how sample clocks
// compare. [any call] throughout.
#pragma once

#include <cstdint>

namespace engine {

// A sample of 1.0 is 10 V on every audio pin.
inline constexpr double kVoltsPerSampleUnit = 10.0;

// Volts as a sample, unrounded: ramps compute from these.
inline double VoltsToSampleExact(double volts) { return volts / kVoltsPerSampleUnit; }
inline float VoltsToSample(double volts) { return static_cast<float>(VoltsToSampleExact(volts)); }
inline double SampleToVolts(float sample) {
    return static_cast<double>(sample) * kVoltsPerSampleUnit;
}

// The sample clock is 32 bits and wraps (after 27 hours at 44.1 kHz). Two
// clocks compare by their distance, so a wrap is no fault while the clocks
// compared lie within 2^31 samples of each other.
inline bool ClockBefore(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

}  // namespace engine
