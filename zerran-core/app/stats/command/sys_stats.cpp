#include "zerran-core/app/stats/command/sys_stats.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zerran::app::stats::command {
namespace {

std::uint32_t CountThreads() {
  std::error_code ec;
  std::uint32_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return std::max<std::uint32_t>(n, 1);
}

std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

SysStats ReadSysStats() {
  const struct mallinfo2 mi = ::mallinfo2();
  SysStats s;
  s.threads = CountThreads();
  s.alloc = mi.uordblks + mi.hblkhd;
  s.total_alloc = s.alloc;
  s.sys = mi.arena + mi.hblkhd;
  if (s.sys == 0) {
    // Another allocator than the C library's (a sanitizer's, say) leaves these empty: the resident
    // memory of the process is then the best figure there is.
    s.alloc = s.total_alloc = s.sys = ResidentBytes();
  }
  return s;
}

}  // namespace zerran::app::stats::command
