// A test module whose outputs play given signals without ever announcing a
// status, so an input it feeds stays ST_STATIC while its samples change: the
// only way to show which samples a per-call coefficient read takes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/plugin_library.h"

namespace filter_test {

using Signal = std::function<float(std::uint32_t clock)>;

// The signals the next source instance plays, one output pin each.
void SetSourceSignals(std::vector<Signal> signals);
std::shared_ptr<engine::PluginLibrary> SourceLibrary();

}  // namespace filter_test
