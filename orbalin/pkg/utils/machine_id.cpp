/*
 * Holds a replaceable reader behind a lock and asks it afresh on each MachineID call.
 */
#include "orbalin/pkg/utils/machine_id.h"

#include <mutex>

namespace orbalin::pkg::utils {
namespace {

std::mutex reader_lock;
MachineIDReader& CurrentReader() {
  static MachineIDReader reader;
  return reader;
}

}  // namespace

void SetMachineIDReader(MachineIDReader reader) {
  std::lock_guard lock(reader_lock);
  CurrentReader() = std::move(reader);
}

std::string MachineID() {
  MachineIDReader reader;
  {
    std::lock_guard lock(reader_lock);
    // Copied so that the reader runs without the lock; a slow one does not hold up
    // SetMachineIDReader.
    reader = CurrentReader();
  }
  if (!reader) return {};
  auto id = reader();
  return id ? std::move(*id) : std::string();
}

}  // namespace orbalin::pkg::utils
