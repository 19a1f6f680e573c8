// The dispatcher's answers to every opcode, per generation.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "se_assert.h"
#include "tests/support/probe_module.h"

namespace {

// Makes a probe module with one float input straight from the library entry, with a null host
// callback and host pointer, so each test sends opcodes to the dispatcher with no engine in
// between.
class Dispatcher : public ::testing::Test {
  protected:
    void SetUp() override {
        probe::Describe({{DR_IN, DT_FSAMPLE, 0, true, "in"}});
        auto library = probe::Library();
        record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
        ASSERT_NE(record, nullptr);
    }
    void TearDown() override { record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0); }
    // Returns the dispatcher's answer unchanged; arguments left out go as zero or null, and the
    // last one is zero in every call.
    std::intptr_t Send(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                       void* ptr = nullptr) {
        return record->dispatcher(record, opcode, index, value, ptr, 0);
    }
    probe::ProbeModule& Module() { return probe::Of(record); }
    SEModuleRecord* record = nullptr;
};

TEST_F(Dispatcher, AnswersZeroToEveryOpcodeButTheFewThatAnswer) {
    const int failures_before = se_assert_failure_count();
    // Opcodes 2 to 32 are sent as they are; the extra step 33 is sent as 0xFFFFFFFF, which is -1
    // as a signed 32-bit opcode, to cover a value far outside the range.
    for (std::uint32_t opcode = 2; opcode <= 33; ++opcode) {
        const auto wire = static_cast<std::int32_t>(opcode == 33 ? 0xFFFFFFFFu : opcode);
        // Every opcode gets a fresh zeroed record, so that the pin properties request has
        // somewhere to write. Index 0 is the one described pin, hence its answer of 1.
        SEPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        const std::intptr_t answer = Send(wire, 0, 0, &properties);
        if (opcode == MOD_GET_PIN_PROPERTIES) {
            EXPECT_EQ(answer, 1) << "opcode " << opcode;
        } else if (opcode == MOD_DESCRIBE_PROCESS_FUNCTION && SE_GENERATION == 2) {
            // The answer here is the address of a block, so the test can only ask that it is not
            // zero. Other generations fall through to the zero case.
            EXPECT_NE(answer, 0) << "opcode " << opcode;
        } else {
            EXPECT_EQ(answer, 0) << "opcode " << opcode;
        }
    }
    // Opcodes 7 and 10 must never reach an audio module: se_sdk2 says so.
    EXPECT_EQ(se_assert_failure_count() - failures_before, SE_CHECKS ? 2 : 0);
    // The failure count is cumulative, so the test compares it with the count taken before the
    // loop. The last expression is worth reading only when the checks are built in.
    if (SE_CHECKS) {
        EXPECT_STREQ(se_assert_last_expression(), "false");
    }
}

// Index 1 is one past the only pin. Both records are cleared with memset, padding included, so
// comparing them byte by byte shows that the refused request wrote nothing.
TEST_F(Dispatcher, PinPropertiesForAnUndescribedPinLeaveTheRecordZero) {
    SEPinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    EXPECT_EQ(Send(MOD_GET_PIN_PROPERTIES, 1, 0, &properties), 0);
    SEPinProperties zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&properties, &zero, sizeof zero), 0);
}

TEST_F(Dispatcher, ResetCallsResetStateOnlyForAPositiveIndex) {
    struct Case {
        std::int32_t index;
        std::vector<std::string> calls;
    };
    // OnReset runs for every index, and in generation 2 a positive index adds ResetState after it
    // with that same index, so 7 gives "OnReset" and then "ResetState 7". The order of the strings
    // is part of the check.
    const std::vector<Case> cases = {
        {0, {"OnReset"}},
        {-1, {"OnReset"}},
#if SE_GENERATION == 2
        {1, {"OnReset", "ResetState 1"}},
        {7, {"OnReset", "ResetState 7"}},
#else
        {1, {"OnReset"}},
#endif
    };
    for (const Case& c : cases) {
        // The call log accumulates, so it is emptied before each case.
        Module().calls.clear();
        EXPECT_EQ(Send(MOD_RESET, c.index), 0);
        EXPECT_EQ(Module().calls, c.calls) << "index " << c.index;
    }
}

TEST_F(Dispatcher, NotifyPassesItsArguments) {
    Send(MOD_NOTIFY, 3, 9);
#if SE_GENERATION == 2
    // The value comes before the index here: index 3 and value 9 are logged as "9 3". Other
    // generations pass on the index alone.
    EXPECT_EQ(Module().calls, std::vector<std::string>{"OnNotify 9 3"});
#else
    EXPECT_EQ(Module().calls, std::vector<std::string>{"OnNotify 3"});
#endif
}

#if SE_GENERATION == 2
TEST(DescribeProcessFunction, OneBlockHoldsTheReferenceOfTheLastAsker) {
    probe::Describe({});
    auto library = probe::Library();
    auto* first = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    auto* second = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    auto ask = [](SEModuleRecord* record) {
        return reinterpret_cast<const std::intptr_t*>(
            record->dispatcher(record, MOD_DESCRIBE_PROCESS_FUNCTION, 0, 0, nullptr, 0));
    };
    const std::intptr_t* block = ask(first);
    EXPECT_EQ(block[0], 1);
    // The second word is the size in bytes of the reference; 12 is three words of four bytes.
    EXPECT_EQ(block[1],
              SE_WIRE_32BIT ? 12 : static_cast<std::intptr_t>(sizeof(SEProcessFunctionRef)));
    EXPECT_EQ(block[2], reinterpret_cast<std::intptr_t>(&probe::Of(first).Reference()));
    EXPECT_EQ(block[3], 0);
    // Asking the second module returns the same address and overwrites the third word, so what the
    // block said about the first module is gone. A caller has to read the block before asking
    // another module.
    EXPECT_EQ(ask(second), block);
    EXPECT_EQ(block[2], reinterpret_cast<std::intptr_t>(&probe::Of(second).Reference()));
    // The reference: function address, then two zero words.
    const auto* reference = reinterpret_cast<const std::intptr_t*>(block[2]);
    EXPECT_EQ(reference[0], reinterpret_cast<std::intptr_t>(second->process_function));
    EXPECT_EQ(reference[1], 0);
    EXPECT_EQ(reference[2], 0);
    first->dispatcher(first, MOD_CLOSE, 0, 0, nullptr, 0);
    second->dispatcher(second, MOD_CLOSE, 0, 0, nullptr, 0);
}

// Only pin 0 breaks the rule: it is a stored input that is neither private nor meant for UI
// communication. Pin 1 passes because it is private and pin 2 because it is an output, so one
// failure is expected for pin 0 and none for the others.
TEST(PatchStoreRule, AViolatingPinTableIsReported) {
    probe::Describe({{DR_IN, DT_FSAMPLE, IO_PATCH_STORE, true, "stored input"},
                     {DR_IN, DT_FSAMPLE, IO_PATCH_STORE | IO_PRIVATE, true, "private"},
                     {DR_OUT, DT_FSAMPLE, IO_PATCH_STORE, true, "output"}});
    auto library = probe::Library();
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    for (int pin = 0; pin < 3; ++pin) {
        const int before = se_assert_failure_count();
        SEPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        record->dispatcher(record, MOD_GET_PIN_PROPERTIES, pin, 0, &properties, 0);
        EXPECT_EQ(se_assert_failure_count() - before, SE_CHECKS && pin == 0 ? 1 : 0) << pin;
    }
    // Pins 1 and 2 add no failure, so the last expression is still the one from pin 0. The text is
    // compared character by character, so even a change of spacing in the asserted condition fails
    // this test.
    if (SE_CHECKS) {
        EXPECT_STREQ(se_assert_last_expression(),
                     "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || "
                     "(((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || "
                     "((SEPinProperties*)ptr)->direction == DR_OUT || "
                     "( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0");
    }
    record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0);
}
#endif

}  // namespace
