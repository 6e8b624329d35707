/*
 * Scales a byte count to the largest fitting unit, stopping at GB: 1536 gives "1.50 KB", while a
 * negative count gives "0 KB".
 */
#include "orbalin/pkg/server/band_unit.h"

#include <cstdio>

namespace orbalin::pkg::server {

std::string bandUnit(std::int64_t bytes) {
  constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024;
  if (bytes < 1024) return "0 KB";
  const double n = static_cast<double>(bytes);
  const auto [value, unit] = n < kMB ? std::pair{n / kKB, "KB"} : n < kGB ? std::pair{n / kMB, "MB"} : std::pair{n / kGB, "GB"};
  char text[48];
  std::snprintf(text, sizeof text, "%.2f %s", value, unit);
  return text;
}

}  // namespace orbalin::pkg::server
