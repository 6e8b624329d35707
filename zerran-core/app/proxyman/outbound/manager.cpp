/*
 * Keeps outbound handlers behind one reader-writer lock: lookups and tag selection take it shared,
 * while starting, closing, adding and removing take it exclusively. AddHandler files a handler
 * under its tag or, when the tag is empty, in a plain list, and a handler added while there is no
 * default becomes the default. Start sets the running flag and Close clears it; while it is set,
 * AddHandler starts the newcomer itself.
 */
#include "zerran-core/app/proxyman/outbound/manager.h"

#include <mutex>

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/common/registry/registry.h"

namespace zerran::app::proxyman::outbound {
namespace {

const bool manager_registered = common::RegisterConfig<core::app::proxyman::OutboundConfig>(
    [](const common::Context&, const core::app::proxyman::OutboundConfig&) -> Result<std::shared_ptr<Manager>> {
      return std::make_shared<Manager>();
    });

}  // namespace

Result<void> Manager::Start() {
  // The lock is held while handlers start, so a handler's Start must not call back into this
  // manager: the mutex is not recursive.
  std::unique_lock lock(access_);
  running_ = true;
  for (auto& [tag, h] : tagged_handler_) {
    if (auto r = h->Start(); !r) return r;
  }
  for (auto& h : untagged_handlers_) {
    if (auto r = h->Start(); !r) return r;
  }
  return {};
}

Result<void> Manager::Close() {
  std::unique_lock lock(access_);
  running_ = false;
  std::vector<std::optional<Error>> errs;
  // Collects a failure instead of returning it, so one handler that fails to close does not keep
  // the rest open.
  auto close = [&](const std::shared_ptr<features::outbound::Handler>& h) {
    if (auto r = h->Close(); !r) errs.emplace_back(std::move(r.error()));
  };
  for (auto& [tag, h] : tagged_handler_) close(h);
  for (auto& h : untagged_handlers_) close(h);
  if (auto err = common::errors::Combine(std::move(errs))) return unexpected(std::move(*err));
  return {};
}

std::shared_ptr<features::outbound::Handler> Manager::GetHandler(const std::string& tag) {
  std::shared_lock lock(access_);
  auto it = tagged_handler_.find(tag);
  return it == tagged_handler_.end() ? nullptr : it->second;
}

std::shared_ptr<features::outbound::Handler> Manager::GetDefaultHandler() {
  std::shared_lock lock(access_);
  return default_handler_;
}

Result<void> Manager::AddHandler(const common::Context&, std::shared_ptr<features::outbound::Handler> handler) {
  std::unique_lock lock(access_);
  if (!default_handler_) default_handler_ = handler;
  if (auto tag = handler->Tag(); !tag.empty()) {
    tagged_handler_[tag] = handler;
  } else {
    untagged_handlers_.push_back(handler);
  }
  if (running_) return handler->Start();
  return {};
}

Result<void> Manager::RemoveHandler(const common::Context&, const std::string& tag) {
  if (tag.empty()) return unexpected(common::errors::Sentinel(common::errors::Errc::no_clue));
  std::unique_lock lock(access_);
  tagged_handler_.erase(tag);
  // No successor is picked here; the next handler added takes the empty place.
  if (default_handler_ && default_handler_->Tag() == tag) default_handler_.reset();
  return {};
}

std::vector<std::string> Manager::Select(const std::vector<std::string>& selectors) {
  std::shared_lock lock(access_);
  std::vector<std::string> tags;
  for (const auto& [tag, h] : tagged_handler_) {
    for (const auto& s : selectors) {
      // An empty selector is a prefix of every tag and so selects them all.
      if (tag.starts_with(s)) {
        tags.push_back(tag);
        break;
      }
    }
  }
  return tags;
}

}  // namespace zerran::app::proxyman::outbound
