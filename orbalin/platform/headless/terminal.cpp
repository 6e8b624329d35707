/*
 * Turns a terminal into a tray with one loop in Run that prints the menu, reads typed lines and
 * posts clicks. Changes to items or the tooltip only set dirty_, and Quit only sets quit_; the
 * loop picks both flags up on its next turn. The item list and tooltip are shared between threads
 * under mu_, while the flags are atomic.
 */
#include "orbalin/platform/headless/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <string_view>

namespace orbalin::platform::headless {

void TerminalItem::Update() { tray_->Changed(); }

void TerminalTray::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  ready_.Start(std::move(on_ready));
  std::string pending;
  bool input_open = true;
  while (!quit_) {
    // Redraw after changes settle, so that a burst of updates prints one menu.
    if (dirty_.exchange(false)) {
      ::usleep(50 * 1000);
      // Cleared again after the pause and before Render: changes made during the 50 ms are in this
      // menu, and one that comes later sets the flag for another. Ten updates in 20 ms print one
      // menu.
      dirty_ = false;
      std::string menu = Render();
      std::fputs(menu.c_str(), out_);
      std::fflush(out_);
    }
    // With the input closed there is nothing to poll, so this sleep keeps the loop from spinning
    // while it still redraws and watches quit_.
    if (!input_open) {
      ::usleep(100 * 1000);
      continue;
    }
    pollfd fd{.fd = in_fd_, .events = POLLIN};
    // The 100 ms limit brings the loop back to quit_ and dirty_ even when nobody types.
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      input_open = false;  // end of input: the tray stays until told to quit
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read can end in the middle of a line or hold several. From "1\n2" the 1 is chosen now and
    // the 2 waits in pending for its newline.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Choose(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (on_exit) on_exit();
  ready_.Finish(std::chrono::seconds(2));
}

void TerminalTray::Choose(const std::string& line) {
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // Enter alone prints the menu again.
  if (text.empty()) {
    dirty_ = true;
    return;
  }
  // 0 means no valid choice, since the printed numbers start at 1. "12" goes 1, then 1 * 10 + 2 =
  // 12; "1a" falls back to 0 and gets the hint.
  std::size_t choice = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      choice = 0;
      break;
    }
    choice = choice * 10 + static_cast<std::size_t>(c - '0');
  }
  std::shared_ptr<TerminalItem> item;
  {
    std::lock_guard lock(mu_);
    if (choice >= 1 && choice <= items_.size()) item = items_[choice - 1];
  }
  if (!item) {
    std::fprintf(out_, "请输入 1 到 %zu 之间的数字\n", items_.size());
    std::fflush(out_);
    return;
  }
  // Disabled items keep their number in the menu, so they can be typed and must be refused here.
  if (item->Disabled()) {
    std::fprintf(out_, "\"%s\" 当前不可用\n", item->Title().c_str());
    std::fflush(out_);
    return;
  }
  item->Clicked().Post(Unit{});
}

// Takes mu_, so call it without the lock held. A checked, disabled second item prints as "  2. [x]
// title (不可用)", followed by its tooltip unless that is empty or equals the title.
std::string TerminalTray::Render() {
  std::lock_guard lock(mu_);
  std::string out = "\n== " + (tooltip_.empty() ? std::string("orbalin") : tooltip_) + " ==\n";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    ItemState s = items_[i]->State();
    out += "  " + std::to_string(i + 1) + ". ";
    if (s.checkable) out += s.checked ? "[x] " : "[ ] ";
    out += s.title;
    if (s.disabled) out += " (不可用)";
    if (!s.tooltip.empty() && s.tooltip != s.title) out += "  — " + s.tooltip;
    out += "\n";
  }
  out += "输入编号并回车: ";
  return out;
}

// A terminal has no place for an icon, so it is dropped.
void TerminalTray::SetIcon(std::vector<std::uint8_t>) {}

void TerminalTray::SetTooltip(std::string tooltip) {
  {
    std::lock_guard lock(mu_);
    tooltip_ = std::move(tooltip);
  }
  // Marked after the new text is stored; the other way round, the loop could clear the flag and
  // print the old text.
  Changed();
}

std::shared_ptr<MenuItem> TerminalTray::AddMenuItem(std::string title, std::string tooltip) {
  auto item = std::make_shared<TerminalItem>(this, ItemState{.title = std::move(title), .tooltip = std::move(tooltip)});
  {
    std::lock_guard lock(mu_);
    items_.push_back(item);
  }
  Changed();
  return item;
}

std::shared_ptr<MenuItem> TerminalTray::AddMenuItemCheckbox(std::string title, std::string tooltip, bool checked) {
  auto item = std::make_shared<TerminalItem>(
      this, ItemState{.title = std::move(title), .tooltip = std::move(tooltip), .checkable = true, .checked = checked});
  {
    std::lock_guard lock(mu_);
    items_.push_back(item);
  }
  Changed();
  return item;
}

void TerminalTray::Quit() { quit_ = true; }

void TerminalTray::Changed() { dirty_ = true; }

// Does not wait for an answer: the caller gets OK as soon as the text is out. The lock keeps boxes
// shown from several threads one after another.
int PrintedDialog::Show(const std::string& text, const std::string& caption) {
  std::lock_guard lock(mu_);
  std::fprintf(out_, "\n[%s] %s\n", caption.c_str(), text.c_str());
  std::fflush(out_);
  return kButtonOK;
}

}  // namespace orbalin::platform::headless
