// The filter's magnitude responses measured through the plug-in.
#include "patch/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLpf = 0;
constexpr int kBpf = 2;

// The value at the frequency nearest to `hz`.
double At(const patch::Response& response, const std::vector<double>& db, double hz) {
    const auto& f = response.frequencies_hz;
    std::size_t best = 0;
    for (std::size_t i = 1; i < f.size(); ++i)
        if (std::fabs(std::log(f[i] / hz)) < std::fabs(std::log(f[best] / hz))) best = i;
    return db[best];
}

TEST(Response, TheNotchSitsWhereTheCoefficientPutsTheCutoff) {
    patch::ResponseOptions options;
    options.points = 80;
    const auto response = patch::MeasureResponse(
        options, {{1.0, 0.0}, {5.0, 0.0}, {10.0, 0.0}, {12.0, 0.0}, {2.0, 9.0}});
    ASSERT_EQ(response.curves.size(), 5u);
    for (const auto& curve : response.curves) {
        SCOPED_TRACE(curve.setting.cutoff_volts);
        EXPECT_TRUE(curve.decays);
        // fs·asin(f/2)/π: 702 Hz at 1 V, 7350 Hz (a sixth of 44.1 kHz) at 10 V.
        EXPECT_NEAR(curve.measured_cutoff_hz / curve.predicted_cutoff_hz, 1.0, 1e-3);
        EXPECT_NEAR(At(response, curve.db[kLpf], 20.0), 0.0, 0.05);  // unity gain at DC
    }
    EXPECT_NEAR(response.curves[2].predicted_cutoff_hz, 44100.0 / 6.0, 0.01);
}

TEST(Response, ResonanceRaisesTheBandPassAtTheCutoff) {
    patch::ResponseOptions options;
    options.points = 400;
    const auto response = patch::MeasureResponse(options, {{2.0, 0.0}, {2.0, 9.0}});
    const auto& plain = response.curves[0];
    const auto& resonant = response.curves[1];
    // Damping q = 1 - res: unity gain at the cutoff without resonance, 1/q
    // (+20 dB) at 9 V.
    EXPECT_NEAR(*std::max_element(plain.db[kBpf].begin(), plain.db[kBpf].end()), 0.0, 0.5);
    EXPECT_NEAR(*std::max_element(resonant.db[kBpf].begin(), resonant.db[kBpf].end()), 20.0, 1.0);
    EXPECT_NEAR(At(response, resonant.db[kBpf], resonant.predicted_cutoff_hz), 20.0, 1.0);
}

TEST(Response, PastTheStableBandTheFilterRunsAtItsEdge) {
    patch::ResponseOptions options;
    options.points = 20;
    // f² + 2fq < 4 bounds the stable band: without resonance 13 V and 50 V
    // are both past it, so both run at the band's edge and decay alike; 10 V
    // resonance (no damping at all) only rings on.
    const auto response = patch::MeasureResponse(options, {{13.0, 0.0}, {50.0, 0.0}, {10.0, 10.0}});
    EXPECT_TRUE(response.curves[0].decays);
    EXPECT_EQ(response.curves[0].db, response.curves[1].db);
    EXPECT_FALSE(response.curves[2].decays);
}

}  // namespace
