/*
 * Writes time-stamped lines to one shared stream. Each line is built before the lock is taken, and
 * the lock covers both choosing the stream and writing, so lines from several threads do not mix.
 */
#include "orbalin/log/log.h"

#include <mutex>

namespace orbalin::log {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::FILE* output = nullptr;

}  // namespace

void SetOutput(std::FILE* out) {
  std::lock_guard lock(Lock());
  output = out;
}

std::string Timestamp(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

void Println(std::string_view message) {
  std::string line = Timestamp(std::time(nullptr)) + " ";
  line.append(message);
  // The stamp and space come first, so line is not empty here even when the message is.
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(Lock());
  std::FILE* out = output ? output : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace orbalin::log
