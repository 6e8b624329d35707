#pragma once
// The tray (notification area) icon with its menu, as the program uses it: a run loop with ready and
// exit callbacks, icon, tooltip, plain and checkbox items, and quit.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orbalin/platform/channel.h"

namespace orbalin::platform {

// What an item shows.
struct ItemState {
  std::string title;
  std::string tooltip;
  bool checkable = false;
  bool checked = false;
  bool disabled = false;

  bool operator==(const ItemState&) const = default;
};

// One menu item. The setters change the properties held here; Update pushes them to the tray, so
// that each push is one visible change. Clicked gives one notice per click.
class MenuItem {
 public:
  explicit MenuItem(ItemState initial) : state_(std::move(initial)) {}
  virtual ~MenuItem() = default;
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  void SetTitle(std::string title) { With([&](ItemState& s) { s.title = std::move(title); }); }
  void SetTooltip(std::string tooltip) { With([&](ItemState& s) { s.tooltip = std::move(tooltip); }); }
  void Check() { With([](ItemState& s) { s.checked = true; }); }
  void Uncheck() { With([](ItemState& s) { s.checked = false; }); }
  void Enable() { With([](ItemState& s) { s.disabled = false; }); }
  void Disable() { With([](ItemState& s) { s.disabled = true; }); }

  ItemState State() const {
    std::lock_guard lock(mu_);
    return state_;
  }
  std::string Title() const { return State().title; }
  bool Checked() const { return State().checked; }
  bool Disabled() const { return State().disabled; }

  // Pushes the current properties to the tray.
  virtual void Update() = 0;

  Channel<Unit>& Clicked() { return clicked_; }

 private:
  template <class F>
  void With(F change) {
    std::lock_guard lock(mu_);
    change(state_);
  }

  mutable std::mutex mu_;
  ItemState state_;
  Channel<Unit> clicked_;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // Blocks until the tray quits. Calls on_ready once, in a thread of its own, when the tray
  // exists; calls on_exit when it quits, then returns.
  virtual void Run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  // The icon file's bytes (a Windows .ico or any image format the backend reads).
  virtual void SetIcon(std::vector<std::uint8_t> icon) = 0;
  virtual void SetTooltip(std::string tooltip) = 0;
  virtual std::shared_ptr<MenuItem> AddMenuItem(std::string title, std::string tooltip) = 0;
  virtual std::shared_ptr<MenuItem> AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) = 0;
  // Ends Run. Safe to call more than once and from any thread.
  virtual void Quit() = 0;
};

}  // namespace orbalin::platform
