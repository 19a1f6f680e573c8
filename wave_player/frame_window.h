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

inline void SpoolixModule::FetchFrame(double position, float* left, float* right) {
    if (m_window_first <= position && position < m_window_end) {
        const double d = position - m_window_first;
        const auto k = static_cast<std::int32_t>(d);
        const double t = d - k;
        *left = static_cast<float>(m_window_l[k] + (m_window_l[k + 1] - m_window_l[k]) * t);
        *right = static_cast<float>(m_window_r[k] + (m_window_r[k + 1] - m_window_r[k]) * t);
        m_idle_count = 0;
        return;
    }
    RefillAndFetch(position, left, right);
}
