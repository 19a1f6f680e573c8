// A module that leaves the floating-point control changed (round toward
// zero, FTZ and DAZ, set in every process call and never put back) beside
// the filter: the host puts the state back after each call, so the filter
// computes exactly what it computes alone, and the change is reported once.
#include "engine/fp_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "svf_filter/filter_module.h"

namespace {

// Runs the filter for 200 blocks of 64 samples and returns its 12,800 output samples, handing the
// engine's breaches back through the parameter. No Connect joins breaker and filter, and the
// filter's input depends on the clock alone, so two runs can differ only through state the modules
// share, such as the thread's floating-point control.
std::vector<float> FilterOutput(bool beside_breaker, std::vector<engine::Breach>& breaches) {
    engine::Engine engine({44100.0f, 64});
    engine::Instance* breaker = nullptr;
    if (beside_breaker) {
        breaker = &engine.AddInstance(FP_BREAKER_PATH, {"breaker"});
        breaker->SetStream(0, [](std::uint32_t clock) { return 0.1f * std::sin(0.01f * clock); });
        breaker->MarkRecorded(3);
    }
    engine::Instance& filter = engine.AddInstance("Module", {"filter"});
    filter.SetStream(PIN_AUDIO_IN, [](std::uint32_t clock) {
        return 0.5f * std::sin(0.003f * static_cast<float>(clock)) +
               0.25f * std::sin(0.0711f * static_cast<float>(clock));
    });
    filter.SetValue(PIN_CUTOFF, 0.137f);
    filter.SetValue(PIN_RES, 0.71f);
    filter.SetChoice(PIN_ACTIVE, 1);
    filter.MarkRecorded(PIN_LPF);
    engine.Open();
    std::vector<float> output;
    for (int block = 0; block < 200; ++block) {
        engine.RunBlock();
        // Copied after each block, since the next one writes the buffer again; 64 must match the
        // block size given to the engine above.
        output.insert(output.end(), filter.Buffer(PIN_LPF), filter.Buffer(PIN_LPF) + 64);
    }
    // Copied out because the engine is destroyed on return.
    breaches = engine.Breaches();
    return output;
}

TEST(FpControl, AModuleThatChangesItCannotChangeItsNeighboursOutput) {
    // Read before either run, so the later comparison covers what both engines leave behind on
    // this thread.
    const engine::FpControl host = engine::ReadFpControl();
    std::vector<engine::Breach> alone_breaches;
    std::vector<engine::Breach> beside_breaches;
    const std::vector<float> alone = FilterOutput(false, alone_breaches);
    const std::vector<float> beside = FilterOutput(true, beside_breaches);
    EXPECT_TRUE(engine::ReadFpControl().SameControl(host));
    EXPECT_TRUE(alone_breaches.empty());
    ASSERT_EQ(alone.size(), beside.size());
    std::size_t differing = 0;
    // Compares bits, not values: == would take 0.0 and -0.0 as equal and a NaN as different from
    // itself.
    for (std::size_t i = 0; i < alone.size(); ++i)
        differing += std::memcmp(&alone[i], &beside[i], sizeof(float)) != 0;
    EXPECT_EQ(differing, 0u);
    // The breaker ran in 200 blocks, yet one record is expected; the assert also guards the [0]
    // below.
    ASSERT_EQ(beside_breaches.size(), 1u) << "once per instance";
    EXPECT_EQ(beside_breaches[0].instance, "breaker");
    EXPECT_NE(beside_breaches[0].what.find("process call returned with the floating-point control "
                                           "changed (MXCSR"),
              std::string::npos)
        << beside_breaches[0].what;
    EXPECT_NE(beside_breaches[0].what.find("rounding (bits 13-14) toward zero, FTZ (bit 15) on, "
                                           "DAZ (bit 6) on"),
              std::string::npos)
        << beside_breaches[0].what;
}

}  // namespace
