/*
 * Turns the proxy on and off by running the linked steps in order. Starting writes the geo files,
 * fills the template, starts the engine, sets the system proxy and only then marks the status as
 * running, so a failed step leaves the later ones undone. Stopping takes the system proxy away and
 * marks the status as stopped.
 */
#include "orbalin/pkg/zerran/proxy_switch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "orbalin/config/config.h"
#include "orbalin/log/log.h"
#include "orbalin/pkg/zerran/template.h"

namespace orbalin::pkg::zerran {
namespace {

bool WriteWhole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  // A write may take only part of the bytes, so the loop resumes at `done`; an interrupted call is
  // repeated, and a return of 0 counts as failure.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

// The two embedded sets (the template from the sources, the geo files from the build), as one.
std::span<const embed::File> TemplateFiles();
std::span<const embed::File> GeoFiles();

std::span<const embed::File> EngineFiles() {
  // Built and sorted by path on first use, then kept for the life of the process, so spans over it
  // stay valid.
  static const std::vector<embed::File> files = [] {
    std::vector<embed::File> all(TemplateFiles().begin(), TemplateFiles().end());
    all.insert(all.end(), GeoFiles().begin(), GeoFiles().end());
    std::ranges::sort(all, {}, &embed::File::path);
    return all;
  }();
  return files;
}

void Config(std::span<const embed::File> files, const std::string& config_dir) {
  for (std::string_view name : kGeoFileNames) {
    auto bytes = embed::Find(files, name);
    if (!bytes || !WriteWhole(config_dir + "/" + std::string(name), *bytes)) log::Println(text::kGeoFailed);
  }
  if (::setenv(kAssetEnv, config_dir.c_str(), 1) != 0) log::Println(text::kGeoFailed);
}

bool ProxySwitch::startProxy(const store::Json& user) {
  // Neither this text nor the filled template goes to the log: both carry the user's id.
  auto settings = user.find("zerran");
  // Without a "zerran" entry the text is "null", in which neither pattern matches, so both
  // placeholders are removed.
  const std::string settings_text = SettingsText(settings == user.end() ? store::Json() : *settings);
  // Comes before the engine start so that the files and the environment variable are in place by
  // then.
  Config(links_.files, links_.config_dir);
  auto template_text = embed::Find(links_.files, kTemplateName);
  if (!template_text) {
    links_.message_box(std::string(text::kTemplateFailed) + "open " + std::string(kTemplateName) +
                           ": file does not exist",
                       text::kCaption);
    return false;
  }
  if (auto started = links_.start_engine(FillTemplate(*template_text, settings_text)); !started) {
    log::Println("start zerran err: " + started.error().Text());
    return true;
  }
  if (auto set = links_.set_proxy(links_.pac_address); !set) {
    log::Println("set proxy err: " + set.error().text);
    return true;
  }
  config::SetStatus(config::kRunning);
  return true;
}

bool ProxySwitch::stopProxy() {
  // A failure here is only logged; the status changes all the same.
  if (auto unset = links_.unset_proxy(); !unset) log::Println("unset proxy err: " + unset.error().text);
  config::SetStatus(config::kStopped);
  return true;
}

}  // namespace orbalin::pkg::zerran
