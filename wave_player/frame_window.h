// The frame window's fast path, inline for the per-sample loop: a position
// inside the window interpolates between two slots. Everything else goes to
// RefillAndFetch (frame_window.cpp).
//
// A forward refill at frame f puts frames f, f+1, ... in slots 1, 2, ... and
// carries the old slot 1023 into slot 0, so slot k holds frame first + k - 1:
// the value comes out one frame behind the position. A reverse refill puts
// frames s, s+1, ... in slots 0, 1, ... and carries the old slot 0 into 1023.
#pragma once

#include <cstdint>

#include "spoolix_module.h"

// d is the position's distance from the window's first frame, inside the window.
inline void SpoolixModule::Interpolate(const float* window_l, const float* window_r, double d,
                                       float* left, float* right) {
    const auto k = static_cast<std::int32_t>(d);
    const double t = d - k;
    *left = static_cast<float>(window_l[k] + (window_l[k + 1] - window_l[k]) * t);
    *right = static_cast<float>(window_r[k] + (window_r[k + 1] - window_r[k]) * t);
}

inline void SpoolixModule::FetchFrame(double position, float* left, float* right) {
    if (m_window_first <= position && position < m_window_end) {
        Interpolate(m_window_l, m_window_r, position - m_window_first, left, right);
        m_idle_count = 0;
        return;
    }
    RefillAndFetch(position, left, right);
}
