/*
 * One mutex guards the sink and stays held while the sink runs, so lines reach it one at a time
 * and a sink must not call Log or SetLogSink.
 */
#include "tavora/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tavora {
namespace {

std::mutex sink_lock;

LogSink& CurrentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::scoped_lock hold(sink_lock);
  CurrentSink() = std::move(sink);
}

void Log(std::string_view line) {
  std::scoped_lock hold(sink_lock);
  if (CurrentSink()) {
    CurrentSink()(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace tavora
