/*
 * Walks the input from the front, asking one shared decoder how long the valid UTF-8 sequence at
 * the current byte is. A valid sequence is copied whole; a byte that starts none is replaced by
 * U+FFFD or spelled out in hex. Both walks move on by at least one byte a step, so they end.
 */
#include "validate/report_text.h"

#include <cstdio>

namespace validate {

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts
// there (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above
        // 0x9F a surrogate, so ED A0 80 gives 0.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Tested before any continuation byte is read, so a sequence cut short by the end of the text
    // gives 0.
    if (at + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

void AppendHex(std::string& out, unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", c);
    out += text;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceAt(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping one byte alone keeps what follows a bad lead: C3 41 gives U+FFFD, then A.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string TerminalSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceAt(text, at);
        const auto c = static_cast<unsigned char>(text[at]);
        // C1 controls (U+0080 to U+009F) act as escapes on some terminals.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || c1 || (length == 1 && (c < 0x20 || c == 0x7F) && c != '\t')) {
            // A C1 control is valid as two bytes and both are written, so U+0085 becomes \xC2\x85.
            for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i)
                AppendHex(out, static_cast<unsigned char>(text[at + i]));
            at += length == 0 ? 1 : length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace validate
