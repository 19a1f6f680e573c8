// The processing matrix: random plans at many sample rates and block sizes,
// run once with a host that calls on after HOST_SLEEP, and judged by the
// processing and status checks, each from its own angle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "validate/context.h"

namespace validate {

struct Finding {
    int count = 0;
    std::vector<Failure> first;  // the first few

    void Add(Failure failure);
};

struct MatrixFindings {
    int runs = 0;
    std::uint64_t samples = 0;
    int rates = 0;
    int block_sizes = 0;
    std::string error;  // the matrix could not be run at all
    Finding finite;
    Finding buffers;
    Finding host_calls;
    Finding clock;
    Finding not_streaming;
    Finding sleep_hold;
    Finding fp_control;
    int sleeps = 0;  // sleep requests seen
    int not_streaming_reports = 0;
};

MatrixFindings RunMatrix(Context& context);

// Hands a finding's messages to the check's result, with the coverage note.
void ReportFinding(Context& context, const MatrixFindings& matrix, const Finding& finding);

}  // namespace validate
