/*
 * Points the system proxy at the local port and later puts the earlier settings back, with one
 * store record as the memory between the two calls. SetProxy writes that record and UnSetProxy
 * consumes it, so a later run can still restore what an earlier one saved. Both end a successful
 * call by updating the stored proxy flag.
 */
#include "orbalin/pkg/sysproxy/sysproxy.h"

#include "orbalin/log/log.h"

namespace orbalin::pkg::sysproxy {

platform::Result<> SysProxy::SetProxy(const std::string& pac) {
  // Keep what the user had, once: a second set, or settings a crash left pointing at us, must
  // not overwrite it.
  store::Json before;
  auto kept = store_->Get(kProxyBefore, before);
  // Only a record known to be absent is written; a failed read skips the saving too.
  if (kept && !*kept) {
    auto ours = proxy_->PointsAt(kHost, kPort);
    auto saved = ours && !*ours ? proxy_->Save() : platform::Result<std::string>(std::string());
    if (!saved) {
      log::Println("save proxy settings err: " + saved.error().text);
    } else if (!saved->empty()) {
      if (auto r = store_->Set(kProxyBefore, store::Json(*saved)); !r) {
        log::Println("store proxy settings err: " + r.error().text);
      }
    }
  }
  if (auto r = proxy_->Set(kHost, kPort); !r) {
    return platform::Fail(text::kSetFailed + pac + ": " + r.error().text);
  }
  (void)store_->Set(store::kProxy, store::Json(true));
  return {};
}

platform::Result<> SysProxy::UnSetProxy() {
  auto fail = [](const platform::Error& cause) {
    return platform::Fail(std::string(text::kClearFailed) + ": " + cause.text);
  };
  store::Json before;
  auto kept = store_->Get(kProxyBefore, before);
  if (kept && *kept && before.is_string()) {
    // The record goes only after a restore that worked, so a failed one can be tried again.
    if (auto r = proxy_->Restore(before.get<std::string>()); !r) return fail(r.error());
    (void)store_->Delete(kProxyBefore);
  } else {
    auto ours = proxy_->PointsAt(kHost, kPort);
    if (!ours) return fail(ours.error());
    if (*ours) {
      if (auto r = proxy_->Clear(); !r) return fail(r.error());
    }
  }
  (void)store_->Set(store::kProxy, store::Json(false));
  return {};
}

}  // namespace orbalin::pkg::sysproxy
