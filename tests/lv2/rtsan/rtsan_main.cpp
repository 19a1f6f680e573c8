// se_lv2_rtsan_run: the bundles' run() in the RealtimeSanitizer build. Every
// run() is called from a non-blocking function, so the sanitizer reports
// whatever the bridge, the engine or the module reaches from there that
// allocates, locks or makes a system call; the player's file reads are let
// through by scripts/rtsan.supp, as is its new reader for a new file. Work
// the plug-in schedules and its log lines happen after run() returns, as a
// host's worker thread would do them; the work's responses are handed back
// in a non-blocking section too, as a host does on its audio thread. The
// player's gate, pitch, direction and repeat change inside the section, and
// its file, set through patch:Set by a short name and by a 400-byte one; a
// state restore comes between runs.
//
// usage: se_lv2_rtsan_run filter|filter-stereo|player|player-midi|allocating  (exit 1 on a setup
// error)
#include <sanitizer/rtsan_interface.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/plugin_library.h"
#include "lv2/bundle_writer.h"
#include "tests/lv2/lilv_host.h"

namespace {

void RealtimeRun(LilvInstance* instance, std::uint32_t frames) [[clang::nonblocking]] {
    // lilv_instance_run is an inline call through the plug-in's descriptor,
    // which carries no effect attribute.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"
    lilv_instance_run(instance, frames);
#pragma clang diagnostic pop
}

void RealtimeRespond(const LV2_Worker_Interface* worker, LV2_Handle handle, std::uint32_t size,
                     const void* data) [[clang::nonblocking]] {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"
    worker->work_response(handle, size, data);
#pragma clang diagnostic pop
}

constexpr int kRunLengths[] = {1, 7, 256, 100, 255, 1, 300, 64};

// A 16-bit stereo wave of `frames` frames of a ramp.
void WriteWave(const std::string& path, int frames) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 37) % 60000 - 30000);
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    auto word = [](std::FILE* f, std::uint32_t v, int bytes) { std::fwrite(&v, 1, bytes, f); };
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite("RIFF", 1, 4, file);
    word(file, 36 + data_bytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, file);
    word(file, 16, 4);
    word(file, 1, 2);
    word(file, 2, 2);
    word(file, 44100, 4);
    word(file, 44100 * 4, 4);
    word(file, 4, 2);
    word(file, 16, 2);
    std::fwrite("data", 1, 4, file);
    word(file, data_bytes, 4);
    std::fwrite(samples.data(), 2, samples.size(), file);
    std::fclose(file);
}

struct Bundle {
    std::string dir;
    std::string uri;
};

Bundle Write(const std::string& root, const std::string& plugin, const std::string& ports) {
    lv2::BundleOptions options;
    options.plugin = plugin;
    options.bundle_dir = root + "/" + std::filesystem::path(plugin).stem().string() + ".lv2";
    if (!ports.empty()) options.ports_file = std::string(SE_SOURCE_DIR) + "/" + ports;
    return {options.bundle_dir, lv2::WriteBundle(options).uri};
}

int Drive(const std::string& which, const std::string& root) {
    Bundle bundle;
    const bool stereo = which == "filter-stereo";
    const bool midi = which == "player-midi";
    if (which == "filter")
        bundle = Write(root, "Module", "svf_filter/lv2_ports.toml");
    else if (stereo)
        bundle = Write(root, "Module", "svf_filter/lv2_ports_stereo.toml");
    else if (which == "player")
        bundle = Write(root, "RV_Spoolix", "wave_player/lv2_ports.toml");
    else if (midi)
        bundle = Write(root, "RV_Spoolix", "wave_player/lv2_ports_midi.toml");
    else
        bundle = Write(
            root, engine::ExecutableDirectory() + "../test_plugins/breaks_realtime_allocations.so",
            "");

    lv2_test::LilvHost host(bundle.dir, 256);
    std::string waves[2];
    const std::string session = root + "/session";
    lv2_test::LilvPluginRun plugin(host, bundle.uri.c_str(), 44100.0);
    if (!plugin.Instantiated()) {
        std::fprintf(stderr, "se_lv2_rtsan_run: %s did not instantiate\n", bundle.uri.c_str());
        return 1;
    }
    std::vector<float> noise(40000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>(i * 7919 % 2000) / 1000.0f - 1.0f;
    if (which == "filter") {
        plugin.Feed("audio_in", noise);
    } else if (stereo) {
        plugin.Feed("input_l", noise);
        plugin.Feed("input_r", noise);
    } else if (which == "player" || midi) {
        std::string deep = root;
        while (deep.size() < 340) deep += "/" + std::string(40, 'd');
        std::filesystem::create_directories(deep);
        waves[0] = root + "/ramp.wav";
        waves[1] = deep + "/" + std::string(400 - deep.size() - 5, 'r') + ".wav";
        for (const std::string& wave : waves) WriteWave(wave, 20000);
        if (midi)
            plugin.Midi(0, 0x90, 60, 100);
        else
            plugin.Control("gate") = 10.0f;
        // The module's own entries are non-blocking in this build: quiet
        // while it opens its files the first time and a session is saved.
        __rtsan_disable();
        for (const std::string& wave : waves) {
            plugin.SetFile(bundle.uri + "#wave_file_in", wave);
            for (int i = 0; i < 4; ++i) plugin.Run(256);
        }
        plugin.SaveState(session);
        __rtsan_enable();
    } else {
        plugin.Feed("in", noise);
    }

    host.run = RealtimeRun;
    host.respond_hook = RealtimeRespond;
    long frames = 0;
    for (int round = 0; round < 12; ++round) {
        if (which == "filter") {
            plugin.Control("cutoff__0_10v_coeff_") = 1.0f + static_cast<float>(round % 8);
            plugin.Control("res_0_10v") = static_cast<float>(round % 3) * 3.0f;
            plugin.Control("active") = round == 5 ? 0.0f : 1.0f;
        } else if (which == "player") {
            plugin.Control("pitch") = 4.0f + static_cast<float>(round) * 0.25f;
            plugin.Control("gate") = round == 3 ? 0.0f : 10.0f;
            plugin.Control("direction") = round == 6 ? 1.0f : 0.0f;
            plugin.Control("repeat") = round >= 8 ? 1.0f : 0.0f;
            if (round % 3 == 1) plugin.SetFile(bundle.uri + "#wave_file_in", waves[round % 2]);
            if (round == 7) plugin.RestoreState(session);
        } else if (stereo) {
            plugin.Control("mode") = static_cast<float>(round % 6);
            plugin.Control("cutoff") = 100.0f * static_cast<float>(1 + round * round);
            plugin.Control("resonance") = static_cast<float>(round % 3) * 3.0f;
        } else if (midi) {
            plugin.Control("transpose") = 4.0f + static_cast<float>(round) * 0.25f;
            if (round % 3 == 1) plugin.SetFile(bundle.uri + "#wave_file_in", waves[round % 2]);
        }
        for (const int length : kRunLengths) {
            if (midi)
                for (int k = 0; k < length; k += 40)
                    plugin.Midi(static_cast<std::uint32_t>(k), k % 80 == 0 ? 0x90 : 0x80,
                                static_cast<std::uint8_t>(48 + k % 24), 90);
            plugin.Run(length);
            frames += length;
        }
    }
    std::printf("%s: %ld frames in runs of 1 to 300 inside the real-time section\n",
                bundle.uri.c_str(), frames);
    for (const auto& line : host.log) std::printf("  log: %s\n", line.text.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(
            stderr, "usage: se_lv2_rtsan_run filter|filter-stereo|player|player-midi|allocating\n");
        return 2;
    }
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("se_lv2_rtsan_" + std::string(argv[1]));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    int status = 1;
    try {
        status = Drive(argv[1], root.string());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "se_lv2_rtsan_run: %s\n", error.what());
    }
    std::filesystem::remove_all(root);
    return status;
}
