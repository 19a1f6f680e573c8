/*
 * Turns a difference between two floating-point control states into one line of text.
 * FpControlChangeText compares the two words under the control-bit masks and calls MxcsrText and
 * X87Text for those that differ; these name each changed field with its new value, joined by
 * commas.
 */
#include "engine/fp_control.h"

#include <cstdio>

namespace engine {

namespace {

const char* const kRounding[] = {"to nearest", "down", "up", "toward zero"};

std::string Hex(std::uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

void Add(std::string& text, const std::string& part) { text += (text.empty() ? "" : ", ") + part; }

std::string OnOff(std::uint32_t word, int bit) { return (word >> bit) & 1u ? "on" : "off"; }

// A field is named only if one of its bits changed. From 0x1F80 to 0x7F80 the changed bits are 13
// and 14, and (0x7F80 >> 13) & 3 is 3, so the text says rounding "toward zero" and nothing of the
// masks.
std::string MxcsrText(std::uint32_t before, std::uint32_t after) {
    const std::uint32_t changed = (before ^ after) & kMxcsrControlBits;
    std::string text;
    if (changed & (3u << 13))
        Add(text, std::string("rounding (bits 13-14) ") + kRounding[(after >> 13) & 3u]);
    if (changed & (1u << 15)) Add(text, "FTZ (bit 15) " + OnOff(after, 15));
    if (changed & (1u << 6)) Add(text, "DAZ (bit 6) " + OnOff(after, 6));
    if (changed & (0x3Fu << 7))
        Add(text, "exception masks (bits 7-12) " + Hex((after >> 7) & 0x3Fu) + " from " +
                      Hex((before >> 7) & 0x3Fu));
    return "MXCSR " + Hex(before) + " -> " + Hex(after) + ": " + text;
}

std::string X87Text(std::uint32_t before, std::uint32_t after) {
    static const char* const kPrecision[] = {"single", "reserved", "double", "extended"};
    const std::uint32_t changed = (before ^ after) & kX87ControlBits;
    std::string text;
    if (changed & (3u << 10))
        Add(text, std::string("rounding (bits 10-11) ") + kRounding[(after >> 10) & 3u]);
    if (changed & (3u << 8))
        Add(text, std::string("precision (bits 8-9) ") + kPrecision[(after >> 8) & 3u]);
    if (changed & 0x3Fu)
        Add(text,
            "exception masks (bits 0-5) " + Hex(after & 0x3Fu) + " from " + Hex(before & 0x3Fu));
    if (changed & (1u << 12)) Add(text, "infinity control (bit 12) " + OnOff(after, 12));
    return "x87 control word " + Hex(before) + " -> " + Hex(after) + ": " + text;
}

}  // namespace

// Empty when only status flags differ. The tests here use the same masks as the helpers, so
// neither helper is called with nothing to name.
std::string FpControlChangeText(const FpControl& before, const FpControl& after) {
    std::string text;
    if ((before.mxcsr ^ after.mxcsr) & kMxcsrControlBits)
        text = MxcsrText(before.mxcsr, after.mxcsr);
    if ((before.x87 ^ after.x87) & kX87ControlBits)
        text += (text.empty() ? "" : "; ") + X87Text(before.x87, after.x87);
    return text;
}

}  // namespace engine
