/*
 * Takes the program from its log file to the running tray and back to an exit status. The log
 * opens first so that later steps can report to it; settings follow, then the port checks and the
 * store, and a failure in any of these ends the run early. The controller is built last, from the
 * opened store and the loaded settings, and its ready and exit callbacks drive the rest from
 * inside the tray's Run.
 */
#include "orbalin/shell/entry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "orbalin/config/settings.h"
#include "orbalin/log/log.h"
#include "orbalin/pkg/store/store.h"

namespace orbalin::shell {

// A completed connect is the proof, and the socket is closed at once. Failing to get a socket
// counts as nobody listening.
bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The store is opened after both ports prove silent, so a second instance stops before touching
// it. With the defaults, an answer on 2081 gives the signed-in text even if 8304 answers too.
platform::Result<> CheckSystem(const EntryOptions& options, std::shared_ptr<platform::DataProtection> protection) {
  if (Listening(options.proxy_port)) return platform::Fail(text::kAlreadySignedIn);
  if (Listening(options.web_port)) return platform::Fail(text::kAlreadyRunning);
  return pkg::store::InitDB(options.config_dir, std::move(protection));
}

int Main(const EntryOptions& options, platform::Platform platform, Services services) {
  std::string log_path = options.config_dir + "/orbalin.log";
  int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  std::FILE* log_file = fd < 0 ? nullptr : ::fdopen(fd, "a");
  if (!log_file) {
    std::fprintf(stderr, "open %s: %s\n", log_path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 1;
  }
  // Detaches the logger before closing, so that it never holds a closed file.
  auto close_log = [&] {
    log::SetOutput(nullptr);
    std::fclose(log_file);
  };
  log::SetOutput(log_file);
  log::Println("init log done");

  auto settings = config::LoadSettings(options.settings_path);
  if (!settings) {
    log::Println(settings.error().text);
    platform.dialog->Show(settings.error().text, text::kCaptionStart);
    close_log();
    return 1;
  }
  config::SetCurrentSettings(*settings);

  if (auto checked = CheckSystem(options, platform.protection); !checked) {
    log::Println("check system err: " + checked.error().text);
    platform.dialog->Show(checked.error().text, text::kCaptionStart);
    close_log();
    return 0;
  }

  // Must come before services is moved into the controller below. A failure is ignored and the
  // start goes on.
  if (services.unset_proxy) (void)services.unset_proxy();

  auto queues = std::make_shared<Queues>();
  auto controller = std::make_shared<TrayController>(
      platform, pkg::store::DB(), std::move(services), *settings, queues,
      TrayController::Options{.icon = options.icon, .web_address = options.web_address, .handled = options.handled});
  if (options.started) options.started(controller);
  platform.tray->Run([controller] { controller->OnReady(); }, [controller] { controller->OnExit(); });
  log::Println("tray exit");
  close_log();
  return 0;
}

}  // namespace orbalin::shell
