// Process functions, events between process calls, and the sample clock.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "se_assert.h"
#include "tests/support/probe_module.h"

namespace probe {

using Stretch = ProbeModule::Stretch;

// Runs a probe module inside the engine and checks how a block is cut into process calls, when a
// newly chosen process function reaches the host, and how events are handled at their time stamps.
// A test first describes the pins, then adds an instance, opens the engine and runs blocks. The
// probe logs its process calls as Stretch records and its notifications in lists of their own, and
// the tests compare those logs with worked-out values.
bool operator==(const Stretch& a, const Stretch& b) {
    return a.function == b.function && a.offset == b.offset && a.frames == b.frames &&
           a.clock == b.clock;
}

// Lets gtest print a mismatch as, say, "B(10, 53) @10". Both operators sit in namespace probe so
// that argument-dependent lookup finds them from inside gtest and std::vector.
std::ostream& operator<<(std::ostream& out, const Stretch& s) {
    return out << s.function << "(" << s.offset << ", " << s.frames << ") @" << s.clock;
}

}  // namespace probe

namespace {

using probe::Stretch;

probe::Description Audio() { return {DR_IN, DT_FSAMPLE, 0, true, "audio"}; }

TEST(SetProcessFunction, TellsTheHostOnlyWhenTheFunctionChanges) {
    probe::Describe({Audio()});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    engine.Open();  // installs ProcessA: one change
    probe::ProbeModule& module = probe::Of(instance);
    EXPECT_EQ(instance.Counters().process_function_changes, 1);

    // ProcessA is already installed by the open, so setting it again must leave the count at 1.
    module.SetProcessFunction(SEProcessFunctionOf<&probe::ProbeModule::ProcessA>());
    EXPECT_EQ(instance.Counters().process_function_changes, 1);

    const SEProcessFunctionRef b = SEProcessFunctionOf<&probe::ProbeModule::ProcessB>();
    module.SetProcessFunction(b);
    EXPECT_EQ(instance.Counters().process_function_changes, 2);
    // The host's record and the module's own reference must name the same function after the
    // switch.
    EXPECT_EQ(instance.Record()->process_function, b.function);
    EXPECT_EQ(module.Reference().function, b.function);
    EXPECT_EQ(module.Reference().word1, 0);
    EXPECT_EQ(module.Reference().word2, 0);
}

TEST(Blocks, EventsSplitTheBlockAndTheSwitchTakesEffectOnTheNextCall) {
    probe::Describe({Audio(), Audio()});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    instance.SetValue(0, 0.1f, 10);
    instance.SetValue(1, 0.2f, 10);  // two events at one sample: one split
    instance.SetValue(1, 0.3f, 63);  // the last sample of the block
    probe::Of(instance).switch_on_status = 0;
    engine.Open();
    engine.RunBlock();
    // No pin has number -1, so nothing asks for a switch in the second block; it still runs
    // ProcessB, which shows that the choice outlasts a block.
    probe::Of(instance).switch_on_status = -1;
    engine.RunBlock();

    // The switch at clock 0 (initial status of pin 0) already applies to the
    // first process call; the one at 10 changes nothing new.
    const std::vector<Stretch> expected = {
        {'B', 0, 10, 0}, {'B', 10, 53, 10}, {'B', 63, 1, 63}, {'B', 0, 64, 64}};
    // The first three stretches cover the block without a gap: 10 + 53 + 1 = 64. In the second
    // block the offset starts again at 0 while the clock goes on at 64.
    EXPECT_EQ(probe::Of(instance).stretches, expected);
    for (const auto& seen : probe::Of(instance).statuses) EXPECT_LT(seen.clock, 64u);
}

TEST(Events, CallFunctionRunsOnceAtItsTimeStamp) {
    probe::Describe({Audio()});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    engine.Open();
    probe::ProbeModule& module = probe::Of(instance);
    // The function travels as the event's pointer, so the member function is wrapped in a thunk
    // with a plain address.
    module.AddEvent(100, EV_CALL_FUNCTION, 0, 0,
                    reinterpret_cast<void*>(&SECallThunk<&probe::ProbeModule::CalledBack>::Call));
    // Runs four blocks, well past the event, so that a second call would show up in the list.
    engine.Run(256);
    EXPECT_EQ(module.called_back_at, std::vector<std::uint32_t>{100});
    // The process call before it ends at the event.
    bool split = false;
    // Clock 100 lies in the block that starts at 64, so a stretch of 36 frames from there ends on
    // it.
    for (const auto& s : module.stretches)
        split |= s.clock + static_cast<std::uint32_t>(s.frames) == 100;
    EXPECT_TRUE(split);
}

TEST(Events, EventDataPassesTheLowSixteenBits) {
    probe::Describe({});
    engine::Engine engine;
    engine::Instance& instance = engine.AddInstance(probe::Library());
    engine.Open();
    probe::ProbeModule& module = probe::Of(instance);
    // Drops what the open logged, leaving only the calls made by the events.
    module.calls.clear();
    // The low half, 0x8001, is read as a signed 16-bit number: 32769 - 65536 = -32767. The upper
    // half, 0x1234, is lost.
    module.AddEvent(5, EV_DATA, 42, 0x12348001, nullptr);
    module.AddEvent(6, 99, 0, 0, nullptr);  // unknown types are ignored
    engine.RunBlock();
    EXPECT_EQ(module.calls, std::vector<std::string>{"OnEventData 5 42 -32767"});
}

TEST(Events, AnEventOffItsTimeStampIsReportedAndHandled) {
    probe::Describe({Audio()});
    engine::Engine engine;
    engine::Instance& instance = engine.AddInstance(probe::Library());
    engine.Open();
    // The failure count runs on across tests, so only its difference means anything here.
    const int before = se_assert_failure_count();
    SEEvent e{};
    e.time_stamp = 5;  // the host's clock is 0
    e.event_type = EV_PIN_STATUS;
    e.int_value = ST_STREAMING;
    e.ptr_value = nullptr;
    // Calls the module's event function directly, past the engine's queue, which leaves the clock
    // at 0 while the event says 5.
    instance.Record()->event_function(instance.Record()->object, &e);
    EXPECT_EQ(se_assert_failure_count() - before, SE_CHECKS ? 1 : 0);
    if (SE_CHECKS) {
        EXPECT_STREQ(se_assert_last_expression(), "e->time_stamp == SampleClock()");
    }
    // The mismatch is only reported: the status is still delivered, with checks compiled in or
    // not.
    EXPECT_EQ(probe::Of(instance).statuses.back().status_during, ST_STREAMING);
}

TEST(BlockSize, ASetBlockSizeAfterOpenIsWhatBlockSizeReturns) {
    probe::Describe({Audio()});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    engine.Open();
    EXPECT_EQ(probe::Of(instance).BlockSize(), 64);
    // The module is already open, so it has to take the new size without being opened again.
    engine.SetBlockSize(16);
    EXPECT_EQ(probe::Of(instance).BlockSize(), 16);
    engine.RunBlock();
    EXPECT_EQ(probe::Of(instance).stretches.back().frames, 16);
}

}  // namespace
