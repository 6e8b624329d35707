#pragma once
// The scripted backend for tests: a tray whose items tests click and whose shown state (what the
// last Update pushed) they read, and message boxes that are recorded instead of shown.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orbalin/platform/message_dialog.h"
#include "orbalin/platform/ready_thread.h"
#include "orbalin/platform/tray.h"

namespace orbalin::platform::headless {

class ScriptedTray;

class ScriptedItem final : public MenuItem {
 public:
  ScriptedItem(ScriptedTray* tray, std::size_t index, ItemState initial)
      : MenuItem(std::move(initial)), tray_(tray), index_(index) {}
  void Update() override;

 private:
  ScriptedTray* tray_;
  std::size_t index_;
};

// One push to the tray: which item, and what it showed afterwards.
struct Push {
  std::size_t item;
  ItemState state;
};

class ScriptedTray final : public Tray {
 public:
  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void SetIcon(std::vector<std::uint8_t> icon) override;
  void SetTooltip(std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItem(std::string title, std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) override;
  void Quit() override;

  // What tests read and do.
  bool WaitForItems(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForQuit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // A click as a person makes it: none on a disabled item.
  void Click(std::size_t index);
  std::vector<ItemState> Shown();
  std::vector<Push> Pushes();
  void ClearPushes();
  std::string Tooltip();
  std::vector<std::uint8_t> Icon();
  bool Running();
  bool Exited();
  int QuitCalls();

 private:
  friend class ScriptedItem;
  void Pushed(std::size_t index, ItemState state);
  std::shared_ptr<MenuItem> Add(ItemState initial);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<ScriptedItem>> items_;
  std::vector<ItemState> shown_;
  std::vector<Push> pushes_;
  std::string tooltip_;
  std::vector<std::uint8_t> icon_;
  bool running_ = false;
  bool quit_ = false;
  bool exited_ = false;
  int quit_calls_ = 0;
  ReadyThread ready_;
};

struct Shown {
  std::string text;
  std::string caption;
  bool operator==(const Shown&) const = default;
};

class RecordingDialog final : public MessageDialog {
 public:
  int Show(const std::string& text, const std::string& caption) override;
  std::vector<Shown> Boxes();
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Shown> boxes_;
};

}  // namespace orbalin::platform::headless
