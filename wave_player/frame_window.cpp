// Refills of the frame window from the reader, forward and in reverse, and
// what a read that comes up short does to the file's length.
#include "wave_player/frame_window.h"

#include <algorithm>
#include <new>

#include "wave_player/wave_file_reader.h"

FrameWindow::~FrameWindow() { delete[] m_slots; }

bool FrameWindow::Allocate() {
    if (Allocated()) return true;
    m_slots = new (std::nothrow) float[2 * kWindowSlots]();
    return m_slots != nullptr;
}

void FrameWindow::SetFile(WaveFileReader* reader, std::int32_t frame_count, float last_frame_inv) {
    m_reader = reader;
    m_frame_count = frame_count;
    m_last_frame_inv = last_frame_inv;
}

FrameWindow::Fetched FrameWindow::Refill(double position, float speed, float* left, float* right) {
    if (!(position >= 0.0) || position >= m_frame_count || m_reader == nullptr) {
        *left = 0.0f;
        *right = 0.0f;
        return Fetched::kOutside;
    }

    float* const v = m_slots;
    constexpr int kLast = 2 * (kWindowSlots - 1);  // the last slot's left value
    // The position lies inside the file here, so f is at most the frame count
    // minus one and the reader is never asked to seek past the data.
    const auto f = static_cast<std::int32_t>(position);

    // A read that delivers nothing leaves the window as it was, carried slot
    // included, so its frames still play right if the position comes back.
    if (speed > 0.0f) {
        const float kept_l = v[0];
        const float kept_r = v[1];
        v[0] = v[kLast];
        v[1] = v[kLast + 1];
        m_reader->SeekFrame(f);
        const std::int32_t n =
            std::min(m_reader->ReadFramePairs(v + 2, kRefillFrames), kRefillFrames);
        if (n <= 0) {
            v[0] = kept_l;
            v[1] = kept_r;
            return ReadFailed(f, left, right);
        }
        m_first = f;
        m_end = f + n;
        View().Interpolate(position, left, right);
        return Fetched::kFrames;
    }

    // Reverse, and a speed of exactly 0: the run ends at f, so the next
    // positions down to s are served without another read.
    const float kept_l = v[kLast];
    const float kept_r = v[kLast + 1];
    v[kLast] = v[0];
    v[kLast + 1] = v[1];
    const std::int32_t s = std::max(f - (kRefillFrames - 1), 0);
    m_reader->SeekFrame(s);
    const std::int32_t n = std::min(m_reader->ReadFramePairs(v, kRefillFrames), kRefillFrames);
    if (n <= 0) {
        v[kLast] = kept_l;
        v[kLast + 1] = kept_r;
        return ReadFailed(f, left, right);
    }
    if (s + n <= f) {
        // The data ends before frame f (a data chunk longer than the file).
        // The read replaced the old run, so the window becomes what it
        // delivered, and the file ends after its last frame.
        m_first = s;
        m_end = s + n - 1;
        return ReadFailed(s + n, left, right);
    }
    m_first = s;
    m_end = f;
    View().Interpolate(position, left, right);
    return Fetched::kFrames;
}

// The file is taken to end at `frame_count`. The inputs keep the scale of the
// file as opened; the File Pos output takes the new length, and is 0 when
// fewer than two frames remain rather than an infinite or negative scale.
FrameWindow::Fetched FrameWindow::ReadFailed(std::int32_t frame_count, float* left, float* right) {
    m_frame_count = frame_count;
    m_last_frame_inv = frame_count > 1 ? 1.0f / static_cast<float>(frame_count - 1) : 0.0f;
    *left = 0.0f;
    *right = 0.0f;
    return Fetched::kReadFailed;
}
