// The files make_real_files.py writes, and libsndfile's normalised float
// reading of each (NAME.ref beside NAME.wav): what the reader and the player
// must deliver. Read only, so a test runs the same natively and under Wine.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace real_files {

struct Reference {
    std::int32_t channels = 0;
    std::int32_t sample_rate = 0;
    std::int32_t frames = 0;
    std::vector<float> samples;  // interleaved, as libsndfile read them

    // What the player plays of a frame: the first two channels, or one on
    // both sides, and 0.0 for a value that is not finite.
    float Left(std::int32_t frame) const { return Played(frame, 0); }
    float Right(std::int32_t frame) const { return Played(frame, channels >= 2 ? 1 : 0); }

  private:
    float Played(std::int32_t frame, std::int32_t channel) const {
        const float value =
            samples[static_cast<std::size_t>(frame) * static_cast<std::size_t>(channels) +
                    static_cast<std::size_t>(channel)];
        return std::isfinite(value) ? value : 0.0f;
    }
};

inline std::int32_t Word(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
}

// The reference of `wave_name` (NAME.wav): false when it is missing or cut.
inline bool LoadReference(const std::string& wave_name, Reference& ref) {
    std::ifstream in(wave_name.substr(0, wave_name.size() - 4) + ".ref", std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12) return false;
    ref.channels = Word(bytes, 0);
    ref.sample_rate = Word(bytes, 4);
    ref.frames = Word(bytes, 8);
    const std::size_t count = (bytes.size() - 12) / sizeof(float);
    if (ref.channels < 1 ||
        count != static_cast<std::size_t>(ref.frames) * static_cast<std::size_t>(ref.channels))
        return false;
    ref.samples.resize(count);
    std::memcpy(ref.samples.data(), bytes.data() + 12, count * sizeof(float));
    return true;
}

// The names listed in `list` (manifest.txt: files that play; refused.txt).
inline std::vector<std::string> Listed(const std::string& list) {
    std::ifstream in(list);
    std::vector<std::string> names;
    for (std::string name; std::getline(in, name);)
        if (!name.empty()) names.push_back(name);
    return names;
}

}  // namespace real_files
