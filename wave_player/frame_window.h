// The frame window: the stereo value of the file at any fractional frame
// position, interpolated from runs of up to 1023 frames read from the reader
// ahead of the position (forward) or behind it (reverse). A slot holds one
// frame as a pair of floats, left then right.
//
// A forward refill at frame f puts frames f, f+1, ... in slots 1, 2, ... and
// frame f - 1 in slot 0, so slot k holds frame first + k - 1: the value comes
// out one frame behind the position. A reverse refill puts frames s, s+1, ...
// in slots 0, 1, ... and frame f + 1 in the slot after f's. The frame beside
// the run is carried from the old run's edge slot when that slot holds it,
// else read; a frame outside the file is 0.0. In play that moves on from a
// frame it delivered, a forward refill carries the old run's last frame
// whatever it is, as it always has (at more than a frame per sample it lies
// further back than f - 1).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class WaveFileReader;

// Slots (frames) of the frame window; a refill reads one fewer.
inline constexpr int kWindowSlots = 1024;
inline constexpr int kRefillFrames = kWindowSlots - 1;

class FrameWindow {
  public:
    // What serves a position inside the window, for a loop to hold in locals:
    // the slots (left and right pairs) and the bounds, [first, end), as
    // doubles: the positions whose two frames the slots hold.
    struct Span {
        const float* slots;
        double first;
        double end;
        std::int32_t first_frame;  // `first` as an integer

        bool Contains(double position) const { return first <= position && position < end; }
        // The interpolated frame at a position inside the span.
        // Each channel is v[k] + (v[k+1] - v[k]) * t, the difference in float,
        // the rest in double. With SSE2 both channels go through one lane
        // each of the same instructions, which round each lane as the scalar
        // ones do: the same bits for half the conversions.
        //
        // The frame and weight come from the position itself: inside the
        // span it is at least `first`, an integer, and below 2^31, so
        // position - first is exact and has the same weight.
        //
        // The slot pair for frame n = floor(position): frames n - 1 and n in
        // a window filled forward, n and n + 1 in one filled in reverse.
        void Interpolate(double position, float* out_left, float* out_right) const {
            const auto frame = static_cast<std::int32_t>(position);
            const double t = position - frame;
            const float* const pair = slots + 2 * (frame - first_frame);
#if defined(__SSE2__)
            // (l[k], r[k], l[k+1], r[k+1]): two slots in one load.
            const __m128 frames = _mm_loadu_ps(pair);
            const __m128 step = _mm_sub_ps(_mm_movehl_ps(frames, frames), frames);
            const __m128d value =
                _mm_add_pd(_mm_cvtps_pd(frames), _mm_mul_pd(_mm_cvtps_pd(step), _mm_set1_pd(t)));
            const __m128 out = _mm_cvtpd_ps(value);
            _mm_store_ss(out_left, out);
            _mm_store_ss(out_right, _mm_shuffle_ps(out, out, 1));
#else
            *out_left = static_cast<float>(pair[0] + (pair[2] - pair[0]) * t);
            *out_right = static_cast<float>(pair[1] + (pair[3] - pair[1]) * t);
#endif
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

    // The slots, zeroed; false when the memory cannot be had. Once.
    bool Allocate();
    bool Allocated() const { return m_slots != nullptr; }

    // A new file: its reader (not owned, may be null), its length and the
    // File Pos output scale.
    void SetFile(WaveFileReader* reader, std::int32_t frame_count, float last_frame_inv);
    // A new file name: the window holds no frames and no reader (the old one
    // is gone) until SetFile.
    void Empty() {
        m_reader = nullptr;
        m_first = m_end = 0;
        m_fill = Fill::kEmpty;
    }

    // What serves play in one direction: `reverse` for a speed of 0 or less.
    Span View(bool reverse) const;
    // Any position: served from the window when inside it, else refilled in
    // the direction of `speed` (a speed of 0 refills in reverse). The loop
    // serves positions inside the window from View() itself and calls this
    // for the others. `moved_on`: the position moved on by the speed alone
    // from one that delivered frames of this file.
    Fetched Fetch(double position, float speed, float* left, float* right, bool moved_on = false) {
        const Span span = View(speed <= 0.0f);
        if (span.Contains(position)) {
            span.Interpolate(position, left, right);
            return Fetched::kFrames;
        }
        return Refill(position, speed, moved_on, left, right);
    }
    // Frame `frame`'s left and right values when the window holds it.
    bool FrameAt(std::int64_t frame, float* left, float* right) const;
    std::int32_t FrameCount() const { return m_frame_count; }
    // 1 / (frame count - 1), or 0: the scale of the File Pos output.
    float LastFrameInv() const { return m_last_frame_inv; }
    std::int32_t First() const { return m_first; }
    std::int32_t End() const { return m_end; }

  private:
    enum class Fill : std::uint8_t { kEmpty, kForward, kReverse };
    static constexpr std::int64_t kNoFrame = INT64_MIN;

    // A position outside the window; once per run of up to 1023 frames.
    Fetched Refill(double position, float speed, bool moved_on, float* left, float* right);
    Fetched ReadFailed(std::int32_t frame_count, float* left, float* right);
    // The frame slot 0 or slot kWindowSlots - 1 holds, or kNoFrame.
    std::int64_t EdgeFrame(int slot) const;
    // Puts frame `frame` into `slot`: 0.0 outside the file, else read.
    void ReadNeighbour(int slot, std::int64_t frame);

    // kWindowSlots frames, owned: slot k in [2k] (left) and [2k + 1] (right).
    float* m_slots = nullptr;
    WaveFileReader* m_reader = nullptr;
    std::int32_t m_first = 0;  // first frame the window serves
    std::int32_t m_end = 0;    // frame after the last one it serves
    std::int32_t m_frame_count = 0;
    float m_last_frame_inv = 0.0f;
    Fill m_fill = Fill::kEmpty;
    // The frame the carried slot holds: slot 0 after a forward refill, the
    // last slot after a reverse one; kNoFrame when not known.
    std::int64_t m_carried = kNoFrame;
    std::int32_t m_delivered = 0;  // frames the last refill read
    // After a reverse refill at f: the slot after f's holds frame f + 1 (0.0
    // past the data), so the window serves [f, f + 1) as well.
    bool m_holds_after = false;
};
