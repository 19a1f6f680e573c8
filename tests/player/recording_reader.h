// A stand-in for the wave file reader, linked into a test build of the
// player's engine in place of the real one: files are made up in memory and
// every call the player makes is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

struct FakeFile {
    std::int32_t frames;       // what FrameCount reports
    std::int32_t data_frames;  // what reads can deliver (fewer: a cut-off file)
    std::uint32_t sample_rate;
};

struct Call {
    enum Kind { Open, Seek, Read } kind;
    std::int32_t frame;   // Seek: the frame; Read: where the read began
    std::int32_t frames;  // Read: asked for
    std::int32_t result;  // Open: the result code; Read: frames delivered
    std::string name;     // Open: the name given
};

// Frame n of every fake file: left (n + 1) / 32768, right the negative.
inline float Left(int n) { return static_cast<float>(n % 30000 + 1) / 32768.0f; }
inline float Right(int n) { return -Left(n); }

void AddFile(const std::string& name, FakeFile file);
void Reset();  // forgets the files and the calls
const std::vector<Call>& Calls();
// Reads only (kind Read), in order.
std::vector<Call> Reads();

}  // namespace recording
