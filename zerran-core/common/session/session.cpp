#include "zerran-core/common/session/session.h"

#include <random>

namespace zerran::common::session {

ID NewID() {
  // One generator per thread: connections are accepted on several threads and none should wait
  // for another to number its connection.
  thread_local std::mt19937 gen{std::random_device{}()};
  for (;;) {
    if (const ID id = gen(); id != 0) return id;
  }
}

void Content::SetAttribute(std::string name, std::string value) {
  if (!attributes) attributes.emplace();
  (*attributes)[std::move(name)] = std::move(value);
}

std::string Content::Attribute(std::string_view name) const {
  if (!attributes) return {};
  const auto it = attributes->find(name);
  return it == attributes->end() ? std::string() : it->second;
}

}  // namespace zerran::common::session
