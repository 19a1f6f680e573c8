// Runs a loaded patch to its end and writes the file: shared by render and
// apply, so both keep the same safety rules, summary and warnings.
#pragma once

#include <string>
#include <vector>

#include "patch/output_file.h"
#include "patch/render.h"
#include "patch/sound_writer.h"
#include "se_host/signals.h"

namespace cli {

struct OutputRequest {
    std::string path;
    std::string encoding;  // --format; "" for the container's best
    std::string type;      // --type: the container, in place of the extension
    bool normalize = false;
    bool force = false;  // a file with other hard links is written in place
};

// Refuses an -o that names no file (UsageError); "-" is standard output.
void CheckOutputName(const std::string& path);

// Before anything is loaded: CheckOutputName, then refuses a folder or a
// file already known to be read (`also_read`, the patch itself) with
// EngineError.
void CheckOutput(const OutputRequest& request, const std::vector<patch::FileRead>& also_read);

// What a signal removes of a file being written: its temporary and the
// folders made for it, innermost first.
std::vector<Removal> TemporariesOf(const patch::OutputFile& file);

// Refuses to write `output` when it is one of the files read, by any name.
void CheckNotOverwriting(const std::string& output, const std::vector<patch::FileRead>& reads);

// Renders `bound` into the file: refuses a file the render reads (`also_read`
// adds the patch itself), then a format it cannot write (UsageError naming
// the pairings that work), prints the patch's warnings, a progress line on a
// terminal, the summary on stdout and the render's warnings on stderr. A
// sample that is not finite fails the render, naming its output by its line
// in `patch_file` ("" when the user wrote no patch). Returns the exit code.
int WriteRender(patch::BoundPatch& bound, const std::string& label, const std::string& patch_file,
                const OutputRequest& request, const std::vector<patch::FileRead>& also_read);

}  // namespace cli
