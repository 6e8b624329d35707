/*
 * Runs a tray without a display, so that a test plays the user. Run hands on_ready to the ready
 * thread, blocks until Quit, then calls on_exit and marks the tray exited. An item's Update passes
 * its state to the tray, which keeps the newest state per item and a log of the pushes. One mutex
 * guards the tray's state, and the waiting methods sleep on one condition variable, so a change
 * they look for has to notify it.
 */
#include "orbalin/platform/headless/scripted.h"

namespace orbalin::platform::headless {

void ScriptedItem::Update() { tray_->Pushed(index_, State()); }

void ScriptedTray::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  ready_.Start(std::move(on_ready));
  {
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so a Quit that came before this point, even from
    // on_ready, ends the wait at once.
    cv_.wait(lock, [&] { return quit_; });
    running_ = false;
  }
  // Called without the lock: on_exit may use the tray's methods, and they take mu_ themselves.
  if (on_exit) on_exit();
  ready_.Finish(std::chrono::seconds(10));
  std::lock_guard lock(mu_);
  // Set last, so Exited() tells a test that on_exit has returned, while Running() turns false
  // before on_exit starts.
  exited_ = true;
  cv_.notify_all();
}

void ScriptedTray::SetIcon(std::vector<std::uint8_t> icon) {
  std::lock_guard lock(mu_);
  icon_ = std::move(icon);
}

void ScriptedTray::SetTooltip(std::string tooltip) {
  std::lock_guard lock(mu_);
  tooltip_ = std::move(tooltip);
}

std::shared_ptr<MenuItem> ScriptedTray::Add(ItemState initial) {
  std::lock_guard lock(mu_);
  // The index is taken before the push_back and under the same lock, so items_ and shown_ stay in
  // step: the third item gets index 2 in both. The first state goes into shown_ but is not logged
  // as a push.
  auto item = std::make_shared<ScriptedItem>(this, items_.size(), initial);
  items_.push_back(item);
  shown_.push_back(initial);
  cv_.notify_all();
  return item;
}

std::shared_ptr<MenuItem> ScriptedTray::AddMenuItem(std::string title, std::string tooltip) {
  return Add({.title = std::move(title), .tooltip = std::move(tooltip)});
}

std::shared_ptr<MenuItem> ScriptedTray::AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) {
  return Add({.title = std::move(title), .tooltip = std::move(tooltip), .checkable = true, .checked = checked});
}

void ScriptedTray::Quit() {
  std::lock_guard lock(mu_);
  ++quit_calls_;
  quit_ = true;
  cv_.notify_all();
}

void ScriptedTray::Pushed(std::size_t index, ItemState state) {
  std::lock_guard lock(mu_);
  // Copied here and moved on the next line; the other order would store an emptied state.
  shown_[index] = state;
  pushes_.push_back({index, std::move(state)});
  cv_.notify_all();
}

bool ScriptedTray::WaitForItems(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
}

bool ScriptedTray::WaitForQuit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return quit_; });
}

void ScriptedTray::Click(std::size_t index) {
  std::shared_ptr<ScriptedItem> item;
  {
    std::lock_guard lock(mu_);
    // Goes by the pushed state, not the item's own: disabling an item has no effect here until its
    // Update.
    if (index >= items_.size() || shown_[index].disabled) return;
    item = items_[index];
  }
  // Posted after the lock is released, so whatever the click sets off can call back into the tray.
  item->Clicked().Post(Unit{});
}

std::vector<ItemState> ScriptedTray::Shown() {
  std::lock_guard lock(mu_);
  return shown_;
}

std::vector<Push> ScriptedTray::Pushes() {
  std::lock_guard lock(mu_);
  return pushes_;
}

// Leaves shown_ alone, so a test can look at the pushes of one step only.
void ScriptedTray::ClearPushes() {
  std::lock_guard lock(mu_);
  pushes_.clear();
}

std::string ScriptedTray::Tooltip() {
  std::lock_guard lock(mu_);
  return tooltip_;
}

std::vector<std::uint8_t> ScriptedTray::Icon() {
  std::lock_guard lock(mu_);
  return icon_;
}

bool ScriptedTray::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

bool ScriptedTray::Exited() {
  std::lock_guard lock(mu_);
  return exited_;
}

int ScriptedTray::QuitCalls() {
  std::lock_guard lock(mu_);
  return quit_calls_;
}

// Returns OK at once, as if the user had closed the box, so the caller never blocks.
int RecordingDialog::Show(const std::string& text, const std::string& caption) {
  std::lock_guard lock(mu_);
  boxes_.push_back({text, caption});
  cv_.notify_all();
  return kButtonOK;
}

std::vector<Shown> RecordingDialog::Boxes() {
  std::lock_guard lock(mu_);
  return boxes_;
}

bool RecordingDialog::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return boxes_.size() >= count; });
}

}  // namespace orbalin::platform::headless
