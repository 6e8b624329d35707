/*
 * Takes a configuration document from JSON text to the typed engine configuration. The text is
 * parsed, then a table of top-level keys decodes the sections into a Config, and a failure is
 * traced back to a position in the text. Override can merge a later document into that record
 * before it is built. Build runs the post-processing stages on a copy, adds the app settings in a
 * set order with logging at the front, and then builds inbounds and outbounds with the shared
 * transport settings filled in.
 */
#include "zerran-core/infra/conf/config.h"

#include <cstdio>

#include "zerran-core/app/commander/config.pb.h"
#include "zerran-core/app/dispatcher/config.pb.h"
#include "zerran-core/app/log/config.pb.h"
#include "zerran-core/app/policy/config.pb.h"
#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/app/stats/config.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/infra/conf/dns.h"
#include "zerran-core/infra/conf/json/document.h"
#include "zerran-core/infra/conf/postprocess.h"
#include "zerran-core/infra/conf/text.h"
#include "zerran-core/transport/config.pb.h"

namespace zerran::infra::conf {
namespace {

using common::serial::ToTypedMessage;

// The document's keys in one table; `at` tells where in the document a failing key lives, so that
// a type error can be reported with its line and column.
struct TopLevelKey {
  std::string_view key;
  std::function<Result<void>(const Json&, Config&)> decode;
};

// Pairs a key with a member pointer, so one table can decode fields of different types: the lambda
// picks the field from whichever Config it is given.
template <typename T>
TopLevelKey Key(std::string_view key, T Config::*field) {
  return {key, [field](const Json& j, Config& c) { return DecodeValue(j, c.*field); }};
}

const std::vector<TopLevelKey>& TopLevelKeys() {
  static const std::vector<TopLevelKey> keys = {
      Key("port", &Config::port),
      Key("inbound", &Config::inbound_config),
      Key("outbound", &Config::outbound_config),
      Key("inboundDetour", &Config::inbound_detours),
      Key("outboundDetour", &Config::outbound_detours),
      Key("inbounds", &Config::inbound_configs),
      Key("outbounds", &Config::outbound_configs),
      Key("log", &Config::log),
      Key("routing", &Config::routing),
      Key("dns", &Config::dns),
      Key("transport", &Config::transport),
      Key("policy", &Config::policy),
      Key("api", &Config::api),
      Key("stats", &Config::stats),
      Key("reverse", &Config::reverse),
      Key("fakeDns", &Config::fake_dns),
      Key("browserForwarder", &Config::browser_forwarder),
      Key("observatory", &Config::observatory),
      Key("services", &Config::services),
  };
  return keys;
}

// Decodes the document; on failure also tells the JSON pointer of the failing value.
Result<void> DecodeDocument(const Json& j, Config& out, Json::json_pointer& where) {
  if (!j.is_object()) {
    where = Json::json_pointer();
    return unexpected(NewError("Config").Base(TypeError(j, "an object")));
  }
  // Decoding stops at the first failure in table order, which need not be the first one in the
  // document.
  for (const auto& k : TopLevelKeys()) {
    const Json* v = Field(j, k.key);
    // A key that is not there leaves its field untouched, which is how Build can tell an absent
    // optional section from a present one.
    if (v == nullptr) continue;
    auto r = k.decode(*v, out);
    if (r) continue;
    // Name the list element when the key holds a list of objects.
    where = Json::json_pointer("/" + std::string(k.key));
    // Comparing addresses finds the member that Field returned, so the pointer uses the key as the
    // document spells it, even where that differs from the table.
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (&it.value() == v) where = Json::json_pointer() / it.key();
    }
    if (v->is_array()) {
      for (std::size_t i = 0; i < v->size(); ++i) {
        // Each element is decoded alone, as a one-entry array into a throwaway record, until one
        // fails. If the third inbound is bad, the pointer becomes /inbounds/2; if none fails
        // alone, it stays at the key.
        Config probe;
        if (!k.decode(Json::array({(*v)[i]}), probe)) {
          where /= i;
          break;
        }
      }
    }
    return unexpected(NewError("Config.", k.key).Base(std::move(r.error())));
  }
  return {};
}

void Note(std::string_view file_name, std::string_view what, const std::string& tag) {
  std::fprintf(stderr, "zerranctl> [%.*s] %.*s with tag: %s\n", static_cast<int>(file_name.size()), file_name.data(),
               static_cast<int>(what.size()), what.data(), tag.c_str());
}

// Merges a one-entry list into the earlier list by tag; anything else replaces the earlier list.
template <typename T>
void MergeTagged(std::vector<T>& earlier, std::vector<T> later, std::string_view file_name, std::string_view kind,
                 bool prepend_unmatched) {
  // An empty later list changes nothing, so a document without this list cannot erase the earlier
  // one.
  if (later.empty()) return;
  // Two or more later entries replace the earlier list as a whole, with no matching by tag.
  if (earlier.empty() || later.size() != 1) {
    earlier = std::move(later);
    return;
  }
  T& entry = later.front();
  for (auto& e : earlier) {
    // Two empty tags are equal as well, so a lone untagged entry replaces the first untagged one.
    // The replacement keeps its place in the list.
    if (e.tag == entry.tag) {
      // The note comes before the move, which may leave entry.tag empty; the two branches below
      // keep the same order.
      Note(file_name, "updated " + std::string(kind), entry.tag);
      e = std::move(entry);
      return;
    }
  }
  if (prepend_unmatched) {
    Note(file_name, "prepended " + std::string(kind), entry.tag);
    earlier.insert(earlier.begin(), std::move(entry));
  } else {
    Note(file_name, "appended " + std::string(kind), entry.tag);
    earlier.push_back(std::move(entry));
  }
}

template <typename T>
void Replace(std::optional<T>& earlier, std::optional<T>& later) {
  // A present section replaces the earlier one whole, without merging their fields; an absent one
  // leaves it alone.
  if (later) earlier = std::move(later);
}

// Gives an object's stream settings the "transport" section's where its own are absent.
template <typename T>
T WithTransport(const T& object, const std::optional<TransportConfig>& transport) {
  if (!transport) return object;
  // Works on a copy, so the caller's object keeps the settings it was written with.
  T copy = object;
  // An object with no stream settings gets an empty record first, so that the transport section
  // can reach it too.
  if (!copy.stream_setting) copy.stream_setting.emplace();
  copy.stream_setting->FillAbsentFrom(*transport);
  return copy;
}

}  // namespace

// No key is read here, because Build looks just at whether the section is present.
Result<void> Decode(const Json& j, StatsConfig&) {
  if (!j.is_object() && !j.is_null()) return unexpected(TypeError(j, "an object"));
  return {};
}

Result<void> Decode(const Json& j, Config& out) {
  Json::json_pointer where;
  // The failure pointer is dropped here; DecodeJSONConfig calls DecodeDocument directly because it
  // needs it.
  return DecodeDocument(j, out, where);
}

void Config::Override(Config later, std::string_view file_name) {
  Replace(log, later.log);
  Replace(routing, later.routing);
  Replace(dns, later.dns);
  Replace(transport, later.transport);
  Replace(policy, later.policy);
  Replace(api, later.api);
  Replace(stats, later.stats);
  Replace(reverse, later.reverse);
  Replace(fake_dns, later.fake_dns);
  Replace(browser_forwarder, later.browser_forwarder);
  Replace(observatory, later.observatory);
  Replace(inbound_config, later.inbound_config);
  Replace(outbound_config, later.outbound_config);
  Replace(inbound_detours, later.inbound_detours);
  Replace(outbound_detours, later.outbound_detours);
  MergeTagged(inbound_configs, std::move(later.inbound_configs), file_name, "inbound", false);
  // Decides where an unmatched single outbound goes. A name containing "tail" in any case, such as
  // "99_Tail.json", puts it at the end, and any other name puts it at the front. Inbounds are
  // appended whatever the name. Build keeps the resulting order.
  const bool tail = Lower(file_name).find("tail") != std::string::npos;
  MergeTagged(outbound_configs, std::move(later.outbound_configs), file_name, "outbound", !tail);
}

Result<core::Config> Config::Build() const {
  // The stages receive a document they may change, so they get a copy and this record stays as it
  // was. The steps below must read doc, or they would miss those changes.
  Config doc = *this;
  for (const auto& [name, stage] : PostProcessingStages()) {
    if (auto r = stage(doc); !r) {
      return unexpected(NewError("Rejected by Postprocessing Stage ", name).Base(std::move(r.error())));
    }
  }

  core::Config out;
  auto add_app = [&out](const google::protobuf::Message& m) { *out.add_app() = ToTypedMessage(m); };
  // These three apps are added whatever the document contains.
  add_app(core::app::dispatcher::Config());
  add_app(core::app::proxyman::InboundConfig());
  add_app(core::app::proxyman::OutboundConfig());

  if (doc.api) {
    auto a = doc.api->Build();
    if (!a) return unexpected(std::move(a.error()));
    add_app(*a);
  }
  if (doc.stats) add_app(core::app::stats::Config());

  // The log setting goes first, so that logging is set up before anything else is created.
  const auto log_config = doc.log ? doc.log->Build() : DefaultLogConfig();
  out.mutable_app()->Add(ToTypedMessage(log_config));
  // Rotating the reversed range by one brings the last app to the front and keeps the order of the
  // rest: dispatcher, inbound, outbound, log becomes log, dispatcher, inbound, outbound.
  std::rotate(out.mutable_app()->rbegin(), out.mutable_app()->rbegin() + 1, out.mutable_app()->rend());

  if (doc.routing) {
    auto r = doc.routing->Build();
    if (!r) return unexpected(std::move(r.error()));
    add_app(**r);
  }
  if (doc.dns) {
    auto d = BuildDNSConfig(*doc.dns);
    if (!d) return unexpected(NewError("failed to parse DNS config").Base(std::move(d.error())));
    add_app(**d);
  }
  if (doc.policy) add_app(doc.policy->Build());
  if (doc.reverse) add_app(*doc.reverse->Build());
  if (doc.fake_dns) add_app(*doc.fake_dns->Build());
  if (doc.browser_forwarder) add_app(*doc.browser_forwarder->Build());
  if (doc.observatory) {
    auto o = doc.observatory->Build();
    if (!o) return unexpected(std::move(o.error()));
    add_app(**o);
  }
  if (doc.services) {
    auto s = doc.services->Build();
    if (!s) {
      return unexpected(
          NewError("Cannot load service")
              .Base(NewError("Loading a Zerran Features as a service is intended for developers only. This is used for "
                             "developers to prototype new features or for an advanced client to use special features "
                             "in Zerran, instead of allowing end user to enable it without special tool and knowledge.")
                        .Base(std::move(s.error()))));
    }
    // One services section may yield several messages, and each becomes an app of its own in the
    // order given.
    for (const auto& m : *s) add_app(*m);
  }

  // Joins the single inbound, the detours and the list, in that order. The order decides which
  // entry is first and so may take the document's port.
  std::vector<InboundDetourConfig> inbounds;
  if (doc.inbound_config) inbounds.push_back(*doc.inbound_config);
  if (doc.inbound_detours) inbounds.insert(inbounds.end(), doc.inbound_detours->begin(), doc.inbound_detours->end());
  inbounds.insert(inbounds.end(), doc.inbound_configs.begin(), doc.inbound_configs.end());
  // Must follow the joining above, as it looks at the first entry of the joined list. With port
  // 1080, a first inbound lacking a range gets 1080 to 1080; its own range wins, and 0 counts as
  // not set.
  if (!inbounds.empty() && !inbounds.front().port_range && doc.port != 0) {
    inbounds.front().port_range = cfgcommon::PortRange{doc.port, doc.port};
  }
  for (const auto& in : inbounds) {
    auto built = WithTransport(in, doc.transport).Build();
    if (!built) return unexpected(std::move(built.error()));
    *out.add_inbound() = std::move(*built);
  }

  // Joined in the same order as the inbounds, but the document's port plays no part here.
  std::vector<OutboundDetourConfig> outbounds;
  if (doc.outbound_config) outbounds.push_back(*doc.outbound_config);
  if (doc.outbound_detours) {
    outbounds.insert(outbounds.end(), doc.outbound_detours->begin(), doc.outbound_detours->end());
  }
  outbounds.insert(outbounds.end(), doc.outbound_configs.begin(), doc.outbound_configs.end());
  for (const auto& ob : outbounds) {
    auto built = WithTransport(ob, doc.transport).Build();
    if (!built) return unexpected(std::move(built.error()));
    *out.add_outbound() = std::move(*built);
  }
  return out;
}

Result<Config> DecodeJSONConfig(std::string_view text) {
  auto doc = json::DecodeDocument(json::FromString(text));
  if (!doc) return unexpected(std::move(doc.error()));
  Config config;
  Json::json_pointer where;
  if (auto r = DecodeDocument(doc->value, config, where); !r) {
    // Offsets refer to the filtered text, so the same text must be used for locating and
    // reporting. A pointer that cannot be located puts the error at the end of the text.
    auto offset = json::LocateOffset(doc->filtered, where);
    return unexpected(json::PositionError(doc->filtered, offset ? *offset : doc->filtered.size(), std::move(r.error())));
  }
  return config;
}

Result<core::Config> LoadJSONConfig(std::string_view text) {
  auto doc = DecodeJSONConfig(text);
  // Decoding errors pass on without the build prefix, so a caller can tell the two kinds apart.
  if (!doc) return unexpected(std::move(doc.error()));
  auto built = doc->Build();
  if (!built) return unexpected(NewError("failed to parse json config").Base(std::move(built.error())));
  return built;
}

}  // namespace zerran::infra::conf
