// Runs a loaded patch to its end and writes the file: shared by render and
// apply, so both keep the same safety rules, summary and warnings.
#pragma once

#include <string>
#include <vector>

#include "patch/render.h"
#include "patch/sound_writer.h"

namespace cli {

struct OutputRequest {
    std::string path;
    std::string encoding;  // --format; "" for the container's best
    bool normalize = false;
};

// Before anything is loaded: refuses an output that names no file
// (UsageError), a folder, or a file already known to be read (`also_read`,
// the patch itself) with HostError.
void CheckOutput(const OutputRequest& request, const std::vector<patch::FileRead>& also_read);

// Renders `host` into the file: refuses a file the render reads (`also_read`
// adds the patch itself), then a format it cannot write (UsageError naming
// the pairings that work), prints the patch's warnings, a progress line on a
// terminal, the summary on stdout and the render's warnings on stderr.
// Returns the exit code.
int WriteRender(patch::PatchHost& host, const std::string& label, const OutputRequest& request,
                const std::vector<patch::FileRead>& also_read);

}  // namespace cli
