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
    m_first = m_end = 0;
    m_fill = Fill::kEmpty;
}

FrameWindow::Span FrameWindow::View(bool reverse) const {
    double first = m_first;
    double end = m_end;
    // The carried slot serves [first, first + 1) after a forward refill only
    // when it holds frame first - 1. After a reverse refill at f the slot
    // after f's serves [f, f + 1) to reverse play; forward play refills at
    // f, where it always has.
    if (m_fill == Fill::kForward && m_carried != std::int64_t{m_first} - 1) first += 1.0;
    if (m_fill == Fill::kReverse && m_holds_after && reverse) end += 1.0;
    return {m_slots, first, end, m_first};
}

bool FrameWindow::FrameAt(std::int64_t frame, float* left, float* right) const {
    std::int64_t slot = frame - m_first;
    if (m_fill == Fill::kForward) ++slot;
    const std::int64_t lowest = m_fill == Fill::kForward ? 1 : 0;
    const bool read = slot >= lowest && slot < lowest + m_delivered;
    const std::int64_t carried_slot = m_fill == Fill::kForward ? 0 : kWindowSlots - 1;
    if (m_fill == Fill::kEmpty || !(read || (slot == carried_slot && m_carried == frame)))
        return false;
    if (left != nullptr) {
        *left = m_slots[2 * slot];
        *right = m_slots[2 * slot + 1];
    }
    return true;
}

std::int64_t FrameWindow::EdgeFrame(int slot) const {
    switch (m_fill) {
        case Fill::kForward:
            if (slot == 0) return m_carried;
            return m_delivered == kRefillFrames ? std::int64_t{m_first} + kRefillFrames - 1
                                                : kNoFrame;
        case Fill::kReverse:
            if (slot == 0) return m_first;
            return m_carried;
        case Fill::kEmpty:
            break;
    }
    return kNoFrame;
}

void FrameWindow::ReadNeighbour(int slot, std::int64_t frame) {
    float* const pair = m_slots + 2 * slot;
    m_carried = frame;
    if (frame >= 0 && frame < m_frame_count) {
        m_reader->SeekFrame(static_cast<std::int32_t>(frame));
        if (m_reader->ReadFramePairs(pair, 1) == 1) return;
    }
    pair[0] = 0.0f;
    pair[1] = 0.0f;
}

FrameWindow::Fetched FrameWindow::Refill(double position, float speed, bool moved_on, float* left,
                                         float* right) {
    if (!(position >= 0.0) || position >= m_frame_count || m_reader == nullptr) {
        *left = 0.0f;
        *right = 0.0f;
        return Fetched::kOutside;
    }

    float* const v = m_slots;
    constexpr int kLastSlot = kWindowSlots - 1;
    constexpr int kLast = 2 * kLastSlot;  // the last slot's left value
    // The position lies inside the file here, so f is at most the frame count
    // minus one and the reader is never asked to seek past the data.
    const auto f = static_cast<std::int32_t>(position);
    const std::int64_t old_first = EdgeFrame(0);
    const std::int64_t old_last = EdgeFrame(kLastSlot);
    if (m_fill == Fill::kForward && f == m_first) {
        // [f, f + 1) of the run in the window, whose carried slot holds
        // another frame than f - 1: that slot is put right, the run stays.
        ReadNeighbour(0, std::int64_t{f} - 1);
        View(speed <= 0.0f).Interpolate(position, left, right);
        return Fetched::kFrames;
    }
    // A read that delivers nothing leaves the window as it was.
    if (speed > 0.0f) {
        const float last_l = v[kLast];
        const float last_r = v[kLast + 1];
        m_reader->SeekFrame(f);
        const std::int32_t n =
            std::min(m_reader->ReadFramePairs(v + 2, kRefillFrames), kRefillFrames);
        if (n <= 0) return ReadFailed(f, left, right);
        const std::int64_t before = std::int64_t{f} - 1;
        const bool carry = old_last == before || (moved_on && m_fill == Fill::kForward &&
                                                  old_last != kNoFrame && old_last < f);
        if (carry) {
            v[0] = last_l;
            v[1] = last_r;
            m_carried = old_last;
        } else if (old_first == before) {
            m_carried = before;  // slot 0 holds it already
        } else {
            ReadNeighbour(0, before);
        }
        m_fill = Fill::kForward;
        m_first = f;
        m_end = f + n;
        m_delivered = n;
        View(false).Interpolate(position, left, right);
        return Fetched::kFrames;
    }

    // Reverse, and a speed of exactly 0: the run ends at f, so the next
    // positions down to s are served without another read.
    const float first_l = v[0];
    const float first_r = v[1];
    const std::int32_t s = std::max(f - (kRefillFrames - 1), 0);
    m_reader->SeekFrame(s);
    const std::int32_t n = std::min(m_reader->ReadFramePairs(v, kRefillFrames), kRefillFrames);
    if (n <= 0) return ReadFailed(f, left, right);
    m_fill = Fill::kReverse;
    m_first = s;
    m_delivered = n;
    m_carried = kNoFrame;
    m_holds_after = false;
    if (s + n <= f) {
        // The data ends before frame f (a data chunk longer than the file).
        // The read replaced the old run, so the window becomes what it
        // delivered, and the file ends after its last frame.
        m_end = s + n - 1;
        return ReadFailed(s + n, left, right);
    }
    m_end = f;
    // Frame f + 1: read with the run when the run starts at 0, else in the
    // last slot.
    const std::int64_t after = std::int64_t{f} + 1;
    const std::int64_t after_slot = after - s;
    if (after_slot == kLastSlot) {
        if (old_first == after) {
            v[kLast] = first_l;
            v[kLast + 1] = first_r;
            m_carried = after;
        } else if (old_last == after) {
            m_carried = after;  // the last slot holds it already
        } else {
            ReadNeighbour(kLastSlot, after);
        }
    } else if (after_slot >= n) {
        // The data ends at f.
        v[2 * after_slot] = 0.0f;
        v[2 * after_slot + 1] = 0.0f;
    }
    m_holds_after = true;
    View(true).Interpolate(position, left, right);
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
