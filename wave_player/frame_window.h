// The frame window: the stereo value of the file at any fractional frame
// position, interpolated from runs of up to 1023 frames read from the reader
// ahead of the position (forward) or behind it (reverse).
//
// A forward refill at frame f puts frames f, f+1, ... in slots 1, 2, ... and
// carries the old slot 1023 into slot 0, so slot k holds frame first + k - 1:
// the value comes out one frame behind the position. A reverse refill puts
// frames s, s+1, ... in slots 0, 1, ... and carries the old slot 0 into 1023.
#pragma once

#include <cstdint>

class WaveFileReader;

// Slots per channel of the frame window; a refill reads one fewer.
inline constexpr int kWindowSlots = 1024;
inline constexpr int kRefillFrames = kWindowSlots - 1;

class FrameWindow {
  public:
    // What serves a position inside the window, for a loop to hold in locals:
    // the slots (left, then right at kWindowSlots) and the bounds, [first,
    // end), as doubles. One pointer for both channels leaves the 32-bit
    // build a register for the loop.
    struct Span {
        const float* slots;
        double first;
        double end;

        bool Contains(double position) const { return first <= position && position < end; }
        // The interpolated frame at a position inside the span.
        void Interpolate(double position, float* out_left, float* out_right) const {
            const double d = position - first;
            const auto k = static_cast<std::int32_t>(d);
            const double t = d - k;
            const float* const l = slots + k;
            const float* const r = slots + kWindowSlots + k;
            *out_left = static_cast<float>(l[0] + (l[1] - l[0]) * t);
            *out_right = static_cast<float>(r[0] + (r[1] - r[0]) * t);
        }
    };

    enum class Fetched {
        kFrames,      // from the file
        kOutside,     // silence: the position lies outside the file
        kReadFailed,  // silence: the read delivered nothing, the file now ends there
    };

    FrameWindow() = default;
    ~FrameWindow();
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    // The two buffers, zeroed; false when the memory cannot be had. Once.
    bool Allocate();
    bool Allocated() const { return m_left != nullptr; }

    // A new file: its reader (not owned, may be null), its length and the
    // File Pos output scale.
    void SetFile(WaveFileReader* reader, std::int32_t frame_count, float last_frame_inv);
    // A new file name: the window holds no frames and no reader (the old one
    // is gone) until SetFile.
    void Empty() {
        m_reader = nullptr;
        m_first = m_end = 0;
    }

    Span View() const { return {m_left, static_cast<double>(m_first), static_cast<double>(m_end)}; }
    // Any position: served from the window when inside it, else refilled in
    // the direction of `speed` (a speed of 0 refills in reverse). The loop
    // serves positions inside the window from View() itself and calls this
    // for the others.
    Fetched Fetch(double position, float speed, float* left, float* right) {
        const Span span = View();
        if (span.Contains(position)) {
            span.Interpolate(position, left, right);
            return Fetched::kFrames;
        }
        return Refill(position, speed, left, right);
    }
    std::int32_t FrameCount() const { return m_frame_count; }
    // 1 / (frame count - 1), or 0: the scale of the File Pos output.
    float LastFrameInv() const { return m_last_frame_inv; }
    std::int32_t First() const { return m_first; }
    std::int32_t End() const { return m_end; }

  private:
    // A position outside the window; once per run of up to 1023 frames.
    Fetched Refill(double position, float speed, float* left, float* right);
    Fetched ReadFailed(std::int32_t frame_count, float* left, float* right);

    // 2 x kWindowSlots frames, owned: the left channel, then the right.
    float* m_left = nullptr;
    float* m_right = nullptr;  // m_left + kWindowSlots
    WaveFileReader* m_reader = nullptr;
    std::int32_t m_first = 0;  // first frame the window serves
    std::int32_t m_end = 0;    // frame after the last one it serves
    std::int32_t m_frame_count = 0;
    float m_last_frame_inv = 0.0f;
};
