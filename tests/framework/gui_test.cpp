// The GUI part's record and its dispatcher.
#include <gtest/gtest.h>

#include <cstring>

#include "SEGUI_base.h"

namespace {

// Sends opcodes through the GUI record's dispatcher as a host would and checks which virtual
// method each one reaches. The probe logs its calls as text, in order, so one vector comparison
// covers the choice of method, the order of calls and which argument landed where. Opcode 1
// destroys the probe, so each test sends it last and learns of it through a bool that outlives the
// object.
struct GuiProbe : SEGUI_base {
    GuiProbe(bool* destroyed_flag) : SEGUI_base(nullptr, &token), destroyed(destroyed_flag) {}
    ~GuiProbe() override { *destroyed = true; }
    void OnGuiOpcode0(bool index_is_one) override {
        calls.push_back(index_is_one ? "0 true" : "0 false");
    }
    void Close() override { calls.push_back("Close"); }
    void OnGuiOpcode3(void*, SEOptWord opt, SEGuiIndexValue pair) override {
        calls.push_back("3 " + std::to_string(opt) + " " + std::to_string(pair.index) + " " +
                        std::to_string(pair.value));
    }
    void OnGuiOpcode6(std::int32_t value, std::int32_t index, void*) override {
        calls.push_back("6 " + std::to_string(value) + " " + std::to_string(index));
    }
    void OnGuiOpcode7(SEGuiIndexObject* pair) override {
        calls.push_back("7 " + std::to_string(pair->index) +
                        (pair->object == this ? " self" : " other"));
    }
    void OnGuiOpcode11(std::int32_t index) override {
        calls.push_back("11 " + std::to_string(index));
    }
    // Only its address counts: it serves as the host pointer that the record must carry.
    static int token;
    bool* destroyed;
    std::vector<std::string> calls;
};
int GuiProbe::token = 0;

TEST(GuiRecord, ReadsAsTheHostExpects) {
    bool destroyed = false;
    auto* gui = new GuiProbe(&destroyed);
    SEGUIRecord* record = gui->Record();
    EXPECT_EQ(record->magic, 0x5345504Du);
    EXPECT_EQ(record->version, 1u);
    EXPECT_NE(record->dispatcher, nullptr);
    EXPECT_EQ(record->host_ptr, &GuiProbe::token);
    EXPECT_EQ(record->object, static_cast<SEGUI_base*>(gui));
    for (std::intptr_t word : record->reserved_20) EXPECT_EQ(word, 0);
#if SE_WIRE_32BIT
    // The five fields checked above take 4 bytes each, 5 * 4 = 20, so bytes 20 to 39 are the
    // reserved part and must read as zero.
    std::uint8_t bytes[40];
    std::memcpy(bytes, record, sizeof bytes);
    for (int i = 20; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << i;
#endif
    EXPECT_EQ(record->dispatcher(record, 1, 0, 0, nullptr, 0), 1);
    EXPECT_TRUE(destroyed);
}

TEST(GuiDispatcher, OpcodesReachTheirOperations) {
    bool destroyed = false;
    auto* gui = new GuiProbe(&destroyed);
    SEGUIRecord* record = gui->Record();
    auto send = [&](std::int32_t opcode, std::int32_t index, std::int32_t value,
                    SEOptWord opt = 0) {
        return record->dispatcher(record, opcode, index, value, nullptr, opt);
    };
    EXPECT_EQ(send(0, 1, 0), 0);
    EXPECT_EQ(send(0, 2, 0), 0);
    EXPECT_EQ(send(3, 4, 5, 6), 0);
    EXPECT_EQ(send(6, 7, 8), 0);
    EXPECT_EQ(send(7, 9, 0), 0);
    EXPECT_EQ(send(10, 0, 0), 0);
    EXPECT_EQ(send(11, 12, 0), 0);
    EXPECT_EQ(send(13, 0, 0), 0);
    EXPECT_EQ(send(-1, 0, 0), 0);
    EXPECT_EQ(send(static_cast<std::int32_t>(0x80000000u), 0, 0), 0);
    // send(3, 4, 5, 6) logs "3 6 4 5" because opt is logged before the index and value pair, and
    // send(6, 7, 8) logs "6 8 7" because value comes before index. Opcodes 10, 13, -1 and the
    // lowest int32 return 0 and leave no entry.
    const std::vector<std::string> expected = {"0 true", "0 false",  "3 6 4 5",
                                               "6 8 7",  "7 9 self", "11 12"};
    EXPECT_EQ(gui->calls, expected);
    EXPECT_EQ(send(1, 0, 0), 1);
    EXPECT_TRUE(destroyed);
}

}  // namespace
