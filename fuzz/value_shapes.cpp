// The value shapes on arbitrary JSON: the input's first JSON value and, when it is a container, its
// items are decoded as every shape. Checked: what decodes is in range and builds, and a string
// list read from one string gives that string back when joined.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zerran-core/infra/conf/cfgcommon/shapes.h"

namespace {

using namespace zerran::infra::conf;
using namespace zerran::infra::conf::cfgcommon;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

void DecodeAll(const Json& j) {
  StringList strings;
  if (Decode(j, strings)) {
    if (j.is_string()) {
      std::string joined;
      for (std::size_t i = 0; i < strings.items.size(); ++i) joined += (i ? "," : "") + strings.items[i];
      Check(joined == j.get<std::string>(), "split string joins back");
    }
  }
  Address address;
  if (Decode(j, address)) {
    Check(j.is_string(), "only strings are addresses");
    (void)address.Build();
  }
  Network network;
  (void)Decode(j, network);
  NetworkList networks;
  if (Decode(j, networks)) (void)BuildNetworks(networks);
  PortRange range;
  if (Decode(j, range)) {
    Check(range.from <= range.to && range.to <= 65535, "port range in order and in range");
    (void)range.Build();
  }
  PortList ports;
  if (Decode(j, ports)) {
    for (const auto& r : ports.ranges) Check(r.from <= 65535 && r.to <= 65535, "port list ports in range");
    (void)ports.Build();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("P", "8080", 1);
  ::setenv("R", "10-20", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value;
  nlohmann::detail::json_sax_dom_parser<Json> sax(value, false);
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, false) || value.is_discarded()) {
    return 0;
  }
  DecodeAll(value);
  if (value.is_structured()) {
    int n = 0;
    for (const auto& item : value) {
      if (++n > 64) break;
      DecodeAll(item);
    }
  }
  return 0;
}
