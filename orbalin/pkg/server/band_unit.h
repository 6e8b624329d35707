#pragma once
// Byte counts as the dashboard shows them.
#include <cstdint>
#include <string>

namespace orbalin::pkg::server {

// "0 KB" below one KiB, then "%.2f KB", "%.2f MB" or "%.2f GB" (units of 1024).
std::string bandUnit(std::int64_t bytes);

}  // namespace orbalin::pkg::server
