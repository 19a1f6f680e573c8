// One fixed patch rendered bit for bit the same by every build: the native
// plug-in and the 32-bit Windows DLL under Wine check the same fingerprint.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/player/player_rig.h"

namespace {

using player::PlayerRig;
using player::TestWave;

// FNV-1a over the bits of every output sample.
std::uint64_t Fingerprint(const player::Rendered& out) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&hash](const std::vector<float>& samples) {
        for (float sample : samples) {
            std::uint32_t bits;
            std::memcpy(&bits, &sample, sizeof bits);
            for (int byte = 0; byte < 4; ++byte) {
                hash ^= (bits >> (8 * byte)) & 0xFFu;
                hash *= 0x100000001b3ull;
            }
        }
    };
    add(out.left);
    add(out.right);
    add(out.file_pos);
    return hash;
}

// Integer-only content, so the file is the same wherever it is written: a
// triangle on the left, a pseudo-random walk on the right.
riff::Bytes PatchFile() {
    std::vector<std::int16_t> samples;
    std::uint32_t noise = 12345;
    for (int n = 0; n < 3001; ++n) {
        samples.push_back(
            static_cast<std::int16_t>((n % 200 < 100 ? n % 200 : 200 - n % 200) * 300 - 15000));
        noise = noise * 1664525u + 1013904223u;
        samples.push_back(
            static_cast<std::int16_t>(static_cast<std::int32_t>(noise >> 16) - 32768));
    }
    return riff::SimpleWave(2, samples, 32000);
}

TEST(PlayerRender, TheFixedPatchGivesTheSameBitsOnEveryBuild) {
    TestWave wave(PatchFile());
    PlayerRig rig(64);
    rig.File(wave.name());
    // Trigger with repeat between 10 % and 90 %, three triggers, a pitch
    // sweep from 3 V to 6.5 V, reverse from 8000 to 15000 with a rewind at
    // 10000, repeat off from 17000, then Off/On from 19000.
    rig.Choice(PIN_GATE_MODE, 1);
    rig.Choice(PIN_REPEAT, 1);
    rig.Value(PIN_START_ADJ, 0.1f);
    rig.Value(PIN_END_ADJ, 0.9f);
    rig.Stream(PIN_GATE, [](std::uint32_t t) {
        const bool pulse =
            (t >= 100 && t < 150) || (t >= 6000 && t < 6050) || (t >= 12000 && t < 12050);
        return pulse || t >= 19500 ? 1.0f : 0.0f;
    });
    rig.Stream(PIN_PITCH,
               [](std::uint32_t t) { return 0.3f + static_cast<float>(t % 7000) * 0.00005f; });
    rig.Stream(PIN_REWIND, [](std::uint32_t t) { return t >= 10000 && t < 10100 ? 1.0f : 0.0f; });
    rig.Choice(PIN_DIRECTION, 1, 8000);
    rig.Choice(PIN_DIRECTION, 0, 15000);
    rig.Choice(PIN_REPEAT, 0, 17000);
    rig.Choice(PIN_GATE_MODE, 0, 19000);
    rig.Render(64 * 340);

    int sounding = 0;
    for (float sample : rig.out.left) sounding += sample != 0.0f ? 1 : 0;
    EXPECT_GT(sounding, 15000) << "the patch plays most of the time";
    constexpr std::uint64_t kExpected = 0x48a3a3422d10a171ull;
    EXPECT_EQ(Fingerprint(rig.out), kExpected)
        << std::hex << "fingerprint 0x" << Fingerprint(rig.out);
}

}  // namespace
