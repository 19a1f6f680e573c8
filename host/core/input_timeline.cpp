/*
 * Keeps the changes of one input in clock order and turns them into samples. Reset supplies the
 * first change, which Fill relies on, and Add places later ones. Fill reads ahead from m_cursor
 * without moving it; Advance moves it, Apply takes over the choice and text of the change it
 * stands on, and Compact drops what lies behind.
 */
#include "input_timeline.h"

#include <algorithm>

#include "se_constants.h"
#include "signal.h"

namespace host {

void InputTimeline::Reset(InputChange initial) {
    m_changes.clear();
    m_changes.push_back(std::move(initial));
    m_cursor = 0;
}

// Returns false for a change that starts before the current one. A change at the clock of a kept
// one replaces it, so no two share a start.
bool InputTimeline::Add(InputChange change) {
    if (ClockBefore(change.start, Current().start)) return false;
    if (ClockBefore(m_changes.back().start, change.start)) {
        m_changes.push_back(std::move(change));
        return true;
    }
    const auto first = m_changes.begin() + static_cast<std::ptrdiff_t>(m_cursor);
    const auto at = std::lower_bound(
        first, m_changes.end(), change.start,
        [](const InputChange& c, std::uint32_t start) { return ClockBefore(c.start, start); });
    if (at != m_changes.end() && at->start == change.start)
        *at = std::move(change);
    else
        m_changes.insert(at, std::move(change));
    return true;
}

void InputTimeline::Advance() { ++m_cursor; }

int InputTimeline::Status() const { return Current().Streams() ? ST_STREAMING : ST_STATIC; }

void InputTimeline::Fill(std::uint32_t clock, float* samples, int count) const {
    std::size_t k = m_cursor;
    int done = 0;
    while (done < count) {
        const std::uint32_t now = clock + static_cast<std::uint32_t>(done);
        while (k + 1 < m_changes.size() && !ClockBefore(now, m_changes[k + 1].start)) ++k;
        // With changes at 0 and 130, 64 samples from clock 100 split into 30 from the first change
        // and 34 from the second.
        int stretch = count - done;
        if (k + 1 < m_changes.size())
            stretch = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(stretch),
                                                               m_changes[k + 1].start - now));
        FillStretch(m_changes[k], now, samples + done, stretch);
        done += stretch;
    }
}

void InputTimeline::FillStretch(const InputChange& c, std::uint32_t clock, float* samples,
                                int count) {
    switch (c.kind) {
        case InputChange::Kind::Ramp:
            // In double from the unrounded end values, so every sample is
            // the same wherever a stretch starts.
            for (int i = 0; i < count; ++i) {
                // Unsigned subtraction keeps the distance right when the clock wraps. From 0 to 1
                // over a span of 4, the sample one past the start is 0.25.
                const std::uint32_t since = clock + static_cast<std::uint32_t>(i) - c.start;
                samples[i] = static_cast<float>(c.from + (c.to - c.from) *
                                                             static_cast<double>(since) / c.span);
            }
            break;
        case InputChange::Kind::Stream:
            c.stream(clock, samples, count);
            break;
        case InputChange::Kind::External:
            // What the buffer already holds stays.
            break;
        default:
            std::fill(samples, samples + count, c.value);
            break;
    }
}

void InputTimeline::Compact() {
    if (m_cursor == 0) return;
    m_changes.erase(m_changes.begin(), m_changes.begin() + static_cast<std::ptrdiff_t>(m_cursor));
    m_cursor = 0;
}

void InputTimeline::Apply() {
    const InputChange& c = Current();
    m_choice = c.choice;
    // A change of another kind leaves the earlier text in place.
    if (c.kind == InputChange::Kind::Text) m_text = c.text;
}

}  // namespace host
