/*
 * Turns the small sections of the configuration document into protobuf settings in two steps. A
 * Decode overload first binds the JSON keys to the fields of a plain struct, then Build maps those
 * fields to the message, so Build sees only what Decode stored and never the JSON object around
 * it. The api, services and observatory builds can fail, on a missing tag, an unknown message
 * name, unreadable message JSON or a bad duration. The other builds have no error path and replace
 * missing values with defaults or pass them on as they are.
 */
#include "zerran-core/infra/conf/sections.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "zerran-core/app/browserforwarder/config.pb.h"
#include "zerran-core/app/commander/config.pb.h"
#include "zerran-core/app/dns/fakedns/fakedns.pb.h"
#include "zerran-core/app/log/command/config.pb.h"
#include "zerran-core/app/log/config.pb.h"
#include "zerran-core/app/observatory/command/command.pb.h"
#include "zerran-core/app/observatory/config.pb.h"
#include "zerran-core/app/proxyman/command/command.pb.h"
#include "zerran-core/app/reverse/config.pb.h"
#include "zerran-core/app/stats/command/command.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/infra/conf/text.h"

namespace zerran::infra::conf {
namespace {

namespace logpb = core::app::log;

// Go-style duration text: a sequence of decimal numbers with units ns, us, ms, s, m, h.
Result<std::int64_t> ParseDuration(std::string_view text) {
  // Each scale is the length of the unit in nanoseconds, so the sum needs no later conversion.
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1}, {"us", 1e3}, {"µs", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  auto bad = [&] { return unexpected(NewError("time: invalid duration ", text)); };
  // Zero is the one number accepted without a unit; "5" reaches the unit check in the loop and
  // fails there.
  if (text == "0") return 0;
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // A lone sign would otherwise skip the loop and count as zero.
  if (rest.empty()) return bad();
  double total = 0;
  // Each pass consumes one number with its unit. "1h30m" adds 1 * 3600e9 and then 30 * 60e9, which
  // gives 5.4e12 nanoseconds.
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '.')) ++n;
    // A unit with no number before it, as in "s", or a blank between two parts ends here.
    if (n == 0) return bad();
    double value = 0;
    // std::stod throws when there is nothing to convert, as for a lone ".", and when the number is
    // out of range; both become the ordinary duration error instead of an exception leaving the
    // build.
    try {
      value = std::stod(std::string(rest.substr(0, n)));
    } catch (...) {
      return bad();
    }
    rest.remove_prefix(n);
    double scale = 0;
    for (const auto& [unit, s] : kUnits) {
      // Longest unit first matters only for "ms" versus "m"; "ms" comes before "m" in the table.
      if (rest.starts_with(unit)) {
        scale = s;
        rest.remove_prefix(unit.size());
        break;
      }
    }
    // No table entry matched, so the number has no unit ("10") or an unknown one ("10x").
    if (scale == 0) return bad();
    total += value * scale;
  }
  // The sign belongs to the whole text, so "-1h30m" is minus 90 minutes. Fractions are summed as
  // they are and rounded once at the end to whole nanoseconds.
  return static_cast<std::int64_t>(std::llround(negative ? -total : total));
}

}  // namespace

// --- log -----------------------------------------------------------------------------------

Result<void> Decode(const Json& j, LogConfig& out) {
  return DecodeObject(j, "LogConfig", {Bind("access", out.access), Bind("error", out.error), Bind("loglevel", out.loglevel)});
}

// Not the same as building an empty LogConfig: that one sends the access log to the console, while
// here it is off.
logpb::Config DefaultLogConfig() {
  logpb::Config c;
  c.set_error_log_type(logpb::Console);
  c.set_error_log_level(core::common::log::Warning);
  c.set_access_log_type(logpb::None);
  return c;
}

// Starts with both logs on the console, lets a path or "none" override each one, and applies the
// level last because the level "none" must win over both.
logpb::Config LogConfig::Build() const {
  logpb::Config c;
  c.set_error_log_type(logpb::Console);
  c.set_access_log_type(logpb::Console);
  // The comparison is exact, so "None" is taken as the path of a log file. The same holds for the
  // error log below.
  if (access == "none") {
    c.set_access_log_type(logpb::None);
  } else if (!access.empty()) {
    c.set_access_log_type(logpb::File);
    c.set_access_log_path(access);
  }
  if (error == "none") {
    c.set_error_log_type(logpb::None);
  } else if (!error.empty()) {
    c.set_error_log_type(logpb::File);
    c.set_error_log_path(error);
  }
  // Unlike the two targets, the level is matched in any case.
  const std::string level = Lower(loglevel);
  if (level == "debug") {
    c.set_error_log_level(core::common::log::Debug);
  } else if (level == "info") {
    c.set_error_log_level(core::common::log::Info);
  } else if (level == "error") {
    c.set_error_log_level(core::common::log::Error);
  } else if (level == "none") {
    // Turns both logs off even when paths were given; paths set above stay in the message, but the
    // types decide.
    c.set_error_log_type(logpb::None);
    c.set_access_log_type(logpb::None);
  } else {
    // Reached by "warning", by an empty level and by any unknown word.
    c.set_error_log_level(core::common::log::Warning);
  }
  return c;
}

// --- api -----------------------------------------------------------------------------------

Result<void> Decode(const Json& j, APIConfig& out) {
  return DecodeObject(j, "APIConfig", {Bind("tag", out.tag), Bind("services", out.services)});
}

// A name starting with "#" is taken as a full message name and must exist, or the build fails.
// Other names are looked up in any case in the fixed table, and one that is not in the table adds
// no service and raises no error. Services keep the order of the list, and a repeated name is
// added again.
Result<core::app::commander::Config> APIConfig::Build() const {
  if (tag.empty()) return unexpected(NewError("API tag can't be empty."));
  using common::serial::ToTypedMessage;
  // Holding a reference is fine here because the default instances of generated messages live as
  // long as the program.
  struct Known {
    std::string_view name;
    const google::protobuf::Message& prototype;
  };
  // Names must be written in lower case, since they are compared with the lowered input.
  const Known known[] = {
      {"statsservice", core::app::stats::command::Config::default_instance()},
      {"handlerservice", core::app::proxyman::command::Config::default_instance()},
      {"loggerservice", core::app::log::command::Config::default_instance()},
      {"reflectionservice", core::app::commander::ReflectionConfig::default_instance()},
      {"observatoryservice", core::app::observatory::command::Config::default_instance()},
  };
  core::app::commander::Config c;
  c.set_tag(tag);
  for (const auto& s : services) {
    if (s.starts_with("#")) {
      // The rest keeps its case, because message names are case-sensitive: "#a.b.Config" looks up
      // "a.b.Config".
      const std::string name = s.substr(1);
      auto m = common::serial::GetInstance(name);
      if (!m) return unexpected(NewError("Cannot find API", name));
      *c.add_service() = ToTypedMessage(**m);
      continue;
    }
    const std::string lower = Lower(s);
    auto it = std::find_if(std::begin(known), std::end(known), [&](const Known& k) { return k.name == lower; });
    if (it != std::end(known)) *c.add_service() = ToTypedMessage(it->prototype);
  }
  return c;
}

// --- services ------------------------------------------------------------------------------

Result<void> Decode(const Json& j, ServicesConfig& out) { return DecodeValue(j, out.entries); }

// Creates an empty message for each name and fills it from its JSON. The map is sorted, so the
// messages come out in name order and not in document order. The first failure discards those
// already built.
Result<std::vector<MessagePtr>> ServicesConfig::Build() const {
  std::vector<MessagePtr> messages;
  for (const auto& [name, value] : entries) {
    auto m = common::serial::GetInstance(name);
    if (!m) return unexpected(NewError("Cannot find service", name).Base(std::move(m.error())));
    google::protobuf::util::JsonParseOptions options;
    // A misspelt field must fail the build rather than be dropped silently.
    options.ignore_unknown_fields = false;
    // The protobuf reader takes JSON text, so the parsed value is written out again first.
    auto status = google::protobuf::util::JsonStringToMessage(value.dump(), m->get(), options);
    if (!status.ok()) {
      return unexpected(NewError("Cannot interpret service configure file", name).Base(Error({}, std::string(status.message()))));
    }
    messages.push_back(std::move(*m));
  }
  return messages;
}

// --- reverse -------------------------------------------------------------------------------

Result<void> Decode(const Json& j, ReverseConfig::Entry& out) {
  // Serves bridges and portals alike, since both lists hold the same Entry type.
  return DecodeObject(j, "BridgeConfig", {Bind("tag", out.tag), Bind("domain", out.domain)});
}

Result<void> Decode(const Json& j, ReverseConfig& out) {
  return DecodeObject(j, "ReverseConfig", {Bind("bridges", out.bridges), Bind("portals", out.portals)});
}

// Copies both lists in their order; tags and domains are not checked, so empty ones pass through.
MessagePtr ReverseConfig::Build() const {
  auto c = std::make_unique<core::app::reverse::Config>();
  for (const auto& b : bridges) {
    auto* e = c->add_bridge_config();
    e->set_tag(b.tag);
    e->set_domain(b.domain);
  }
  for (const auto& p : portals) {
    auto* e = c->add_portal_config();
    e->set_tag(p.tag);
    e->set_domain(p.domain);
  }
  return c;
}

// --- fake DNS ------------------------------------------------------------------------------

Result<void> Decode(const Json& j, FakeDNSPoolConfig& out) {
  return DecodeObject(j, "FakeDNSPoolElementConfig", {Bind("ipPool", out.ip_pool), Bind("poolSize", out.pool_size)});
}

// Takes a single pool object or an array of them; null, text and numbers fall through to the
// error. Reading goes into a local first, so a failure leaves the pool list empty and never half
// filled.
Result<void> Decode(const Json& j, FakeDNSConfig& out) {
  out.pools.clear();
  if (j.is_object()) {
    FakeDNSPoolConfig pool;
    if (Decode(j, pool)) {
      out.pools.push_back(std::move(pool));
      return {};
    }
  } else if (j.is_array()) {
    std::vector<FakeDNSPoolConfig> pools;
    if (DecodeValue(j, pools)) {
      out.pools = std::move(pools);
      return {};
    }
  }
  return unexpected(NewError("invalid fakedns config"));
}

// A single pool object is also built as the multi-pool message, with one entry.
MessagePtr FakeDNSConfig::Build() const {
  auto c = std::make_unique<core::app::dns::fakedns::FakeDnsPoolMulti>();
  for (const auto& p : pools) {
    auto* pool = c->add_pools();
    pool->set_ip_pool(p.ip_pool);
    pool->set_lrusize(p.pool_size);
  }
  return c;
}

// --- browser forwarder ---------------------------------------------------------------------

Result<void> Decode(const Json& j, BrowserForwarderConfig& out) {
  return DecodeObject(j, "BrowserForwarderConfig",
                      {Bind("listenAddr", out.listen_addr), Bind("listenPort", out.listen_port)});
}

// The default port applies only when there is an address to listen on. "localhost " with port 0
// builds as "localhost" and 54321, while a blank address with port 0 keeps 0.
MessagePtr BrowserForwarderConfig::Build() const {
  auto c = std::make_unique<core::app::browserforwarder::Config>();
  std::string addr = Trim(listen_addr);
  std::int32_t port = listen_port;
  // Must test the trimmed address, or one made of blanks would get a port.
  if (!addr.empty() && port == 0) port = 54321;
  c->set_listen_addr(addr);
  c->set_listen_port(port);
  return c;
}

// --- observatory ---------------------------------------------------------------------------

Result<void> Decode(const Json& j, ObservatoryConfig& out) {
  return DecodeObject(j, "ObservatoryConfig",
                      {Bind("subjectSelector", out.subject_selector), Bind("probeURL", out.probe_url),
                       Bind("probeInterval", out.probe_interval)});
}

// The probe interval is the only input that can fail. It is stored in nanoseconds, so "10s"
// becomes 10000000000; an empty text leaves the field unset.
Result<MessagePtr> ObservatoryConfig::Build() const {
  auto c = std::make_unique<core::app::observatory::Config>();
  for (const auto& s : subject_selector.items) c->add_subject_selector(s);
  c->set_probe_url(probe_url);
  if (!probe_interval.empty()) {
    auto d = ParseDuration(probe_interval);
    if (!d) return unexpected(std::move(d.error()));
    c->set_probe_interval(*d);
  }
  return MessagePtr(std::move(c));
}

}  // namespace zerran::infra::conf
