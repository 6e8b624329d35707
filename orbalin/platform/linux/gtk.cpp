#include "orbalin/platform/linux/gtk.h"

#include <libayatana-appindicator/app-indicator.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace orbalin::platform::linux_backend {
namespace {

std::thread::id gtk_thread;
std::atomic<bool> gtk_ready{false};
std::atomic<bool> loop_ended{false};

struct Call {
  const std::function<void()>* fn;
  std::promise<void> done;
};

gboolean RunCall(gpointer data) {
  auto* call = static_cast<Call*>(data);
  (*call->fn)();
  call->done.set_value();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool InitGtk() {
  if (gtk_ready) return true;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  gtk_thread = std::this_thread::get_id();
  gtk_ready = true;
  return true;
}

bool GtkReady() { return gtk_ready; }

void OnGtkThread(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == gtk_thread) {
    fn();
    return;
  }
  if (loop_ended) return;
  Call call{&fn, {}};
  auto done = call.done.get_future();
  g_main_context_invoke(nullptr, &RunCall, &call);
  done.wait();
}

Result<ScreenSize> GtkScreen() {
  if (!gtk_ready) return Fail("no display");
  Result<ScreenSize> result = Fail("no monitor");
  OnGtkThread([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    result = ScreenSize{area.width, area.height};
  });
  return result;
}

// One GTK menu item. The properties pushed last are kept to put a check mark back: GTK flips it
// on a click, but only the program sets it.
class GtkItem final : public MenuItem {
 public:
  explicit GtkItem(ItemState initial) : MenuItem(std::move(initial)) {}

  void Create(GtkWidget* menu) {
    ItemState s = State();
    widget_ = s.checkable ? gtk_check_menu_item_new_with_label(s.title.c_str())
                          : gtk_menu_item_new_with_label(s.title.c_str());
    handler_ = g_signal_connect(widget_, "activate", G_CALLBACK(&GtkItem::Activated), this);
    Apply(s);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget_);
    gtk_widget_show(widget_);
  }

  void Update() override {
    ItemState s = State();
    OnGtkThread([&] { Apply(s); });
  }

 private:
  void Apply(const ItemState& s) {
    shown_ = s;
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), s.title.c_str());
    gtk_widget_set_tooltip_text(widget_, s.tooltip.empty() ? nullptr : s.tooltip.c_str());
    gtk_widget_set_sensitive(widget_, !s.disabled);
    if (s.checkable) SetMark(s.checked);
  }

  void SetMark(bool checked) {
    g_signal_handler_block(widget_, handler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
    g_signal_handler_unblock(widget_, handler_);
  }

  static void Activated(GtkMenuItem*, gpointer data) {
    auto* self = static_cast<GtkItem*>(data);
    if (self->shown_.checkable) self->SetMark(self->shown_.checked);
    if (self->shown_.disabled) return;  // a host that sends events for greyed items
    self->Clicked().Post(Unit{});
  }

  GtkWidget* widget_ = nullptr;
  gulong handler_ = 0;
  ItemState shown_;
};

struct GtkTray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::shared_ptr<GtkItem>> items;
  std::string icon_folder;
  std::atomic<bool> quit_once{false};
  bool quit_requested = false;

  void Make() {
    if (indicator) return;
    menu = gtk_menu_new();
    // The indicator asks for the session bus asynchronously and connects to the watcher as soon as
    // it has a menu; a menu set before its bus arrived made it try with no connection and never
    // register (seen under load). So the bus is made first and the indicator's own request is
    // answered before the menu is set.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    indicator = app_indicator_new("orbalin", "network-vpn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (bus) {
      // The answer comes from GDBus's own thread into this thread's main context, maybe not at
      // once: a loop that stopped at the first empty turn still lost the race under load.
      const gint64 until = g_get_monotonic_time() + 250 * G_TIME_SPAN_MILLISECOND;
      while (g_get_monotonic_time() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
      }
      g_object_unref(bus);
    }
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
  }
};

GtkTray::GtkTray() : impl_(std::make_unique<Impl>()) {}

GtkTray::~GtkTray() = default;

void GtkTray::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  impl_->Make();
  ready_.Start(std::move(on_ready));
  if (!impl_->quit_requested) gtk_main();
  loop_ended = true;
  if (on_exit) on_exit();
  ready_.Finish(std::chrono::seconds(2));
  // The icon's file is read by the tray host for as long as the indicator shows; now it is gone.
  if (!impl_->icon_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->icon_folder, ignored);
  }
}

void GtkTray::SetIcon(std::vector<std::uint8_t> icon) {
  OnGtkThread([&] {
    impl_->Make();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool loaded = gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* image = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (image) {
      // AppIndicator takes an icon by name from a folder: the bytes become a PNG file there.
      if (impl_->icon_folder.empty()) {
        std::string pattern = std::string(g_get_tmp_dir()) + "/orbalin-icon-XXXXXX";
        if (char* made = g_mkdtemp(pattern.data())) impl_->icon_folder = made;
      }
      std::string file = impl_->icon_folder + "/orbalin-tray.png";
      if (!impl_->icon_folder.empty() && gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr)) {
        app_indicator_set_icon_theme_path(impl_->indicator, impl_->icon_folder.c_str());
        app_indicator_set_icon_full(impl_->indicator, "orbalin-tray", "orbalin");
      }
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
  });
}

void GtkTray::SetTooltip(std::string tooltip) {
  // AppIndicator has no tooltip; its title is what hosts show in its place.
  OnGtkThread([&] {
    impl_->Make();
    app_indicator_set_title(impl_->indicator, tooltip.c_str());
  });
}

std::shared_ptr<MenuItem> GtkTray::Add(ItemState initial) {
  auto item = std::make_shared<GtkItem>(std::move(initial));
  OnGtkThread([&] {
    impl_->Make();
    item->Create(impl_->menu);
    impl_->items.push_back(item);
  });
  return item;
}

std::shared_ptr<MenuItem> GtkTray::AddMenuItem(std::string title, std::string tooltip) {
  return Add({.title = std::move(title), .tooltip = std::move(tooltip)});
}

std::shared_ptr<MenuItem> GtkTray::AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) {
  return Add({.title = std::move(title), .tooltip = std::move(tooltip), .checkable = true, .checked = checked});
}

void GtkTray::Quit() {
  if (impl_->quit_once.exchange(true)) return;
  if (std::this_thread::get_id() == gtk_thread) {
    impl_->quit_requested = true;
    if (gtk_main_level() > 0) gtk_main_quit();
    return;
  }
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

int GtkMessageBox::Show(const std::string& text, const std::string& caption) {
  int button = kButtonOK;
  OnGtkThread([&] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
  });
  return button;
}

}  // namespace orbalin::platform::linux_backend
