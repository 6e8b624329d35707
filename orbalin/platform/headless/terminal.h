#pragma once
// The tray for a person on a machine without a display: the menu is printed on the terminal as
// numbered items, a typed number clicks one, and message boxes are printed. The program stays
// usable over SSH or on a console.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orbalin/platform/message_dialog.h"
#include "orbalin/platform/ready_thread.h"
#include "orbalin/platform/tray.h"

namespace orbalin::platform::headless {

class TerminalTray;

class TerminalItem final : public MenuItem {
 public:
  TerminalItem(TerminalTray* tray, ItemState initial) : MenuItem(std::move(initial)), tray_(tray) {}
  void Update() override;

 private:
  TerminalTray* tray_;
};

class TerminalTray final : public Tray {
 public:
  // Reads choices from `in_fd` and prints to `out`.
  explicit TerminalTray(int in_fd = 0, std::FILE* out = stdout) : in_fd_(in_fd), out_(out) {}

  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void SetIcon(std::vector<std::uint8_t> icon) override;
  void SetTooltip(std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItem(std::string title, std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) override;
  void Quit() override;

  // The menu as printed.
  std::string Render();

 private:
  friend class TerminalItem;
  void Changed();
  void Choose(const std::string& line);

  int in_fd_;
  std::FILE* out_;
  std::mutex mu_;
  std::string tooltip_;
  std::vector<std::shared_ptr<TerminalItem>> items_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> dirty_{false};
  ReadyThread ready_;
};

// Prints "[caption] text" and goes on: the terminal menu keeps reading choices.
class PrintedDialog final : public MessageDialog {
 public:
  explicit PrintedDialog(std::FILE* out = stdout) : out_(out) {}
  int Show(const std::string& text, const std::string& caption) override;

 private:
  std::FILE* out_;
  std::mutex mu_;
};

}  // namespace orbalin::platform::headless
