#include "engine/input_timeline.h"

#include <algorithm>

#include "engine/signal_units.h"
#include "se_constants.h"

namespace engine {

namespace {

// The division is most of the cost. Where the processor has AVX-512 the loop
// divides eight samples at a time, with AVX2 four; the operations and their
// order are the same either way, so are the bits. (The clones' resolver runs
// while the program is still being loaded, before ThreadSanitizer's runtime
// is up: that build makes do with the plain loop.)
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void FillRamp(double from, double to, double span, double first, float* samples, int count) {
    // The samples since the start count up in double, exactly (they stay far
    // below 2^53), so the loop vectorizes.
    const double rise = to - from;
    for (int i = 0; i < count; ++i) {
        const double since = first + static_cast<double>(i);
        samples[i] = static_cast<float>(from + rise * since / span);
    }
}

}  // namespace

void InputTimeline::Reset(InputChange initial, std::string_view text) {
    for (const InputChange& change : m_changes) Release(change);
    m_changes.clear();
    m_cursor = 0;
    Add(std::move(initial), text);
}

void InputTimeline::Reserve(std::size_t changes, std::size_t text_bytes) {
    m_changes.reserve(changes);
    if (text_bytes == 0) return;
    m_text.reserve(text_bytes);
    m_free_texts.reserve(std::max(changes, m_texts.size()));
    for (std::string& slot : m_texts) slot.reserve(text_bytes);
    while (m_texts.size() < changes) {
        m_free_texts.push_back(static_cast<std::uint32_t>(m_texts.size()));
        m_texts.emplace_back().reserve(text_bytes);
    }
}

void InputTimeline::Release(const InputChange& change) {
    if (change.text != InputChange::kNoText) m_free_texts.push_back(change.text);
}

bool InputTimeline::Add(InputChange change, std::string_view text) {
    if (!m_changes.empty() && ClockBefore(change.start, Current().start)) return false;
    if (change.kind == InputChange::Kind::Text) {
        if (m_free_texts.empty()) {
            m_free_texts.push_back(static_cast<std::uint32_t>(m_texts.size()));
            m_texts.emplace_back();
            m_free_texts.reserve(m_texts.size());
        }
        change.text = m_free_texts.back();
        m_free_texts.pop_back();
        m_texts[change.text].assign(text.data(), text.size());
    } else {
        change.text = InputChange::kNoText;
    }
    if (m_changes.empty()) {
        m_changes.push_back(std::move(change));
        return true;
    }
    if (m_changes.size() == m_changes.capacity()) Drop();
    if (ClockBefore(m_changes.back().start, change.start)) {
        m_changes.push_back(std::move(change));
        return true;
    }
    const auto first = m_changes.begin() + static_cast<std::ptrdiff_t>(m_cursor);
    const auto at = std::lower_bound(
        first, m_changes.end(), change.start,
        [](const InputChange& c, std::uint32_t start) { return ClockBefore(c.start, start); });
    if (at != m_changes.end() && at->start == change.start) {
        Release(*at);
        *at = std::move(change);
    } else
        m_changes.insert(at, std::move(change));
    return true;
}

void InputTimeline::DropPending() {
    for (std::size_t k = m_cursor + 1; k < m_changes.size(); ++k) Release(m_changes[k]);
    m_changes.erase(m_changes.begin() + static_cast<std::ptrdiff_t>(m_cursor) + 1, m_changes.end());
}

void InputTimeline::Advance() { ++m_cursor; }

int InputTimeline::Status() const { return Current().Streams() ? ST_STREAMING : ST_STATIC; }

void InputTimeline::Fill(std::uint32_t clock, float* samples, int count) const {
    std::size_t k = m_cursor;
    int done = 0;
    while (done < count) {
        const std::uint32_t now = clock + static_cast<std::uint32_t>(done);
        while (k + 1 < m_changes.size() && !ClockBefore(now, m_changes[k + 1].start)) ++k;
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
            FillRamp(c.from, c.to, c.span, static_cast<double>(clock - c.start), samples, count);
            break;
        case InputChange::Kind::Stream:
            c.stream(clock, samples, count);
            break;
        case InputChange::Kind::External:
            break;
        default:
            std::fill(samples, samples + count, c.value);
            break;
    }
}

void InputTimeline::Compact() {
    if (m_cursor == 0 || m_cursor < m_changes.size() - m_cursor) return;
    Drop();
}

void InputTimeline::Drop() {
    for (std::size_t k = 0; k < m_cursor; ++k) Release(m_changes[k]);
    m_changes.erase(m_changes.begin(), m_changes.begin() + static_cast<std::ptrdiff_t>(m_cursor));
    m_cursor = 0;
}

void InputTimeline::Apply() {
    const InputChange& c = Current();
    m_choice = c.choice;
    if (c.kind == InputChange::Kind::Text) m_text.assign(m_texts[c.text]);
}

}  // namespace engine
