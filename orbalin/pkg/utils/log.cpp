/*
 * Sends log lines to a replaceable sink, or to standard error while none is set, under one lock.
 */
#include "orbalin/pkg/utils/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace orbalin::pkg::utils {
namespace {

std::mutex sink_lock;
LogSink& CurrentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard lock(sink_lock);
  CurrentSink() = std::move(sink);
}

void Log(std::string_view line) {
  std::lock_guard lock(sink_lock);
  if (auto& sink = CurrentSink()) {
    // Runs with the lock held, so a sink must not call Log or SetLogSink itself.
    sink(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace orbalin::pkg::utils
