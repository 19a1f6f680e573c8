/*
 * Defines WaveFileReader's members over files held in memory, so the player's engine runs without
 * touching a disk. Tests fill one process-wide file list, OpenFile looks a name up there and keeps
 * its index, and seeks and reads then work on that entry while a second shared list logs them.
 * Both lists outlive a single test, so Reset belongs between tests, and a reader still open across
 * it would index an emptied list.
 */
#include "tests/player/recording_reader.h"

#include <algorithm>

#include "wave_player/wave_file_reader.h"

namespace recording {
namespace {

std::vector<std::pair<std::string, FakeFile>>& Files() {
    static std::vector<std::pair<std::string, FakeFile>> files;
    return files;
}

std::vector<Call>& Log() {
    static std::vector<Call> log;
    return log;
}

}  // namespace

// With a duplicate name the earlier entry wins, because OpenFile stops at its first match.
void AddFile(const std::string& name, FakeFile file) { Files().emplace_back(name, file); }

void Reset() {
    Files().clear();
    Log().clear();
}

// Refers to the live log: it grows with later calls and Reset empties it, whereas Reads returns a
// copy.
const std::vector<Call>& Calls() { return Log(); }

std::vector<Call> Reads() {
    std::vector<Call> reads;
    for (const Call& call : Log())
        if (call.kind == Call::Read) reads.push_back(call);
    return reads;
}

}  // namespace recording

// The reader's own members serve the fake: m_result is the index of the open
// file (-1: none), m_position the next frame.
PlatformFile::~PlatformFile() = default;

WaveFileReader::WaveFileReader()
    : m_format(),
      m_layout(),
      m_decode(nullptr),
      m_riff_header(),
      m_fmt_header(),
      m_smpl_header(),
      m_sampler(),
      m_data_header(),
      m_buffer_bytes(0),
      m_data_start(0),
      m_data_end(0),
      m_position(0),
      m_result(-1) {}

WaveFileReader::~WaveFileReader() = default;

WaveOpenResult WaveFileReader::OpenFile(const char* name) {
    const auto& files = recording::Files();
    WaveOpenResult result = WAVE_OPEN_FAILED;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].first != name) continue;
        m_result = static_cast<int>(i);
        m_format.format_tag = 1;
        m_format.channels = 2;
        m_format.sample_rate = files[i].second.sample_rate;
        // Two channels of 16 bits make 4 bytes a frame.
        m_format.block_align = 4;
        m_format.bits_per_sample = 16;
        result = WAVE_OK;
        break;
    }
    recording::Log().push_back({recording::Call::Open, 0, 0, result, name});
    return result;
}

std::int32_t WaveFileReader::FrameCount() {
    return m_result < 0 ? 0 : recording::Files()[static_cast<std::size_t>(m_result)].second.frames;
}

std::int64_t WaveFileReader::SeekFrame(std::int32_t frame) {
    m_position = frame;
    recording::Log().push_back({recording::Call::Seek, frame, 0, 0, {}});
    return frame;
}

std::int32_t WaveFileReader::ReadFramePairs(float* pairs, std::int32_t frames) {
    std::int32_t delivered = 0;
    const auto first = static_cast<std::int32_t>(m_position);
    if (m_result >= 0) {
        const auto& file = recording::Files()[static_cast<std::size_t>(m_result)].second;
        // The inner max keeps clamp's upper bound from falling below 0. With 1000 data frames, a
        // read of 64 at frame 990 delivers 10, and one at 1000 or beyond delivers 0.
        delivered = std::clamp(file.data_frames - first, 0, std::max(frames, 0));
        for (std::int32_t k = 0; k < delivered; ++k) {
            pairs[2 * k] = recording::Left(first + k);
            pairs[2 * k + 1] = recording::Right(first + k);
        }
        m_position += delivered;
    }
    recording::Log().push_back({recording::Call::Read, first, frames, delivered, {}});
    return delivered;
}
