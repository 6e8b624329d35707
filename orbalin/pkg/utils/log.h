#pragma once
// Where the service client's lines go. The desktop entry points this at its log file once at
// start-up; until then (and in tools) lines go to standard error.
#include <functional>
#include <string_view>

namespace orbalin::pkg::utils {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty one restores standard error.
void SetLogSink(LogSink sink);
void Log(std::string_view line);

}  // namespace orbalin::pkg::utils
