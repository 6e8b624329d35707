// The notification-area icon with its popup menu. Win32 calls are made on the thread that runs
// the tray (its window's thread); other threads hand them over with SendMessage and wait.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#include "orbalin/platform/ready_thread.h"
#include "orbalin/platform/windows/windows.h"

namespace orbalin::platform::windows_backend {
namespace {

constexpr UINT kTrayMessage = WM_APP + 1;  // the icon's mouse events
constexpr UINT kCallMessage = WM_APP + 2;  // run a function on the tray thread
constexpr UINT kQuitMessage = WM_APP + 3;
// Ids count up from here in the order of adding: the first item gets 1000, the third 1002.
// WM_COMMAND brings the id back and Clicked looks it up.
constexpr UINT kFirstItemId = 1000;

}  // namespace

// A menu entry whose wanted state lives in MenuItem and whose displayed state is shown_. It holds
// a plain pointer to the tray's Impl, so Update needs the WinTray to be still alive.
class WinItem final : public MenuItem {
 public:
  WinItem(WinTray::Impl* tray, UINT id, ItemState initial) : MenuItem(std::move(initial)), tray_(tray), id_(id) {}
  void Update() override;
  void Apply(HMENU menu, bool insert);
  UINT Id() const { return id_; }
  bool ShownDisabled() const { return shown_.disabled; }

 private:
  WinTray::Impl* tray_;
  UINT id_;
  // The state last written to the menu, touched on the tray thread. Clicks are judged by it, that
  // is, by what the user saw, and not by a newer State().
  ItemState shown_;
};

struct WinTray::Impl {
  HWND window = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  DWORD thread = 0;
  UINT taskbar_created = 0;
  NOTIFYICONDATAW icon_data{};
  std::vector<std::shared_ptr<WinItem>> items;
  // Set once the message loop is over; quit only records that Quit was called, which may be before
  // the loop starts.
  std::atomic<bool> ended{false};
  std::atomic<bool> quit{false};
  ReadyThread ready;

  // SendMessageW returns after Procedure has run fn, so the address of fn and everything callers
  // capture by reference stay valid. Without a window, or after the end, fn is skipped for other
  // threads, and a caller that needs a result must check for that, as Add does.
  void OnThread(const std::function<void()>& fn) {
    if (GetCurrentThreadId() == thread) {
      fn();
      return;
    }
    if (!window || ended) return;
    SendMessageW(window, kCallMessage, 0, reinterpret_cast<LPARAM>(&fn));
  }

  void ShowMenu() {
    POINT at;
    GetCursorPos(&at);
    SetForegroundWindow(window);  // so that the menu closes when the user clicks elsewhere
    // No TPM_RETURNCMD, so the choice arrives as a WM_COMMAND message. The call blocks in a
    // message loop of its own, which still dispatches kCallMessage while the menu is open.
    TrackPopupMenu(menu, TPM_BOTTOMALIGN | TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
  }

  void Clicked(UINT id) {
    for (auto& item : items) {
      if (item->Id() == id && !item->ShownDisabled()) item->Clicked().Post(Unit{});
    }
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // lpCreateParams is the Impl that Run passes to CreateWindowExW. Messages that come before
    // this one find self null and go to DefWindowProcW, as this one does too, since creation
    // continues only if it returns TRUE.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (self) {
      switch (message) {
        case kTrayMessage:
          if (LOWORD(l) == WM_LBUTTONUP || LOWORD(l) == WM_RBUTTONUP) self->ShowMenu();
          return 0;
        case kCallMessage:
          (*reinterpret_cast<const std::function<void()>*>(l))();
          return 0;
        case kQuitMessage:
          // PostQuitMessage acts on the calling thread's queue, which is why Quit posts
          // kQuitMessage here instead of calling it directly.
          PostQuitMessage(0);
          return 0;
        case WM_COMMAND:
          self->Clicked(LOWORD(w));
          return 0;
        default:
          // The number is registered at run time, so it cannot be a case label. The test against 0
          // matters because WM_NULL is 0: had registration failed, the WM_NULL posted by ShowMenu
          // would match.
          if (message == self->taskbar_created && self->taskbar_created != 0) {
            Shell_NotifyIconW(NIM_ADD, &self->icon_data);  // Explorer restarted: show the icon again
            return 0;
          }
      }
    }
    return DefWindowProcW(window, message, w, l);
  }
};

void WinItem::Update() {
  // The state is read on the caller's thread; only the copy crosses to the tray thread.
  ItemState s = State();
  tray_->OnThread([&] {
    shown_ = s;
    Apply(tray_->menu, false);
  });
}

// With insert the item is appended by position and takes its state from State(); otherwise it is
// found by its id and shown_ must be set already. The checkable flag is not looked at, only
// checked.
void WinItem::Apply(HMENU menu, bool insert) {
  if (insert) shown_ = State();
  std::wstring title = Wide(shown_.title);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE | MIIM_ID;
  info.fType = MFT_STRING;
  info.fState = (shown_.checked ? MFS_CHECKED : MFS_UNCHECKED) | (shown_.disabled ? MFS_DISABLED : MFS_ENABLED);
  info.wID = id_;
  info.dwTypeData = title.data();
  if (insert) {
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &info);
  } else {
    SetMenuItemInfoW(menu, id_, FALSE, &info);
  }
}

WinTray::WinTray() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type; the header only declares it, and unique_ptr could
// not delete it there.
WinTray::~WinTray() = default;

void WinTray::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  Impl& t = *impl_;
  t.thread = GetCurrentThreadId();
  MSG first;
  PeekMessageW(&first, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue, for PostThreadMessage
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Impl::Procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OrbalinTray";
  RegisterClassExW(&window_class);
  t.window = CreateWindowExW(0, L"OrbalinTray", L"orbalin", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                             window_class.hInstance, &t);
  t.menu = CreatePopupMenu();
  t.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  t.icon_data.cbSize = sizeof t.icon_data;
  t.icon_data.hWnd = t.window;
  t.icon_data.uID = 1;
  t.icon_data.uFlags = NIF_MESSAGE;
  t.icon_data.uCallbackMessage = kTrayMessage;
  Shell_NotifyIconW(NIM_ADD, &t.icon_data);

  // on_ready may last as long as the tray, as the controller's OnReady does in its menu loop.
  // Called directly, it would keep the message loop below from starting.
  t.ready.Start(std::move(on_ready));
  // A Quit made before Run finds neither window nor thread and leaves just this flag.
  if (!t.quit) {
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Set before the teardown, because nothing pumps messages from here on and a SendMessageW from
  // another thread would wait for an answer.
  t.ended = true;
  Shell_NotifyIconW(NIM_DELETE, &t.icon_data);
  // This comes before Finish so that on_exit can release a blocked on_ready: the controller's
  // OnExit closes the queues its menu loop waits on.
  if (on_exit) on_exit();
  t.ready.Finish(std::chrono::seconds(2));
  DestroyMenu(t.menu);
  DestroyWindow(t.window);
  if (t.icon) DestroyIcon(t.icon);
}

void WinTray::SetIcon(std::vector<std::uint8_t> icon) {
  impl_->OnThread([&] {
    // An .ico file: a directory of images; the one nearest the small-icon size is shown.
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(icon[at] | icon[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return static_cast<std::size_t>(u16(at) | u16(at + 2) << 16); };
    if (icon.size() < 6 || u16(2) != 1) return;
    int want = GetSystemMetrics(SM_CXSMICON);
    std::size_t best = 0, best_distance = SIZE_MAX;
    // The bound admits an entry only if all its 16 bytes are present: entry 0 needs 22 bytes,
    // entry 1 needs 38.
    for (unsigned i = 0; i < u16(4) && 6 + 16 * (i + 1) <= icon.size(); ++i) {
      // The width is one byte, so the format writes 256 as 0.
      int width = icon[6 + 16 * i] == 0 ? 256 : icon[6 + 16 * i];
      // Enlarging costs four times as much as shrinking. With want 20, a 16-pixel image scores 4 *
      // 4 = 16 and a 32-pixel one 12, so the larger wins. On a tie the earlier entry stays.
      std::size_t distance = static_cast<std::size_t>(width >= want ? width - want : (want - width) * 4);
      if (distance < best_distance) {
        best_distance = distance;
        best = 6 + 16 * i;
      }
    }
    if (best_distance == SIZE_MAX) return;
    // Within an entry, the image's length is at byte 8 and its offset from the start of the file
    // at byte 12.
    std::size_t size = u32(best + 8), offset = u32(best + 12);
    if (offset + size > icon.size()) return;
    HICON made = CreateIconFromResourceEx(icon.data() + offset, static_cast<DWORD>(size), TRUE, 0x00030000, want,
                                          GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
    // The old icon is given up only after the new one exists, so a failure keeps it in place.
    if (!made) return;
    if (impl_->icon) DestroyIcon(impl_->icon);
    impl_->icon = made;
    impl_->icon_data.hIcon = made;
    impl_->icon_data.uFlags |= NIF_ICON;
    Shell_NotifyIconW(NIM_MODIFY, &impl_->icon_data);
  });
}

void WinTray::SetTooltip(std::string tooltip) {
  impl_->OnThread([&] {
    // One character less than szTip holds, so that a terminating zero remains after the copy.
    std::wstring text = Wide(tooltip).substr(0, std::size(impl_->icon_data.szTip) - 1);
    std::memset(impl_->icon_data.szTip, 0, sizeof impl_->icon_data.szTip);
    std::memcpy(impl_->icon_data.szTip, text.c_str(), text.size() * sizeof(wchar_t));
    // The flags add up in icon_data, so the NIM_ADD after an Explorer restart brings back the
    // tooltip and icon too.
    impl_->icon_data.uFlags |= NIF_TIP;
    Shell_NotifyIconW(NIM_MODIFY, &impl_->icon_data);
  });
}

std::shared_ptr<MenuItem> WinTray::Add(ItemState initial) {
  std::shared_ptr<WinItem> item;
  impl_->OnThread([&] {
    // The id comes from the size of items, which is read and changed on the tray thread alone, so
    // two callers cannot get the same id. initial is copied, since the fallback below may still
    // need it.
    item = std::make_shared<WinItem>(impl_.get(), kFirstItemId + static_cast<UINT>(impl_->items.size()), initial);
    item->Apply(impl_->menu, true);
    impl_->items.push_back(item);
  });
  // Callers use the result without a null check, so they get an item with id 0 that is in no menu.
  if (!item) item = std::make_shared<WinItem>(impl_.get(), 0, std::move(initial));  // the tray has ended
  return item;
}

std::shared_ptr<MenuItem> WinTray::AddMenuItem(std::string title, std::string tooltip) {
  // Windows menus have no item tooltips; the property is kept but not shown.
  return Add({.title = std::move(title), .tooltip = std::move(tooltip)});
}

std::shared_ptr<MenuItem> WinTray::AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) {
  return Add({.title = std::move(title), .tooltip = std::move(tooltip), .checkable = true, .checked = checked});
}

void WinTray::Quit() {
  if (impl_->quit.exchange(true)) return;
  if (impl_->window) {
    PostMessageW(impl_->window, kQuitMessage, 0, 0);
  } else if (impl_->thread != 0) {
    PostThreadMessageW(impl_->thread, WM_QUIT, 0, 0);  // no window could be made: end the loop anyway
  }
}

}  // namespace orbalin::platform::windows_backend
