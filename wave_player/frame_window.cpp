// Refills of the frame window from the reader, forward and in reverse, and
// what a read that comes up short does to the file's length.
#include "frame_window.h"

#include <algorithm>
#include <new>

#include "wave_file_reader.h"

FrameWindow::~FrameWindow() { delete[] m_left; }

bool FrameWindow::Allocate() {
    if (Allocated()) return true;
    m_left = new (std::nothrow) float[2 * kWindowSlots]();
    if (m_left == nullptr) return false;
    m_right = m_left + kWindowSlots;
    return true;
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

    float* const l = m_left;
    float* const r = m_right;
    // The position lies inside the file here, so f is at most the frame count
    // minus one and the reader is never asked to seek past the data.
    const auto f = static_cast<std::int32_t>(position);
    const double t = position - f;

    // A read that delivers nothing leaves the window as it was, carried slot
    // included, so its frames still play right if the position comes back.
    if (speed > 0.0f) {
        const float kept_l = l[0];
        const float kept_r = r[0];
        l[0] = l[kWindowSlots - 1];
        r[0] = r[kWindowSlots - 1];
        m_reader->SeekFrame(f);
        const std::int32_t n =
            std::min(m_reader->ReadFrames(l + 1, r + 1, kRefillFrames), kRefillFrames);
        if (n <= 0) {
            l[0] = kept_l;
            r[0] = kept_r;
            return ReadFailed(f, left, right);
        }
        m_first = f;
        m_end = f + n;
        *left = static_cast<float>(l[0] + (l[1] - l[0]) * t);
        *right = static_cast<float>(r[0] + (r[1] - r[0]) * t);
        return Fetched::kFrames;
    }

    // Reverse, and a speed of exactly 0: the run ends at f, so the next
    // positions down to s are served without another read.
    const float kept_l = l[kWindowSlots - 1];
    const float kept_r = r[kWindowSlots - 1];
    l[kWindowSlots - 1] = l[0];
    r[kWindowSlots - 1] = r[0];
    const std::int32_t s = std::max(f - (kRefillFrames - 1), 0);
    m_reader->SeekFrame(s);
    const std::int32_t n = std::min(m_reader->ReadFrames(l, r, kRefillFrames), kRefillFrames);
    if (n <= 0) {
        l[kWindowSlots - 1] = kept_l;
        r[kWindowSlots - 1] = kept_r;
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
    const std::int32_t k = f - s;
    *left = static_cast<float>(l[k] + (l[k + 1] - l[k]) * t);
    *right = static_cast<float>(r[k] + (r[k + 1] - r[k]) * t);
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
