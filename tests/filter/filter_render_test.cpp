// One fixed render whose output bytes must hash to the same constant on every
// target: the filter is reproducible bit for bit across platforms. The input
// is built from integer noise and float arithmetic that is exact or rounded
// the same everywhere (no library maths), and its own hash is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/filter/filter_harness.h"

namespace {

using namespace filter_test;

constexpr int kBlock = 512;
constexpr int kBlocks = 48;
constexpr std::uint32_t kSamples = kBlock * kBlocks;

struct Fnv1a {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    void Add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
    }
};

struct Input {
    std::vector<float> audio, cutoff, res;
};

// A rising chirp from a recursive quadrature oscillator plus white noise;
// cutoff sweeps from below zero past the stable band, resonance from 0 to
// 0.95 and back.
Input MakeInput() {
    Input in;
    std::uint32_t noise = 0x9E3779B9u;
    float s = 0.0f;
    float c = 0.6f;
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        const float k = 0.001f + 0.3f * static_cast<float>(i) / static_cast<float>(kSamples);
        c = c - k * s;
        s = s + k * c;
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const float white =
            static_cast<float>(static_cast<std::int32_t>(noise)) * (1.0f / 2147483648.0f);
        in.audio.push_back(s + 0.1f * white);
        const float t = static_cast<float>(i) / static_cast<float>(kSamples);
        in.cutoff.push_back(-0.2f + 1.3f * t);
        in.res.push_back(t < 0.5f ? 1.9f * t : 1.9f * (1.0f - t));
    }
    return in;
}

TEST(FilterRender, SameBitsOnEveryTarget) {
    const Input in = MakeInput();
    Fnv1a input_hash;
    input_hash.Add(in.audio.data(), in.audio.size() * sizeof(float));
    input_hash.Add(in.cutoff.data(), in.cutoff.size() * sizeof(float));
    input_hash.Add(in.res.data(), in.res.size() * sizeof(float));
    EXPECT_EQ(input_hash.hash, 0x0b568e84e02abfcbull) << std::hex << input_hash.hash;

    engine::Engine engine({44100.0f, kBlock});
    auto play = [](const std::vector<float>& samples) {
        return [&samples](std::uint32_t clock) { return samples[clock]; };
    };
    // ProcessAll, all six responses, coefficients per sample.
    engine::Instance& all = AddFilter(
        engine, {PIN_LPF, PIN_HPF, PIN_BPF, PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B}, true, "all");
    all.SetStream(PIN_AUDIO_IN, play(in.audio));
    all.SetStream(PIN_CUTOFF, play(in.cutoff));
    all.SetStream(PIN_RES, play(in.res));
    // A single output, coefficients per sample.
    engine::Instance& notch = AddFilter(engine, {PIN_NOTCH}, true, "notch");
    notch.SetStream(PIN_AUDIO_IN, play(in.audio));
    notch.SetStream(PIN_CUTOFF, play(in.cutoff));
    notch.SetStream(PIN_RES, play(in.res));
    // A single output, coefficients per call: steps of the sweeps every 700
    // samples, so calls also start inside blocks.
    engine::Instance& peak = AddFilter(engine, {PIN_PEAK_A}, true, "peak");
    peak.SetStream(PIN_AUDIO_IN, play(in.audio));
    for (std::uint32_t at = 0; at < kSamples; at += 700) {
        peak.SetValue(PIN_CUTOFF, in.cutoff[at], at);
        peak.SetValue(PIN_RES, in.res[at], at);
    }

    Fnv1a output_hash;
    float peak_magnitude = 0.0f;  // a hash of a blown-up render would prove little
    auto add = [&](const float* samples) {
        output_hash.Add(samples, kBlock * sizeof(float));
        for (int i = 0; i < kBlock; ++i)
            peak_magnitude = std::isfinite(samples[i])
                                 ? std::max(peak_magnitude, std::fabs(samples[i]))
                                 : std::numeric_limits<float>::infinity();
    };
    for (int block = 0; block < kBlocks; ++block) {
        engine.RunBlock();
        for (int pin : kOutputPins) add(all.Buffer(pin));
        add(notch.Buffer(PIN_NOTCH));
        add(peak.Buffer(PIN_PEAK_A));
    }
    EXPECT_LT(peak_magnitude, 50.0f);
    EXPECT_GT(peak_magnitude, 0.5f);
    EXPECT_EQ(output_hash.hash, 0x42d7a90848eb451cull) << std::hex << output_hash.hash;
    EXPECT_TRUE(engine.Breaches().empty());
}

}  // namespace
