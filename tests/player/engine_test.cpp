// The engine on its own, with a stand-in reader: the pitch table and the
// speed it gives; and the module's file name as the host leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "se_constants.h"
#include "tests/player/engine_entries.h"
#include "tests/player/engine_rig.h"
#include "tests/player/recording_reader.h"
#include "wave_player/spoolix_pins.h"

namespace {

using engine_rig::EngineRig;
using recording::Call;

class PlayerEngine : public ::testing::Test {
  protected:
    void SetUp() override { recording::Reset(); }
    void TearDown() override { recording::Reset(); }
};

TEST_F(PlayerEngine, PitchTableRunsFromMinus10VoltsToPlus10VoltsAtOneOctavePerVolt) {
    EngineRig rig;
    ASSERT_TRUE(rig.prepared);
    const float* table = rig.engine.PitchTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], std::ldexp(1.0f, -15));
    EXPECT_EQ(table[128], std::ldexp(1.0f, -10));
    EXPECT_EQ(table[384], 1.0f);
    EXPECT_EQ(table[512], 32.0f);
    for (int i = 1; i < 513; ++i) ASSERT_GT(table[i], table[i - 1]) << i;
}

struct SpeedCase {
    float pitch;  // volts / 10
    double low;   // the speed afterwards lies in [low, high]
    double high;
};

// Each Pitch value holds for one block while the player plays; the speed is
// read after the block. Out-of-range values leave the speed as it was.
TEST_F(PlayerEngine, SpeedFollowsPitchThroughTheTableAndKeepsItsValueOutsideIt) {
    const double min_speed = std::ldexp(1.0, -15);
    const std::vector<SpeedCase> cases = {
        {0.5f, 1.0, 1.0},                             // 5 V: the file's rate
        {0.6f, 1.999, 2.001},                         // 6 V: an octave up, interpolated
        {1.0f, 1.999, 2.001},                         // +10 V: out of range, unchanged
        {-1.0f, min_speed, min_speed},                // -10 V: entry 0
        {-1.5f, min_speed, min_speed},                // below the table: unchanged
        {-1.0f - 1.0f / 512, 0.0, 0.99 * min_speed},  // extrapolated below entry 0
        {-0.5f, 1.0 / 1024, 1.0 / 1024},              // -5 V: entry 128 exactly
        {0.999f, 31.0, 32.0},                         // just below +10 V
    };
    recording::AddFile("long", {1 << 22, 1 << 22, 44100});
    EngineRig rig;
    rig.pitch = [cases](std::uint32_t t) {
        return cases[std::min<std::size_t>(t / 64, cases.size() - 1)].pitch;
    };
    for (const SpeedCase& c : cases) {
        rig.Render("long", 64);
        const double speed = rig.engine.State().speed;
        EXPECT_GE(speed, c.low) << "pitch " << c.pitch;
        EXPECT_LE(speed, c.high) << "pitch " << c.pitch;
    }
}

// A host of its own: it reports fourteen pins and writes the file name as
// told, or writes nothing at all.
struct RawHost {
    enum class Name { Unterminated, Nothing } name = Name::Unterminated;

    static std::intptr_t SE_CDECL Callback(SEModuleRecord* record, std::int32_t opcode,
                                           std::int32_t, std::int32_t value, void* ptr, SEOptWord) {
        auto* self = static_cast<RawHost*>(record->host_ptr);
        if (opcode == HOST_GET_PIN_COUNT) return SPOOLIX_PIN_COUNT;
        if (opcode == HOST_GET_FILE_PATH && self->name == Name::Unterminated)
            std::memset(ptr, 'a', static_cast<std::size_t>(value));
        return 0;
    }
};

TEST_F(PlayerEngine, TheFileNameIsTerminatedWhateverTheHostWrote) {
    RawHost raw;
    auto* record = static_cast<SEModuleRecord*>(makeModule(0, 1, &RawHost::Callback, &raw));
    ASSERT_NE(record, nullptr);
    record->dispatcher(record, MOD_OPEN, 0, 0, nullptr, 0);
    std::vector<std::vector<float>> buffers(SPOOLIX_PIN_COUNT, std::vector<float>(16, 0.0f));
    for (int pin = 0; pin < SPOOLIX_PIN_COUNT; ++pin) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        record->dispatcher(record, MOD_GET_PIN_PROPERTIES, pin, 0, &p, 0);
        if (p.datatype != DT_FSAMPLE) continue;
        float* buffer = buffers[static_cast<std::size_t>(pin)].data();
        std::memcpy(p.variable_ptr, &buffer, sizeof buffer);
    }
    auto name_changes = [record] {
        SEEvent e{};
        e.event_type = EV_PIN_STATUS;
        e.int_value = ST_CHANGED;
        e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(PIN_WAVE_FILE));
        record->event_function(record->object, &e);
        record->process_function(record->object, 0, 16);  // opens the file
    };

    name_changes();  // 300 bytes without a NUL
    raw.name = RawHost::Name::Nothing;
    name_changes();  // nothing written: no name, not the previous one
    std::vector<std::string> opened;
    for (const Call& call : recording::Calls())
        if (call.kind == Call::Open) opened.push_back(call.name);
    const std::vector<std::string> expected = {std::string(299, 'a'), std::string()};
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0), 1);
}

}  // namespace
