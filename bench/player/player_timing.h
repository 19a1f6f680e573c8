// What both player benchmarks share: the 60-second test files (16-bit stereo,
// and every other layout beside it), the player set up to play one
// through the engine, and the reference loop that the player's time is
// measured against.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/reader/riff_builder.h"
#include "wave_player/spoolix_pins.h"

namespace player_timing {

constexpr std::int32_t kSampleRate = 44100;
constexpr std::int32_t kFrames = 60 * kSampleRate;
constexpr int kBlock = 1024;

struct Speed {
    const char* name;
    float frames_per_sample;
};
constexpr Speed kSpeeds[] = {{"1.0", 1.0f}, {"1.5", 1.5f}, {"-1.0", -1.0f}};

// The sample layouts timed: 16-bit stereo at every speed, the others at
// speed 1 against it.
struct Layout {
    const char* name;
    std::uint32_t bits;
    std::uint32_t format_tag;  // 1 PCM, 3 IEEE float
    std::uint32_t channels;
};
constexpr Layout kPcm16 = {"16-bit", 16, 1, 2};
constexpr Layout kOtherLayouts[] = {
    {"8-bit", 8, 1, 2},        {"24-bit", 24, 1, 2},       {"32-bit", 32, 1, 2},
    {"float32", 32, 3, 2},     {"float64", 64, 3, 2},      {"8-bit_1ch", 8, 1, 1},
    {"16-bit_1ch", 16, 1, 1},  {"24-bit_1ch", 24, 1, 1},   {"32-bit_1ch", 32, 1, 1},
    {"float32_1ch", 32, 3, 1}, {"float64_1ch", 64, 3, 1},  {"16-bit_6ch", 16, 1, 6},
    {"float32_6ch", 32, 3, 6}, {"16-bit_32ch", 16, 1, 32},
};

// The frames of the test file, as the player's reader delivers them.
struct Frames {
    std::vector<float> left;
    std::vector<float> right;
};

// One sample of noise (a 16-bit value and 8 more bits below it) in `layout`.
inline void PutSample(riff::Bytes& out, const Layout& layout, std::int16_t sample,
                      std::uint8_t low) {
    const auto value = static_cast<std::int32_t>(sample);
    const auto width = static_cast<std::int32_t>(layout.bits);
    switch (layout.format_tag == 3 ? -width : width) {
        case 8:
            out.push_back(static_cast<std::uint8_t>((value >> 8) + 128));
            break;
        case 16:
            riff::PutU16(out, static_cast<std::uint16_t>(value));
            break;
        case 24:
            out.push_back(low);
            riff::PutU16(out, static_cast<std::uint16_t>(value));
            break;
        case 32:
            riff::PutU32(out, (static_cast<std::uint32_t>(value) << 16) | (low << 8u));
            break;
        case -32: {
            const float f = value / 32768.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            riff::PutU32(out, bits);
            break;
        }
        default: {
            const double d = value / 32768.0;
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            riff::PutU32(out, static_cast<std::uint32_t>(bits));
            riff::PutU32(out, static_cast<std::uint32_t>(bits >> 32));
            break;
        }
    }
}

// Writes a 60-second file of noise in `layout` at `path`: the same 16-bit
// values in each (wider ones with a low byte of noise too), left and right
// in the first two channels, the others a copy of the left; exits on
// failure.
inline Frames WriteTestFile(const std::string& path, const Layout& layout = kPcm16) {
    const std::uint32_t frame_bytes = layout.channels * layout.bits / 8;
    Frames frames;
    riff::Bytes head;
    riff::PutId(head, "RIFF");
    riff::PutU32(head, 36 + frame_bytes * kFrames);
    riff::PutId(head, "WAVE");
    riff::Append(head, riff::ChunkBytes("fmt ", riff::Fmt(layout.channels, kSampleRate, -1,
                                                          layout.bits, layout.format_tag)));
    riff::PutId(head, "data");
    riff::PutU32(head, frame_bytes * kFrames);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    std::uint32_t noise = 12345;
    riff::Bytes block;
    for (std::int32_t frame = 0; frame < kFrames; ++frame) {
        noise = noise * 1664525u + 1013904223u;
        const auto left = static_cast<std::int16_t>(noise & 0xFFFF);
        const auto right = static_cast<std::int16_t>(noise >> 16);
        const auto low = static_cast<std::uint8_t>((noise >> 5) & 0xFF);
        for (std::uint32_t channel = 0; channel < layout.channels; ++channel)
            PutSample(block, layout, channel == 1 ? right : left, low);
        frames.left.push_back(left / 32768.0f);
        frames.right.push_back(right / 32768.0f);
        if (block.size() >= 1 << 16 || frame == kFrames - 1) {
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    if (!out.good()) {
        std::fprintf(stderr, "player benchmark: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return frames;
}

// RV_Spoolix loaded by name, as a host loads it, playing the file in Off/On
// with repeat and the Gate streaming, so every sample plays. Block calls
// the process function directly: the host's input filling is not counted,
// the player's file reads are.
class Player {
  public:
    Player(const std::string& path, float speed)
        : m_engine({static_cast<float>(kSampleRate), kBlock}),
          m_instance(m_engine.AddInstance("RV_Spoolix")) {
        m_instance.SetText(PIN_WAVE_FILE, path);
        m_instance.SetStream(PIN_GATE, [](std::uint32_t) { return 1.0f; });
        m_instance.SetChoice(PIN_REPEAT, 1);
        m_instance.SetChoice(PIN_DIRECTION, speed < 0.0f ? 1 : 0);
        // One volt per octave around 5 V.
        m_instance.SetValue(PIN_PITCH, engine::VoltsToSample(5.0 + std::log2(std::fabs(speed))));
        m_engine.RunBlock();  // statuses, the file opened, the first refill
        m_record = m_instance.Record();
    }
    void Block() { m_record->process_function(m_record->object, 0, kBlock); }
    const float* Left() const { return m_instance.Buffer(PIN_OUTPUT_L); }

  private:
    engine::Engine m_engine;
    engine::Instance& m_instance;
    SEModuleRecord* m_record = nullptr;
};

// The floor under the player: stereo linear interpolation over the file's
// frames in memory at the same speed, the same arithmetic per sample (a
// double position and weight, float frames), state in locals and no branch
// inside the block. The wrap comes between blocks, before a block that would
// leave the frames. Block is called, not inlined, as the player's process
// function is: inlined into a timing loop whose outputs escape, the position
// went through memory on every sample.
class ReferenceLoop {
  public:
    ReferenceLoop(const Frames& frames, float speed)
        : m_left(frames.left.data()),
          m_right(frames.right.data()),
          m_last(static_cast<double>(frames.left.size() - 1)),
          m_speed(speed),
          m_position(speed > 0.0f ? 0.0 : m_last - 1.0) {}

    [[gnu::noinline]] void Block(float* out_l, float* out_r) {
        const float* const l = m_left;
        const float* const r = m_right;
        const double speed = m_speed;
        double position = m_position;
        for (int i = 0; i < kBlock; ++i) {
            const auto k = static_cast<std::int32_t>(position);
            const double t = position - k;
            out_l[i] = static_cast<float>(l[k] + (l[k + 1] - l[k]) * t);
            out_r[i] = static_cast<float>(r[k] + (r[k + 1] - r[k]) * t);
            position += speed;
        }
        const double after_next = position + speed * kBlock;
        if (after_next >= m_last || after_next < 0.0) position = speed > 0.0 ? 0.0 : m_last - 1.0;
        m_position = position;
    }

  private:
    const float* m_left;
    const float* m_right;
    double m_last;
    double m_speed;
    double m_position;
};

}  // namespace player_timing
