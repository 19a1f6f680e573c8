// Pin creation at open, and what each pin does with the host.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.h"
#include "se_assert.h"
#include "tests/support/probe_module.h"
#include "tests/support/recorder.h"

namespace {

using probe::Description;

// Opens a probe module under different pin tables and host pin counts, and checks which pins come
// into being, where each keeps its value, and what passes between a pin and the host. Descriptions
// are set before the instance is added, and the open turns them into SEPin objects that the tests
// reach through GetPin. Later tests run blocks to see status changes and sample values arrive, or
// use a recorder to see the calls going out to the host. The last one drives a module that has no
// host callback.
Description Audio(std::int32_t flags = 0, bool bound = true) {
    return {DR_IN, DT_FSAMPLE, flags, bound, "audio"};
}

// One pin table set against the pin count the host reports. The two may disagree, so pins_made can
// be lower than host_count.
struct CreationCase {
    const char* name;
    std::vector<Description> descriptions;
    int host_count;
    std::vector<int> asked;  // GetPinProperties indexes during open
    int pins_made;           // pins bound to a module
    int first_copy;          // first pin copied from the last description, or -1
};

// Makes gtest show the case by its name instead of dumping the bytes of the struct.
void PrintTo(const CreationCase& c, std::ostream* out) { *out << c.name; }

class PinCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(PinCreation, MakesThePinsTheDescriptionsAndCountAllow) {
    const CreationCase& c = GetParam();
    probe::Describe(c.descriptions);
    engine::Engine engine;
    engine::InstanceOptions options;
    options.pin_count = c.host_count;
    engine::Instance& instance = engine.AddInstance(probe::Library(), options);
    probe::ProbeModule& module = probe::Of(instance);
    // Forgets requests made while the instance was being added, so the list holds those of the
    // open alone.
    module.asked.clear();
    engine.Open();

    EXPECT_EQ(module.asked, c.asked);
    // A count of zero leaves no pin array at all, so the checks below would have nothing to look
    // at.
    if (c.host_count == 0) {
        EXPECT_EQ(module.Pins(), nullptr);
        return;
    }
    ASSERT_NE(module.Pins(), nullptr);
    int made = 0;
    for (int p = 0; p < c.host_count; ++p) {
        SEPin* pin = module.GetPin(p);
        ASSERT_NE(pin, nullptr);
        // A pin that no description filled still has a place in the array, but its module pointer
        // is null.
        if (pin->m_module == nullptr) continue;
        ++made;
        EXPECT_EQ(pin->m_index, p);
        EXPECT_EQ(pin->m_status, ST_STATIC);
        // The test for first_copy >= 0 matters: with -1, meaning no copies, p >= -1 would hold for
        // every pin.
        const bool copy = c.first_copy >= 0 && p >= c.first_copy;
        // Copies keep their value in the pin's own storage.
        EXPECT_EQ(pin->m_variable == &pin->m_local_value, copy) << "pin " << p;
    }
    EXPECT_EQ(made, c.pins_made);
    // The index one past the last pin gives null rather than a neighbouring object.
    EXPECT_EQ(module.GetPin(c.host_count), nullptr);
}

// In each row the open asks for descriptions in order, then asks once more for the one before the
// index where it stopped, which shows whether the last one repeats. RepeatFillsTheCount: 0, 1 and
// 2 exist, 3 does not, so 2 is asked again; it repeats, and pins 3 and 4 are copies of it, giving
// five. With a host count of 0 the walk stops at index 0, so the second request is for -1.
const CreationCase kCreationCases[] = {
    {"NoPins", {Audio(), Audio()}, 0, {0, -1}, 0, -1},
    {"RepeatFillsTheCount", {Audio(), Audio(), Audio(IO_AUTO_REPEAT)}, 5, {0, 1, 2, 3, 2}, 5, 3},
    {"CountBelowTheTable", {Audio(), Audio(), Audio(IO_AUTO_REPEAT)}, 2, {0, 1, 2, 1}, 2, -1},
    {"NoRepeatLeavesPinsUnmade", {Audio(), Audio()}, 4, {0, 1, 2, 1}, 2, -1},
#if SE_GENERATION == 2
    {"GuiOnlyPinTakesNoNumber",
     {Audio(), Audio(IO_UI_COMMUNICATION), Audio()},
     2,
     {0, 1, 2, 3, 2},
     2,
     -1},
    {"GuiPinAlsoAudioGetsOne",
     {Audio(IO_UI_COMMUNICATION | IO_ALSO_AUDIO), Audio()},
     2,
     {0, 1, 2, 1},
     2,
     -1},
    {"GuiOnlyLastPinDoesNotRepeat",
     {Audio(), Audio(IO_UI_COMMUNICATION | IO_AUTO_REPEAT)},
     3,
     {0, 1, 2, 1},
     1,
     -1},
#else
    {"FirstGenerationGivesGuiPinsAPin",
     {Audio(), Audio(IO_UI_COMMUNICATION), Audio()},
     3,
     {0, 1, 2, 3, 2},
     3,
     -1},
#endif
};

// The case names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Open, PinCreation, ::testing::ValuesIn(kCreationCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(PinInit, OnlyAnUnboundAudioPinAsksForItsBuffer) {
    probe::Describe({{DR_IN, DT_FSAMPLE, 0, true, "bound audio"},
                     {DR_IN, DT_FSAMPLE, 0, false, "unbound audio"},
                     {DR_IN, DT_TEXT, 0, false, "unbound text"},
                     {DR_IN, DT_ENUM, 0, false, "unbound choice"},
                     {DR_IN, DT_BOOL, 0, false, "unbound flag"}});
    engine::Engine engine;
    support::Recorder recorder(engine);
    engine::Instance& instance = engine.AddInstance(probe::Library());
    engine.Open();
    probe::ProbeModule& module = probe::Of(instance);

    std::vector<int> buffer_requests;
    for (const auto& call : recorder.Callbacks(instance))
        if (call.opcode == HOST_GET_PIN_BUFFER) buffer_requests.push_back(call.index);
    // Of the five pins only number 1 is both audio and unbound; the bound audio pin makes no
    // request during the open.
    EXPECT_EQ(buffer_requests, std::vector<int>{1});

    // A bound pin points at the module's variable. An unbound audio, enum or bool pin points at
    // its own m_local_value, while unbound text has no storage and stays null.
    EXPECT_EQ(module.GetPin(0)->m_variable, &module.slots[0]);
    SEPin* unbound_audio = module.GetPin(1);
    EXPECT_EQ(unbound_audio->m_variable, &unbound_audio->m_local_value);
    // The buffer the host returned has been stored in the pin, ready for reading samples.
    EXPECT_EQ(unbound_audio->m_local_value.buffer, instance.Buffer(1));
    EXPECT_EQ(module.GetPin(2)->m_variable, nullptr);
    EXPECT_EQ(module.GetPin(3)->m_variable, &module.GetPin(3)->m_local_value);
    EXPECT_EQ(module.GetPin(3)->m_local_value.choice, 0);
    EXPECT_EQ(module.GetPin(4)->m_variable, &module.GetPin(4)->m_local_value);
}

TEST(PinStatus, AChangeIsSeenOnlyDuringItsNotification) {
    probe::Describe({Audio(), Audio()});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    // The changes are spread over clocks 10, 20 and 30 of a single block, so each notification can
    // be told from the others by its clock.
    instance.SetValue(0, 0.5f, 10);
    instance.SetStream(
        1, [](std::uint32_t) { return 0.0f; }, 20);
    instance.SetValue(1, 0.25f, 30);
    engine.Open();
    engine.RunBlock();
    probe::ProbeModule& module = probe::Of(instance);

    struct Seen {
        int pin, status;
        std::uint32_t clock;
    };
    // Both pins report their initial static status at clock 0, before the changes set above.
    const std::vector<Seen> expected = {{0, ST_STATIC, 0},
                                        {1, ST_STATIC, 0},
                                        {0, ST_CHANGED, 10},
                                        {1, ST_STREAMING, 20},
                                        {1, ST_CHANGED, 30}};
    ASSERT_EQ(module.statuses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(module.statuses[i].pin, expected[i].pin) << i;
        EXPECT_EQ(module.statuses[i].status_during, expected[i].status) << i;
        EXPECT_EQ(module.statuses[i].clock, expected[i].clock) << i;
    }
    // Pin 1 last reported ST_CHANGED, yet it reads ST_STATIC once the notification is over.
    EXPECT_EQ(module.GetPin(0)->m_status, ST_STATIC);
    EXPECT_EQ(module.GetPin(1)->m_status, ST_STATIC);
}

TEST(PinValue, GetValueReadsTheSampleAtTheEventsClock) {
    // Block size 64: the block holding clock 1000 starts at 960, so the value
    // is element 40 of the stream pin's buffer.
    probe::Describe({Audio(), Audio()});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    // Each sample equals its own clock, so a read from the wrong place shows at once: the start of
    // the block would give 960 instead of 1000.
    instance.SetStream(0, [](std::uint32_t clock) { return static_cast<float>(clock); });
    // Pin 1 is there only to raise a notification at clock 1000, during which the probe reads the
    // watched pin 0.
    instance.SetValue(1, 0.5f, 1000);
    probe::Of(instance).watched_pin = 0;
    engine.Open();
    engine.Run(1024);
    const auto& seen = probe::Of(instance).statuses.back();
    EXPECT_EQ(seen.pin, 1);
    EXPECT_EQ(seen.clock, 1000u);
    EXPECT_EQ(seen.value, 1000.0f);
}

TEST(PinTraffic, TransmitStatusAndIsConnected) {
    probe::Describe(
        {Audio(), {DR_OUT, DT_FSAMPLE, 0, true, "out"}, {DR_OUT, DT_FSAMPLE, 0, true, "unused"}});
    engine::Engine engine({44100.0f, 64});
    support::Recorder recorder(engine);
    engine::Instance& instance = engine.AddInstance(probe::Library());
    // Only pin 1 is marked as recorded, which is enough for it to count as connected; pin 2 is the
    // contrast.
    instance.MarkRecorded(1);
    engine.Open();
    probe::ProbeModule& module = probe::Of(instance);
    EXPECT_TRUE(module.GetPin(1)->IsConnected());
    EXPECT_FALSE(module.GetPin(2)->IsConnected());

    // Discards the calls made by the open and by IsConnected, so the count below is that of
    // TransmitStatus alone.
    recorder.Clear();
    // Gives the pin a status different from the one sent, to show that TransmitStatus tells the
    // host and leaves m_status as it was.
    module.GetPin(1)->m_status = ST_STREAMING;
    module.GetPin(1)->TransmitStatus(77, ST_CHANGED);
    EXPECT_EQ(module.GetPin(1)->m_status, ST_STREAMING);
    ASSERT_EQ(recorder.Callbacks(instance).size(),
              SE_CHECKS ? 2u : 1u);  // + SampleClock for the check
    // The status call comes last whether or not the clock check ran before it. It carries the pin
    // number as its index and the clock 77 in ptr.
    const auto& call = recorder.Callbacks(instance).back();
    EXPECT_EQ(call.opcode, HOST_SET_PIN_STATUS);
    EXPECT_EQ(call.index, 1);
    EXPECT_EQ(call.value, ST_CHANGED);
    EXPECT_EQ(call.ptr, 77);
    EXPECT_TRUE(engine.Breaches().empty());
}

TEST(PinTraffic, AStatusClockBeforeTheSampleClockIsABreach) {
    probe::Describe({{DR_OUT, DT_FSAMPLE, 0, true, "out"}});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    engine.Open();
    // Two whole blocks bring the clock to 128, so a status stamped 100 lies in the past.
    engine.Run(128);
    const int before = se_assert_failure_count();
    // Between blocks the host's clock is 128.
    probe::Of(instance).GetPin(0)->TransmitStatus(100, ST_CHANGED);
    // The module's own check exists only when SE_CHECKS is on, but the call goes through to the
    // host either way, and the engine records the breach in both builds.
    EXPECT_EQ(se_assert_failure_count() - before, SE_CHECKS ? 1 : 0);
    if (SE_CHECKS) {
        EXPECT_STREQ(se_assert_last_expression(), "sampleclock >= m_module->SampleClock()");
    }
    ASSERT_EQ(engine.Breaches().size(), 1u);
    EXPECT_NE(engine.Breaches()[0].what.find("before the sample clock 128"), std::string::npos);
}

TEST(NoHostCallback, OpensWithoutPinsAndReadsClockZero) {
    probe::Describe({Audio()});
    auto library = probe::Library();
    // Makes the module straight from the library, with null where an engine would pass its
    // callback.
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    probe::ProbeModule& module = probe::Of(record);
    // Taken before the open, so the single failure expected below also proves that opening,
    // SampleClock and CallHost report nothing.
    const int before = se_assert_failure_count();
    record->dispatcher(record, MOD_OPEN, 0, 0, nullptr, 0);
    EXPECT_EQ(module.Pins(), nullptr);
    EXPECT_EQ(module.SampleClock(), 0u);
    // Without a callback CallHost answers 0, which the open takes as a host without pins.
    EXPECT_EQ(module.CallHost(HOST_GET_PIN_COUNT), 0);
    // No pins: GetPin answers null, and se_sdk2 reports the fault.
    EXPECT_EQ(module.GetPin(0), nullptr);
    EXPECT_EQ(se_assert_failure_count() - before, SE_CHECKS ? 1 : 0);
    if (SE_CHECKS) {
        EXPECT_STREQ(se_assert_last_expression(), "m_pins != 0");
    }
    record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0);
}

}  // namespace
