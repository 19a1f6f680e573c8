// The verdict on processing times with normal and with subnormal inputs:
// medians of repeated runs, and a ratio limit generous enough for a busy
// machine.
#pragma once

#include <vector>

namespace validate {

struct SpeedVerdict {
    double normal_seconds = 0.0;     // median
    double subnormal_seconds = 0.0;  // median
    double ratio = 0.0;              // subnormal over normal
    bool measurable = true;          // false when both are too short to time
    bool slow = false;               // the ratio is above the limit
};

// Below this the clock's resolution and the call overhead decide.
inline constexpr double kShortestTimed = 2.0e-4;

SpeedVerdict JudgeSpeed(std::vector<double> normal, std::vector<double> subnormal,
                        double limit = 2.0);

}  // namespace validate
