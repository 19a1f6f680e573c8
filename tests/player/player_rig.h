// The wave player as the host drives it, with wave files written by the test:
// a host with one RV_Spoolix instance, its outputs collected block by block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/reader/riff_builder.h"
#include "tests/support/recorder.h"
#include "wave_player/spoolix_pins.h"

namespace player {

// Frame n of a test file: its left sample is base + 1 + n mod 12000 and its
// right sample the negative, so a nonzero output names the frame it came
// from and the two files of one test (bases 0 and 20000) never agree.
inline std::int16_t LeftSample(int n, int base = 0) {
    return static_cast<std::int16_t>(base + 1 + n % 12000);
}
inline float Left(int n, int base = 0) { return LeftSample(n, base) / 32768.0f; }
inline float Right(int n, int base = 0) { return -Left(n, base); }

// Interleaved samples of `frames` frames in one or two channels.
inline std::vector<std::int16_t> Samples(int frames, int channels = 2, int base = 0) {
    std::vector<std::int16_t> samples;
    for (int n = 0; n < frames; ++n) {
        samples.push_back(LeftSample(n, base));
        if (channels == 2) samples.push_back(static_cast<std::int16_t>(-LeftSample(n, base)));
    }
    return samples;
}

// A stereo file whose data chunk declares `declared_frames` but holds only
// `frames`: the file ends inside the data.
inline riff::Bytes TruncatedWave(int frames, int declared_frames, std::uint32_t rate = 44100) {
    return riff::RiffBuilder()
        .Chunk("fmt ", riff::Fmt(2, rate))
        .Raw("data", static_cast<std::uint32_t>(declared_frames * 4), riff::Pcm16(Samples(frames)))
        .Build();
}

// A file named after the running test, in the working directory (relative
// names work through both file layers), removed when the test ends.
class TestWave {
  public:
    explicit TestWave(const riff::Bytes& bytes, const std::string& suffix = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_name = std::string("player_") + info->test_suite_name() + "_" + info->name() + suffix;
        for (char& c : m_name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                c = '_';
        m_name += ".wav";
        std::ofstream out(m_name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << "cannot write " << m_name;
    }
    TestWave(int frames, int channels = 2, std::uint32_t rate = 44100, int base = 0,
             const std::string& suffix = "")
        : TestWave(riff::SimpleWave(static_cast<std::uint32_t>(channels),
                                    Samples(frames, channels, base), rate),
                   suffix) {}
    ~TestWave() { std::remove(m_name.c_str()); }
    TestWave(const TestWave&) = delete;
    TestWave& operator=(const TestWave&) = delete;
    const std::string& name() const { return m_name; }

  private:
    std::string m_name;
};

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> file_pos;  // the File Pos output, 0 to 1 over the file
};

// Names parameterised cases after their `name` field.
struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& p) const {
        return p.param.name;
    }
};

// One player instance. Set its inputs, then Render: the first call opens the
// host (initial statuses at clock 0).
class PlayerRig {
  public:
    explicit PlayerRig(int block_size = 64, float sample_rate = 44100.0f,
                       bool keep_calling_after_sleep = false)
        : engine({sample_rate, block_size, 16, keep_calling_after_sleep}),
          recorder(engine),
          player(engine.AddInstance("RV_Spoolix")) {}
    // The module from entry points linked into the test program.
    explicit PlayerRig(std::shared_ptr<engine::PluginLibrary> library, int block_size = 64)
        : engine({44100.0f, block_size}),
          recorder(engine),
          player(engine.AddInstance(std::move(library))) {}

    void File(const std::string& name, std::uint32_t clock = 0) {
        player.SetText(PIN_WAVE_FILE, name, clock);
    }
    void Value(int pin, float value, std::uint32_t clock = 0) {
        player.SetValue(pin, value, clock);
    }
    void Stream(int pin, std::function<float(std::uint32_t)> stream, std::uint32_t clock = 0) {
        player.SetStream(pin, std::move(stream), clock);
    }
    void Choice(int pin, int choice, std::uint32_t clock = 0) {
        player.SetChoice(pin, choice, clock);
    }
    // Gate held high by a stream, so the host calls the player every block.
    void GateHigh() {
        Stream(PIN_GATE, [](std::uint32_t) { return 1.0f; });
    }

    // Whole blocks until at least `samples` more samples are in `out`.
    void Render(int samples) {
        const auto target = out.left.size() + static_cast<std::size_t>(samples);
        while (out.left.size() < target) {
            engine.RunBlock();
            const int block = engine.BlockSize();
            Append(out.left, player.Buffer(PIN_OUTPUT_L), block);
            Append(out.right, player.Buffer(PIN_OUTPUT_R), block);
            Append(out.file_pos, player.Buffer(PIN_FILE_POS_OUT), block);
        }
        EXPECT_TRUE(engine.Breaches().empty()) << engine.Breaches().front().what << " at clock "
                                               << engine.Breaches().front().sample_clock;
    }

    // The play position after sample n, from the File Pos output and the
    // frame count minus one.
    double Position(std::size_t n, double last_frame) const {
        return static_cast<double>(out.file_pos.at(n)) * last_frame;
    }

    engine::Engine engine;
    support::Recorder recorder;
    engine::Instance& player;
    Rendered out;

  private:
    static void Append(std::vector<float>& to, const float* from, int count) {
        to.insert(to.end(), from, from + count);
    }
};

// Every output the player reported as not streaming must hold its value until
// its next report: the first one that moves, described, or "".
inline std::string SettledOutputsThatMoved(const PlayerRig& rig) {
    const std::vector<float>* samples[] = {&rig.out.left, &rig.out.right, &rig.out.file_pos};
    const auto& log = rig.recorder.Statuses(rig.player);
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].status == ST_STREAMING) continue;
        const std::vector<float>& out = *samples[log[i].pin - PIN_OUTPUT_L];
        std::size_t until = out.size();
        for (std::size_t k = i + 1; k < log.size(); ++k)
            if (log[k].pin == log[i].pin) {
                until = std::min<std::size_t>(until, log[k].clock);
                break;
            }
        for (std::size_t t = log[i].clock + 1; t < until; ++t)
            if (std::memcmp(&out[t], &out[log[i].clock], sizeof(float)) != 0)
                return "pin " + std::to_string(log[i].pin) + " settled at clock " +
                       std::to_string(log[i].clock) + " moves at clock " + std::to_string(t);
    }
    return "";
}

}  // namespace player
