// libFuzzer target: arbitrary bytes as a wave file, opened and read the way
// the player does (OpenFile, FrameCount, then the frame window's SeekFrame and
// reads of up to 1023 frames, forward and in reverse), plus the calls
// the player never makes on a refused file. Delivered values are checked
// against the layout the file opened with (every PCM width, float, the
// extensible format, up to 32 channels).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "wave_player/wave_file_reader.h"

namespace {

constexpr std::int32_t kWindowSlots = 1024;
constexpr std::int32_t kRunFrames = 1023;
constexpr int kMaxRefills = 48;
constexpr float kUntouched = 99.0f;

std::string g_path;

void RemoveFile() { std::remove(g_path.c_str()); }

const std::string& InputPath() {
    if (g_path.empty()) {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        g_path = std::string(dir) + "/wave_file_reader_fuzz_" + std::to_string(getpid()) + ".wav";
        std::atexit(RemoveFile);
    }
    return g_path;
}

__attribute__((no_sanitize("coverage"))) void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Whether a delivered value can come from the layout: integer samples are
// multiples of their step in [-1, 1) (32-bit ones round to float, 2^31 - 1
// up to 1.0), float samples anything finite.
__attribute__((no_sanitize("coverage"))) bool Deliverable(SampleEncoding encoding, float v) {
    auto on_grid = [v](int bits) {
        const float steps = std::ldexp(v, bits - 1);
        return v >= -1.0f && v < 1.0f && std::floor(steps) == steps;
    };
    switch (encoding) {
        case SampleEncoding::kUnsigned8:
            return on_grid(8);
        case SampleEncoding::kSigned16:
            return on_grid(16);
        case SampleEncoding::kSigned24:
            return on_grid(24);
        case SampleEncoding::kSigned32:
            return v >= -1.0f && v <= 1.0f;
        case SampleEncoding::kFloat32:
        case SampleEncoding::kFloat64:
            return std::isfinite(v);
        case SampleEncoding::kNone:
            break;
    }
    return false;
}

// One ReadFrames at `position` into fresh buffers: the count stays within the
// request, every delivered value is one the layout can give, and nothing
// after the delivered frames is written. ReadFramePairs from the same
// position (the frame window's read) gives the same frames interleaved. Left
// out of the coverage feedback: its loops would cost most of each run and
// guide nothing.
__attribute__((no_sanitize("coverage"))) std::int32_t CheckedRead(WaveFileReader& reader,
                                                                  std::int32_t position,
                                                                  std::int32_t frames,
                                                                  bool may_deliver) {
    static float left[kWindowSlots + 1];
    static float right[kWindowSlots + 1];
    static float pairs[2 * (kWindowSlots + 1)];
    for (std::int32_t k = 0; k <= kWindowSlots; ++k) left[k] = right[k] = kUntouched;
    for (float& v : pairs) v = kUntouched;
    reader.SeekFrame(position);
    const std::int32_t got = reader.ReadFrames(left, right, frames);
    reader.SeekFrame(position);
    Check(reader.ReadFramePairs(pairs, frames) == got);
    Check(got >= 0 && got <= frames && (may_deliver || got == 0));
    const SampleEncoding encoding = reader.Encoding();
    for (std::int32_t k = 0; k < got; ++k) {
        for (float v : {left[k], right[k]}) Check(Deliverable(encoding, v));
        if (reader.Format().channels == 1) Check(left[k] == right[k]);
    }
    for (std::int32_t k = got; k <= kWindowSlots; ++k)
        Check(left[k] == kUntouched && right[k] == kUntouched);
    for (std::int32_t k = 0; k <= kWindowSlots; ++k) {
        Check(k < got ? pairs[2 * k] == left[k] && pairs[2 * k + 1] == right[k]
                      : pairs[2 * k] == kUntouched && pairs[2 * k + 1] == kUntouched);
    }
    return got;
}

void Play(WaveFileReader& reader, bool opened) {
    // The player asks for the frame count and the sample rate once.
    const std::int32_t frames = reader.FrameCount();
    Check(frames >= 0);

    // Forward play from the start.
    std::int32_t frame = 0;
    for (int refill = 0; refill < kMaxRefills && frame < frames; ++refill) {
        const std::int32_t got = CheckedRead(reader, frame, kRunFrames, opened);
        if (got <= 0) break;
        frame += got;
    }
    // Reverse play from the last frame.
    frame = frames - 1;
    for (int refill = 0; refill < kMaxRefills && frame >= 0; ++refill) {
        const std::int32_t first = frame - 1022 < 0 ? 0 : frame - 1022;
        if (CheckedRead(reader, first, kRunFrames, opened) <= 0) break;
        frame = first - 1;
    }
    // Positions the player never asks for, and a different request size.
    // A block align of 1 lets a 2 GiB data chunk count 2^31 - 1 frames.
    const std::int32_t past_end =
        frames < std::numeric_limits<std::int32_t>::max() ? frames + 1 : frames;
    const std::int32_t odd_positions[] = {frames,
                                          past_end,
                                          frames / 2,
                                          -1,
                                          std::numeric_limits<std::int32_t>::max(),
                                          std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t position : odd_positions) {
        Check(CheckedRead(reader, position, position == frames / 2 ? 7 : kRunFrames, opened) <=
              kRunFrames);
    }
    // The frame window's single-frame reads beside a run, after a jump.
    for (std::int32_t position : {frames - 1, frames / 3}) {
        Check(CheckedRead(reader, position, 1, opened) <= 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = InputPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    WaveFileReader reader;
    const WaveOpenResult result = reader.OpenFile(path.c_str());
    Check(result >= WAVE_OK && result <= WAVE_READ_FAILED && result != WAVE_OPEN_FAILED);
    Play(reader, result == WAVE_OK);
    return 0;
}
