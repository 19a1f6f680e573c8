// What a module prints, made safe for a report: JSON and XML take only valid
// UTF-8, and a terminal obeys every control character it is sent.
#pragma once

#include <string>

namespace validate {

// `text` with each byte that is not part of a valid UTF-8 sequence replaced
// by U+FFFD.
std::string ValidUtf8(const std::string& text);

// One line of `text` for a terminal: valid UTF-8 kept, tabs kept, every other
// control character and every invalid byte written as \xNN (\r, \e ... too),
// so that nothing in it moves the cursor or starts a line of its own.
std::string TerminalSafe(const std::string& text);

}  // namespace validate
