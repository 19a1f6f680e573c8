/*
 * Builds small sample files in memory and writes them to a directory of their own under the
 * system's temporary directory. One table ties each role to a file name and a function that makes
 * the bytes; the name lookup, the single-file writer and MakeFixtures all work from it.
 * RemoveFixtures takes the directory that MakeFixtures recorded and deletes it whole. The PIN=PATH
 * helpers are separate and touch no files.
 */
#include "validate/fixtures.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "validate/scenario.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace validate {

namespace {

// Least significant byte first, as RIFF wants; bits above the low 16 are dropped. 44100 is 0xAC44
// and goes out as 44 AC.
void PutU16(std::vector<unsigned char>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<unsigned char>(value & 0xFF));
    bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void PutU32(std::vector<unsigned char>& bytes, std::uint32_t value) {
    PutU16(bytes, value & 0xFFFF);
    PutU16(bytes, value >> 16);
}

// Reads exactly four characters and no terminator, which is why "fmt " carries a trailing space.
void PutId(std::vector<unsigned char>& bytes, const char* id) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(id[i]));
}

// A 16-bit PCM RIFF/WAVE file: a tone per channel plus a little noise, and
// a full-scale sample at each end so the extremes are played too.
std::vector<unsigned char> WaveBytes(int channels, std::uint32_t sample_rate,
                                     std::uint32_t frames) {
    // Bytes of one frame: 4 for stereo, so 3000 frames give 12000 data bytes.
    const std::uint32_t block_align = 2u * static_cast<std::uint32_t>(channels);
    const std::uint32_t data_bytes = frames * block_align;
    std::vector<unsigned char> bytes;
    PutId(bytes, "RIFF");
    // Counts what follows this field: "WAVE", the format chunk with its header, the data header
    // and the samples. For 12000 data bytes that is 12036, in a file of 12044.
    PutU32(bytes, 4 + 8 + 16 + 8 + data_bytes);
    PutId(bytes, "WAVE");
    PutId(bytes, "fmt ");
    PutU32(bytes, 16);
    PutU16(bytes, 1);  // integer PCM
    PutU16(bytes, static_cast<std::uint32_t>(channels));
    PutU32(bytes, sample_rate);
    PutU32(bytes, sample_rate * block_align);
    PutU16(bytes, block_align);
    PutU16(bytes, 16);
    PutId(bytes, "data");
    PutU32(bytes, data_bytes);
    // A fixed start gives the same noise, and so the same file, in every run.
    std::uint32_t noise = 12345;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            // Relies on unsigned arithmetic wrapping at 32 bits.
            noise = noise * 1664525u + 1013904223u;
            // 220 Hz on the first channel and 440 Hz on the second, so swapped channels can be
            // told apart.
            const double tone =
                std::sin(2.0 * 3.14159265358979 * (220.0 * (channel + 1)) * frame / sample_rate);
            // The shift leaves 0 to 1023, so the noise spans -512 to 511. With the tone's 24000
            // the sum stays within 24512 of zero and fits 16 bits.
            auto sample = static_cast<std::int32_t>(tone * 24000.0) +
                          static_cast<std::int32_t>(noise >> 22) - 512;
            if (frame == 0) sample = 32767;
            if (frame + 1 == frames) sample = -32768;
            PutU16(bytes, static_cast<std::uint32_t>(
                              static_cast<std::uint16_t>(static_cast<std::int16_t>(sample))));
        }
    }
    return bytes;
}

void Write(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this test catches it too.
    if (!out) throw engine::EngineError("cannot write the test file " + path.string());
}

unsigned long ProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// The test files by role: the name each has in a directory, and its bytes.
struct TestFile {
    const char* role;
    const char* name;
    // A function, so the bytes are made only when the file is written.
    std::vector<unsigned char> (*bytes)();
};

const TestFile kTestFiles[] = {
    // Longer than two frame windows, so forward and reverse play refill.
    {"stereo_wave", "stereo.wav", [] { return WaveBytes(2, 44100, 3000); }},
    {"mono_wave", "mono.wav", [] { return WaveBytes(1, 22050, 1500); }},
    {"short_wave", "short.wav", [] { return WaveBytes(2, 48000, 3); }},
    {"other_file", "test.dat", [] { return std::vector<unsigned char>(64, 0x5A); }},
};

}  // namespace

std::string TestFileName(const std::string& role) {
    for (const TestFile& file : kTestFiles)
        if (role == file.role) return file.name;
    return {};
}

// Unlike TestFileName, which answers an unknown role with an empty name, this throws.
void WriteTestFile(const std::string& role, const std::string& path) {
    for (const TestFile& file : kTestFiles)
        if (role == file.role) return Write(path, file.bytes());
    throw engine::EngineError("no test file \"" + role + "\"");
}

Fixtures MakeFixtures() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw engine::EngineError("no directory for test files: " + error.message());
    // Together with the process id this keeps directories apart: a second call in one process gets
    // the suffix _1 after _0.
    static int made = 0;
    const std::filesystem::path directory =
        base / ("se_validate_" + std::to_string(ProcessId()) + "_" + std::to_string(made++));
    std::filesystem::create_directories(directory, error);
    if (error)
        throw engine::EngineError("cannot make " + directory.string() + ": " + error.message());

    Fixtures f;
    f.directory = directory.string();
    f.stereo_wave = (directory / TestFileName("stereo_wave")).string();
    f.mono_wave = (directory / TestFileName("mono_wave")).string();
    f.short_wave = (directory / TestFileName("short_wave")).string();
    // Only the path is set; the loop below leaves this role out, so nothing is written there.
    f.missing_file = (directory / "missing.wav").string();
    f.other_file = (directory / TestFileName("other_file")).string();
    for (const char* role : {"stereo_wave", "mono_wave", "short_wave", "other_file"})
        WriteTestFile(role, FixturePath(f, role));
    return f;
}

// "In=a=b.wav" gives "In" and "a=b.wav". On false, `pin` and `path` are left as they were.
bool SplitFileOption(const std::string& option, std::string& pin, std::string& path) {
    const std::size_t cut = option.find('=');
    if (cut == std::string::npos || cut == 0 || cut + 1 == option.size()) return false;
    pin = option.substr(0, cut);
    path = option.substr(cut + 1);
    return true;
}

// Options that do not split are passed over. The number must match as decimal text: "3" finds pin
// 3, "03" does not.
std::vector<std::string> GivenFiles(const Options& options, const engine::PinInfo& pin) {
    std::vector<std::string> files;
    for (const std::string& option : options.files) {
        std::string name;
        std::string path;
        if (SplitFileOption(option, name, path) &&
            (name == pin.name || name == std::to_string(pin.index)))
            files.push_back(path);
    }
    return files;
}

// An empty directory name means nothing was made. Errors land in `error` and are dropped, so
// removal does not throw.
void RemoveFixtures(const Fixtures& fixtures) {
    if (fixtures.directory.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(fixtures.directory, error);
}

}  // namespace validate
