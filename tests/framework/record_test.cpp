// The module record as the host reads it, word by word.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "tests/support/probe_module.h"

namespace {

// Checks the record through which a host talks to a module: the fields of a new instance, their
// layout on a 32-bit wire and the dispatcher's answers. Two tests take the record from makeModule,
// act on it as a host would, look at the same instance through probe::Of and end with MOD_CLOSE.
// The third lets the engine open and close the instance. Each test calls probe::Describe before it
// asks for probe::Library.
constexpr std::uint32_t kMagic = SE_GENERATION == 2 ? 0x8b084a89u : 0x90909090u;

TEST(Record, NewInstanceReadsAsTheContractSays) {
    probe::Describe({});
    int host_token = 0;
    auto library = probe::Library();
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, &host_token));
    ASSERT_NE(record, nullptr);
    probe::ProbeModule& module = probe::Of(record);

    EXPECT_EQ(record->magic, kMagic);
    EXPECT_EQ(record->version, 1u);
    EXPECT_EQ(record->host_ptr, &host_token);
    // The cast gives the address of the base part, which in C++ need not equal that of the whole
    // ProbeModule.
    EXPECT_EQ(record->object, static_cast<SEModule_base*>(&module));
    EXPECT_EQ(record->reserved_16, 0);
    EXPECT_NE(record->dispatcher, nullptr);
    EXPECT_NE(record->event_function, nullptr);
    // The initial process function does nothing and is what the reference holds.
    EXPECT_EQ(record->process_function, module.Reference().function);
    record->process_function(record->object, 0, 16);
    for (std::intptr_t word : record->reserved_32) EXPECT_EQ(word, 0);

#if SE_WIRE_32BIT
    // What a 32-bit host reads at each byte offset.
    std::uint32_t words[12];
    // Twelve words of 4 bytes cover the 48 bytes of the record, so words[i] is what lies at byte
    // offset 4 * i; the dispatcher, words[5], is at offset 20.
    std::memcpy(words, record, sizeof words);
    EXPECT_EQ(words[0], kMagic);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], reinterpret_cast<std::uintptr_t>(&host_token));
    EXPECT_EQ(words[3], reinterpret_cast<std::uintptr_t>(record->object));
    EXPECT_EQ(words[4], 0u);
    EXPECT_EQ(words[5], reinterpret_cast<std::uintptr_t>(record->dispatcher));
    EXPECT_EQ(words[6], reinterpret_cast<std::uintptr_t>(record->process_function));
    EXPECT_EQ(words[7], reinterpret_cast<std::uintptr_t>(record->event_function));
    for (int i = 8; i < 12; ++i) EXPECT_EQ(words[i], 0u);
    EXPECT_EQ(sizeof(SEModuleRecord), 48u);
    EXPECT_EQ(sizeof(SEPinProperties), 32u);
    EXPECT_EQ(sizeof(SEEvent), 24u);
    EXPECT_EQ(sizeof(SEModuleProperties), 24u);
#endif
    EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0), 1);
}

TEST(Record, DefaultsAndSampleRateFromOptBits) {
    probe::Describe({});
    auto library = probe::Library();
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    probe::ProbeModule& module = probe::Of(record);
    EXPECT_EQ(module.SampleRate(), 44100.0f);
    EXPECT_EQ(module.BlockSize(), 1024);

    // A rate that is not an integer, so only its exact bits give it back; value is ignored.
    const float rate = 48000.25f;
    // The rate travels in the last argument. Taking it from value would give 12345, and passing it
    // through an integer would give 48000.
    EXPECT_EQ(
        record->dispatcher(record, MOD_SET_SAMPLE_RATE, 0, 12345, nullptr, se_opt_from_float(rate)),
        0);
    EXPECT_EQ(module.SampleRate(), rate);
    // Unlike the rate, the block size travels in value.
    EXPECT_EQ(record->dispatcher(record, MOD_SET_BLOCK_SIZE, 0, 96, nullptr, 0), 0);
    EXPECT_EQ(module.BlockSize(), 96);
    record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0);
}

TEST(Record, CloseRunsCloseThenTheDestructor) {
    probe::Describe({});
    engine::Engine engine;
    engine::Instance& instance = engine.AddInstance(probe::Library());
    bool destroyed = false;
    probe::Of(instance).destroyed = &destroyed;
    engine.Open();
    // The flag is read while the engine still exists, so a module destroyed only along with the
    // engine would fail here.
    engine.Close(instance);
    EXPECT_TRUE(destroyed);
}

}  // namespace
