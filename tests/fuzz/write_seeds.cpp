// Writes the reader tests' crafted files into a directory, as fuzz seeds.
#include <cstdio>
#include <string>

#include "tests/reader/crafted_files.h"

// Writes each crafted file to DIR as its name plus .wav, replacing a file already there. A short
// write or failed close ends the run with exit code 1, a wrong argument count with 2. DIR must
// exist, since fopen creates no directories.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    for (const riff::CraftedFile& crafted : riff::CraftedFiles()) {
        const std::string path = std::string(argv[1]) + "/" + crafted.name + ".wav";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const bool ok =
            file != nullptr && std::fwrite(crafted.bytes.data(), 1, crafted.bytes.size(), file) ==
                                   crafted.bytes.size();
        if (file != nullptr && std::fclose(file) != 0) return 1;
        if (!ok && !crafted.bytes.empty()) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
