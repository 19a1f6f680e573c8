// Wall-clock seconds between two QueryPerformanceCounter readings, for the
// timing programs that run the shipped DLLs under Wine.
#pragma once

#include <windows.h>

inline double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static const double kTicksPerSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) / kTicksPerSecond;
}
