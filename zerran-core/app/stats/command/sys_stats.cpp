#include "zerran-core/app/stats/command/sys_stats.h"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zerran::app::stats::command {
namespace {

std::uint32_t CountThreads() {
  std::error_code ec;
  std::uint32_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return std::max<std::uint32_t>(n, 1);
}

}  // namespace

SysStats ReadSysStats() {
  const struct mallinfo2 mi = ::mallinfo2();
  SysStats s;
  s.threads = CountThreads();
  s.alloc = mi.uordblks + mi.hblkhd;
  s.total_alloc = s.alloc;
  s.sys = mi.arena + mi.hblkhd;
  return s;
}

}  // namespace zerran::app::stats::command
