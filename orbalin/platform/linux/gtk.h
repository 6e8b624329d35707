#pragma once
// The real tray and message boxes on Linux: Ayatana AppIndicator with a GTK 3 menu (it shows on
// GNOME with the AppIndicator extension, on KDE, XFCE and others through StatusNotifierItem), and
// GTK message dialogs. GTK is used from one thread only, the one that called InitGtk and runs the
// tray; other threads hand their calls to it and wait.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orbalin/platform/message_dialog.h"
#include "orbalin/platform/ready_thread.h"
#include "orbalin/platform/system_info.h"
#include "orbalin/platform/tray.h"

namespace orbalin::platform::linux_backend {

// Initialises GTK on the calling thread, which becomes the GTK thread. False when no display
// answers.
bool InitGtk();
bool GtkReady();
// Runs `fn` on the GTK thread and waits for it. Once the tray loop has ended, calls from other
// threads are dropped.
void OnGtkThread(const std::function<void()>& fn);

Result<ScreenSize> GtkScreen();

class GtkTray final : public Tray {
 public:
  GtkTray();
  ~GtkTray() override;
  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void SetIcon(std::vector<std::uint8_t> icon) override;
  void SetTooltip(std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItem(std::string title, std::string tooltip) override;
  std::shared_ptr<MenuItem> AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) override;
  void Quit() override;

  struct Impl;

 private:
  std::shared_ptr<MenuItem> Add(ItemState initial);
  std::unique_ptr<Impl> impl_;
  ReadyThread ready_;
};

class GtkMessageBox final : public MessageDialog {
 public:
  int Show(const std::string& text, const std::string& caption) override;
};

}  // namespace orbalin::platform::linux_backend
