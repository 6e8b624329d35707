/*
 * Collects log messages as text while a CaptureLog exists, under a lock because they may come from
 * several threads.
 */
#include "support/capture_log.h"

#include "zerran-core/common/log/logger.h"

namespace zerran::testing {

struct CaptureLog::Sink final : common::log::Handler {
  mutable std::mutex mu;
  std::vector<std::string> lines;
  void Handle(std::shared_ptr<const common::log::Message> msg) override {
    std::lock_guard lock(mu);
    lines.push_back(msg->String());
  }
};

CaptureLog::CaptureLog() : sink_(std::make_shared<Sink>()) { common::log::RegisterHandler(sink_); }

CaptureLog::~CaptureLog() {
  // Registers a fresh stdout logger, whichever handler was in place before.
  common::log::RegisterHandler(common::log::NewLogger(common::log::CreateStdoutLogWriter()));
}

std::vector<std::string> CaptureLog::Lines() const {
  std::lock_guard lock(sink_->mu);
  return sink_->lines;
}

bool CaptureLog::Contains(const std::string& text) const {
  // Lines() returns a copy, so the search runs without holding the lock.
  for (const auto& l : Lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zerran::testing
