/*
 * Keeps a process-wide table of configuration formats and loads configurations through it. A
 * static initializer registers the two built-in formats; LoadConfig then finds one by name or
 * extension and runs its loader over the sources. The JSON loader merges several sources, the
 * Protobuf loader takes exactly one. One mutex guards both maps, and it is free again before a
 * loader runs.
 */
#include "zerran-core/zerranstart/formats.h"

#include <map>
#include <memory>
#include <mutex>

#include "zerran-core/common/log/log.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/infra/conf/config.h"
#include "zerran-core/infra/conf/text.h"
#include "zerran-core/zerranstart/errors.h"
#include "zerran-core/zerranstart/sources.h"

namespace zerran::zerranstart {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const ConfigFormat>> by_name;
  std::map<std::string, std::shared_ptr<const ConfigFormat>> by_extension;
};

// Built on first call, so a static initializer in another source file can register a format
// whatever the initialization order.
Registry& Formats() {
  static Registry registry;
  return registry;
}

// The first source is the base and each later one is applied over it, so order matters. The first
// failure ends the load, and an empty list is an error.
Result<core::Config> LoadJSON(const std::vector<std::string>& sources) {
  std::optional<infra::conf::Config> merged;
  for (const auto& source : sources) {
    common::log::Write(common::log::Severity::Info, "Reading config: " + source);
    auto text = LoadSource(source);
    if (!text) return unexpected(NewError("failed to read config: ", source).Base(std::move(text.error())));
    auto doc = infra::conf::DecodeJSONConfig(*text);
    if (!doc) return unexpected(NewError("failed to decode config: ", source).Base(std::move(doc.error())));
    if (!merged) {
      merged = std::move(*doc);
    } else {
      merged->Override(std::move(*doc), source);
    }
  }
  if (!merged) return unexpected(NewError("no config source"));
  return merged->Build();
}

Result<core::Config> LoadProtobuf(const std::vector<std::string>& sources) {
  // Also refuses an empty list, which front() below relies on.
  if (sources.size() != 1) return unexpected(NewError("only one protobuf config source is allowed"));
  auto bytes = LoadSource(sources.front());
  if (!bytes) return unexpected(std::move(bytes.error()));
  core::Config config;
  if (!config.ParseFromString(*bytes)) return unexpected(NewError("failed to decode protobuf config: ", sources.front()));
  return config;
}

const bool registered = [] {
  for (auto f : {ConfigFormat{"JSON", {"json"}, &LoadJSON}, ConfigFormat{"Protobuf", {"pb"}, &LoadProtobuf}}) {
    if (auto r = RegisterConfigLoader(std::move(f)); !r) common::FatalRegistration(r.error());
  }
  return true;
}();

}  // namespace

Result<void> RegisterConfigLoader(ConfigFormat format) {
  auto& r = Formats();
  std::lock_guard lock(r.mu);
  const std::string name = infra::conf::Lower(format.name);
  if (r.by_name.contains(name)) return unexpected(NewError(format.name, " already registered."));
  // Every extension is checked before either map changes, so a refused format leaves nothing half
  // registered.
  for (const auto& ext : format.extensions) {
    auto it = r.by_extension.find(infra::conf::Lower(ext));
    if (it != r.by_extension.end()) {
      return unexpected(NewError(ext, " already registered to ", it->second->name));
    }
  }
  auto shared = std::make_shared<const ConfigFormat>(std::move(format));
  r.by_name[name] = shared;
  // Extensions "pb" and "PB" in one format share a key and simply store the same pointer twice.
  for (const auto& ext : shared->extensions) r.by_extension[infra::conf::Lower(ext)] = shared;
  return {};
}

// Names are tried before extensions: "PB" becomes "pb", matches no built-in name and then finds
// Protobuf by extension. The pointer stays valid after the lock is released because entries are
// neither removed nor replaced.
const ConfigFormat* FindConfigFormat(const std::string& name_or_extension) {
  auto& r = Formats();
  std::lock_guard lock(r.mu);
  const std::string key = infra::conf::Lower(name_or_extension);
  if (auto it = r.by_name.find(key); it != r.by_name.end()) return it->second.get();
  if (auto it = r.by_extension.find(key); it != r.by_extension.end()) return it->second.get();
  return nullptr;
}

Result<core::Config> LoadConfig(const std::string& format, const std::vector<std::string>& sources) {
  const ConfigFormat* f = FindConfigFormat(format);
  if (f == nullptr) return unexpected(NewError("unknown config format: ", format));
  return f->loader(sources);
}

}  // namespace zerran::zerranstart
