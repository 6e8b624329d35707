#pragma once
// The document's small sections: log, api, services, reverse, fake DNS, browser forwarder and
// observatory, each read from JSON and built into its application setting.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::core::app::log {
class Config;
}
namespace zerran::core::app::commander {
class Config;
}

namespace zerran::infra::conf {

struct LogConfig {
  std::string access;
  std::string error;
  std::string loglevel;
  core::app::log::Config Build() const;
};
Result<void> Decode(const Json& j, LogConfig& out);
// Error log to the console at Warning, no access log: what an engine without "log" gets.
core::app::log::Config DefaultLogConfig();

struct APIConfig {
  std::string tag;
  std::vector<std::string> services;
  Result<core::app::commander::Config> Build() const;
};
Result<void> Decode(const Json& j, APIConfig& out);

// Full message name -> that message in its JSON mapping.
struct ServicesConfig {
  std::map<std::string, Json> entries;
  Result<std::vector<MessagePtr>> Build() const;
};
Result<void> Decode(const Json& j, ServicesConfig& out);

struct ReverseConfig {
  struct Entry {
    std::string tag;
    std::string domain;
  };
  std::vector<Entry> bridges;
  std::vector<Entry> portals;
  MessagePtr Build() const;
};
Result<void> Decode(const Json& j, ReverseConfig& out);
Result<void> Decode(const Json& j, ReverseConfig::Entry& out);

struct FakeDNSPoolConfig {
  std::string ip_pool;
  std::int64_t pool_size = 0;
};
Result<void> Decode(const Json& j, FakeDNSPoolConfig& out);

// One pool object or a list of them.
struct FakeDNSConfig {
  std::vector<FakeDNSPoolConfig> pools;
  MessagePtr Build() const;
};
Result<void> Decode(const Json& j, FakeDNSConfig& out);

struct BrowserForwarderConfig {
  std::string listen_addr;
  std::int32_t listen_port = 0;
  MessagePtr Build() const;
};
Result<void> Decode(const Json& j, BrowserForwarderConfig& out);

struct ObservatoryConfig {
  cfgcommon::StringList subject_selector;
  std::string probe_url;
  std::string probe_interval;  // a duration text such as "10s"
  Result<MessagePtr> Build() const;
};
Result<void> Decode(const Json& j, ObservatoryConfig& out);

}  // namespace zerran::infra::conf
