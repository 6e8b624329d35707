#include "zerran-core/common/strmatcher/domain_group.h"

namespace zerran::common::strmatcher {
namespace {

// Where the label that ends at `end` begins. Empty labels count ("a." has the labels "" and "a").
std::size_t LabelStart(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  const std::size_t dot = text.rfind('.', end - 1);
  return dot == std::string_view::npos ? 0 : dot + 1;
}

}  // namespace

void FullMatcherGroup::Add(std::string pattern, std::uint32_t id) { patterns_[std::move(pattern)].push_back(id); }

const std::vector<std::uint32_t>* FullMatcherGroup::Find(std::string_view input) const {
  auto it = patterns_.find(input);
  return it == patterns_.end() ? nullptr : &it->second;
}

std::vector<std::uint32_t> FullMatcherGroup::Match(std::string_view input) const {
  const auto* ids = Find(input);
  return ids ? *ids : std::vector<std::uint32_t>{};
}

void DomainMatcherGroup::Add(std::string_view pattern, std::uint32_t id) {
  Node* current = &root_;
  std::size_t end = pattern.size();
  for (;;) {
    const std::size_t begin = LabelStart(pattern, end);
    const std::string_view label = pattern.substr(begin, end - begin);
    auto it = current->sub.find(label);
    if (it == current->sub.end()) it = current->sub.emplace(std::string(label), std::make_unique<Node>()).first;
    current = it->second.get();
    if (begin == 0) break;
    end = begin - 1;
  }
  current->values.push_back(id);
}

template <typename Visit>
bool DomainMatcherGroup::Walk(std::string_view input, Visit visit) const {
  if (input.empty()) return false;
  const Node* current = &root_;
  std::size_t end = input.size();
  for (;;) {
    const std::size_t begin = LabelStart(input, end);
    auto it = current->sub.find(input.substr(begin, end - begin));
    if (it == current->sub.end()) return false;
    current = it->second.get();
    if (!current->values.empty() && visit(*current)) return true;
    if (begin == 0) return false;
    end = begin - 1;
  }
}

std::vector<std::uint32_t> DomainMatcherGroup::Match(std::string_view input) const {
  std::vector<const std::vector<std::uint32_t>*> found;
  Walk(input, [&found](const Node& n) {
    found.push_back(&n.values);
    return false;
  });
  std::vector<std::uint32_t> ids;
  for (auto it = found.rbegin(); it != found.rend(); ++it) ids.insert(ids.end(), (*it)->begin(), (*it)->end());
  return ids;
}

bool DomainMatcherGroup::MatchAny(std::string_view input) const {
  return Walk(input, [](const Node&) { return true; });
}

}  // namespace zerran::common::strmatcher
