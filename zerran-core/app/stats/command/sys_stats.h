#pragma once
// Memory and thread figures of this process, in the shape the statistics service reports.
#include <cstdint>

namespace zerran::app::stats::command {

struct SysStats {
  std::uint32_t threads = 1;       // running threads of the process, at least 1
  std::uint64_t alloc = 0;         // heap bytes in use
  std::uint64_t total_alloc = 0;   // heap bytes in use as well: the allocator keeps no running total
  std::uint64_t sys = 0;           // bytes the heap obtained from the system (arena + mmapped)
  std::uint64_t mallocs = 0;       // not counted: the allocator gives no call counts
  std::uint64_t frees = 0;         // not counted either
};

SysStats ReadSysStats();

}  // namespace zerran::app::stats::command
