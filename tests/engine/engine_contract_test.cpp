// The engine's side of the contract: connections, sleep, breaches.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "tests/support/probe_module.h"

namespace {

using probe::Description;

const Description kIn{DR_IN, DT_FSAMPLE, 0, true, "in"};
const Description kOut{DR_OUT, DT_FSAMPLE, 0, true, "out"};
const Description kText{DR_IN, DT_TEXT, IO_FILE_PATH, true, "file"};

TEST(Connections, AnOutputsStatusReachesTheInputItFeedsAtItsClock) {
    probe::Describe({kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& upstream = engine.AddInstance(probe::Library(), {"up"});
    engine::Instance& downstream = engine.AddInstance(probe::Library(), {"down"});
    engine.Connect(upstream, 1, downstream, 0);
    engine.Open();
    EXPECT_EQ(downstream.Buffer(0), upstream.Buffer(1));
    EXPECT_TRUE(probe::Of(upstream).GetPin(1)->IsConnected());
    EXPECT_FALSE(probe::Of(downstream).GetPin(1)->IsConnected());

    engine.RunBlock();  // clock is now 64
    probe::Of(upstream).GetPin(1)->TransmitStatus(100, ST_STREAMING);
    engine.RunBlock();
    const auto& seen = probe::Of(downstream).statuses;
    ASSERT_EQ(seen.size(), 2u);  // the initial status, then the forwarded one
    EXPECT_EQ(seen[0].status_during, ST_STATIC);
    EXPECT_EQ(seen[1].pin, 0);
    EXPECT_EQ(seen[1].status_during, ST_STREAMING);
    EXPECT_EQ(seen[1].clock, 100u);
    EXPECT_EQ(downstream.InputStatus(0), ST_STREAMING);
}

// A real-time host's caller writes an External input: the module is told it
// is connected, as a static input is not.
TEST(Connections, AnExternalInputCountsAsConnected) {
    probe::Describe({kIn, kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    instance.SetExternal(0);
    engine.Open();
    EXPECT_TRUE(probe::Of(instance).GetPin(0)->IsConnected());
    EXPECT_FALSE(probe::Of(instance).GetPin(1)->IsConnected());
}

TEST(Connections, MistakesAreRefusedWithTheirPins) {
    probe::Describe({kIn, kOut});
    engine::Engine engine;
    engine::Instance& a = engine.AddInstance(probe::Library(), {"a"});
    engine::Instance& b = engine.AddInstance(probe::Library(), {"b"});
    EXPECT_THROW(engine.Connect(a, 0, b, 0), engine::EngineError);  // input to input
    EXPECT_THROW(engine.Connect(a, 1, b, 1), engine::EngineError);  // output to output
    engine.Connect(a, 1, b, 0);
    EXPECT_THROW(engine.Connect(b, 1, b, 0), engine::EngineError);  // input already fed
    engine::Instance& c = engine.AddInstance(probe::Library(), {"c"});
    engine.Connect(b, 1, c, 0);
    try {
        engine.Connect(c, 1, a, 0);
        ADD_FAILURE() << "a loop was connected";
    } catch (const engine::EngineError& error) {
        EXPECT_STREQ(error.what(), "connections form a loop: a -> b -> c -> a");
    }
    EXPECT_THROW(engine.Connect(c, 1, c, 0), engine::EngineError);  // a module to itself
    engine.Open();                                                  // what was connected runs
}

// However the chain was connected, the loop is named from the input the
// refused connection would feed.
TEST(Connections, ALoopIsNamedWhicheverOrderTheChainWasConnectedIn) {
    probe::Describe({kIn, kIn, kOut});
    for (const bool reverse : {false, true}) {
        engine::Engine engine;
        std::vector<engine::Instance*> chain;
        for (const char* label : {"a", "b", "c", "d", "e"})
            chain.push_back(&engine.AddInstance(probe::Library(), {label}));
        for (std::size_t k = 1; k < chain.size(); ++k) {
            const std::size_t at = reverse ? chain.size() - k : k;
            engine.Connect(*chain[at - 1], 2, *chain[at], 0);
        }
        engine::Instance& extra = engine.AddInstance(probe::Library(), {"x"});
        engine.Connect(*chain[4], 2, extra, 0);
        try {
            engine.Connect(*chain[3], 2, *chain[1], 1);
            ADD_FAILURE() << "a loop was connected";
        } catch (const engine::EngineError& error) {
            EXPECT_STREQ(error.what(), "connections form a loop: b -> c -> d -> b") << reverse;
        }
    }
}

TEST(Sleep, ASleepingModuleIsNotCalledUntilItsNextInputEvent) {
    probe::Describe({kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    instance.SetValue(0, 0.5f, 200);
    probe::ProbeModule& module = probe::Of(instance);
    module.sleep_in_process = true;
    module.write_clock_to_outputs = true;
    engine.Open();
    engine.Run(256);

    // Called for [0, 64), asleep until the event at 200, called again from there.
    ASSERT_EQ(module.stretches.size(), 2u);
    EXPECT_EQ(module.stretches[0].clock, 0u);
    EXPECT_EQ(module.stretches[1].clock, 200u);
    EXPECT_EQ(module.stretches[1].offset, 8);
    EXPECT_EQ(instance.Counters().samples_slept, 200u - 64u);
    // The outputs held the last sample written: clock 63.
    EXPECT_EQ(instance.Buffer(1)[0], 63.0f);
}

TEST(Sleep, AStreamingInputKeepsTheModuleCalled) {
    probe::Describe({kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    instance.SetStream(0, [](std::uint32_t clock) { return static_cast<float>(clock); });
    probe::Of(instance).sleep_in_process = true;
    engine.Open();
    engine.Run(256);
    EXPECT_EQ(probe::Of(instance).stretches.size(), 4u);
    EXPECT_EQ(instance.Counters().samples_slept, 0u);
}

// A reset module hears MOD_RESET, then every input's status at the clock
// reached, as at open; a change fed for later is dropped, and a module that
// slept is called again.
TEST(Reset, ResetsEveryModuleAndTellsItsInputsAgain) {
    probe::Describe({kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& upstream = engine.AddInstance(probe::Library(), {"up"});
    engine::Instance& downstream = engine.AddInstance(probe::Library(), {"down"});
    engine.Connect(upstream, 1, downstream, 0);
    upstream.SetValue(0, 0.5f, 1000);
    probe::ProbeModule& module = probe::Of(upstream);
    module.sleep_in_process = true;
    engine.Open();
    engine.Run(128);
    probe::Of(upstream).GetPin(1)->TransmitStatus(128, ST_STREAMING);
    ASSERT_EQ(module.stretches.size(), 1u) << "asleep after its first call";
    module.statuses.clear();
    probe::Of(downstream).statuses.clear();

    engine.Reset();
    EXPECT_EQ(module.calls.back(), "ResetState 1");
    EXPECT_EQ(module.calls[module.calls.size() - 2], "OnReset");
    engine.Run(2048);
    ASSERT_EQ(module.statuses.size(), 1u) << "the change at 1000 was dropped";
    EXPECT_EQ(module.statuses[0].clock, 128u);
    EXPECT_EQ(module.statuses[0].status_during, ST_STATIC);
    ASSERT_EQ(module.stretches.size(), 2u);
    EXPECT_EQ(module.stretches[1].clock, 128u);
    // The connected input hears what its source last reported.
    ASSERT_EQ(probe::Of(downstream).statuses.size(), 1u);
    EXPECT_EQ(probe::Of(downstream).statuses[0].status_during, ST_STREAMING);
    EXPECT_EQ(engine.SampleClock(), 128u + 2048u);
}

TEST(Breaches, WhatTheHostSeesIsRecorded) {
    probe::Describe({kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library(), {"probe"});
    probe::ProbeModule& module = probe::Of(instance);
    module.scribble_pin = 1;
    engine.Open();
    engine.RunBlock();
    module.CallHost(99);
    module.CallHost(HOST_IS_PIN_CONNECTED, 7);
    module.CallHost(HOST_GET_PIN_BUFFER, 2);

    std::vector<std::string> seen;
    for (const auto& breach : engine.Breaches()) {
        EXPECT_EQ(breach.instance, "probe");
        seen.push_back(breach.what);
    }
    const std::vector<std::string> expected = {
        "process call wrote outside the block on pin 1 \"out\"",
        "unknown host opcode 99",
        "HOST_IS_PIN_CONNECTED for pin 7 of 2",
        "HOST_GET_PIN_BUFFER for pin 2 of 2",
    };
    EXPECT_EQ(seen, expected);
    // The guard is restored, so the next call is judged on its own.
    module.scribble_pin = -1;
    engine.RunBlock();
    EXPECT_EQ(engine.Breaches().size(), expected.size());
}

// The check after each block looks at the guard on both sides of it.
TEST(Breaches, AWriteJustBeforeTheBlockIsCaught) {
    probe::Describe({kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library(), {"probe"});
    probe::Of(instance).scribble_pin = 1;
    probe::Of(instance).scribble_before = true;
    engine.Open();
    engine.RunBlock();
    ASSERT_EQ(engine.Breaches().size(), 1u);
    EXPECT_EQ(engine.Breaches()[0].what, "process call wrote outside the block on pin 1 \"out\"");
}

// Taken records leave the log, so a real-time host hands each on once.
TEST(Breaches, TakenRecordsAreForgotten) {
    probe::Describe({kIn, kOut});
    engine::Engine engine({44100.0f, 64});
    engine::Instance& instance = engine.AddInstance(probe::Library(), {"probe"});
    engine.Open();
    engine.RunBlock();
    probe::Of(instance).CallHost(99);
    std::vector<std::string> taken;
    engine.TakeBreaches([&](const engine::BreachRecord& record) {
        taken.push_back(engine::BreachText(record).what);
    });
    EXPECT_EQ(taken, std::vector<std::string>{"unknown host opcode 99"});
    EXPECT_TRUE(engine.Breaches().empty());
    probe::Of(instance).CallHost(98);
    ASSERT_EQ(engine.Breaches().size(), 1u);
    EXPECT_EQ(engine.Breaches()[0].what, "unknown host opcode 98");
}

TEST(FilePath, TheHostWritesANulTerminatedPathThatFits) {
    probe::Describe({kText});
    engine::Engine engine;
    engine::Instance& instance = engine.AddInstance(probe::Library());
    instance.SetText(0, "/tmp/a.wav");
    engine.Open();
    engine.RunBlock();
    probe::ProbeModule& module = probe::Of(instance);

    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    module.CallHost(HOST_GET_FILE_PATH, 0, sizeof buffer, buffer);
    EXPECT_STREQ(buffer, "/tmp/a.wav");
    EXPECT_EQ(buffer[11], 'x');  // nothing written past the NUL

    // A path that does not fit is not cut to another file's name.
    std::memset(buffer, 'x', sizeof buffer);
    module.CallHost(HOST_GET_FILE_PATH, 0, 8, buffer);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    ASSERT_EQ(engine.Breaches().size(), 1u);
    // The text slot holds the host's text.
    EXPECT_STREQ(module.slots[0].text, "/tmp/a.wav");
}

}  // namespace
