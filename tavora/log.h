#pragma once
// Where the launcher writes what the page logs (console calls, uncaught exceptions). The program
// points it at its own log; until then lines go to standard error.
#include <functional>
#include <string_view>

namespace tavora {

using LogSink = std::function<void(std::string_view line)>;

void SetLogSink(LogSink sink);
void Log(std::string_view line);

}  // namespace tavora
