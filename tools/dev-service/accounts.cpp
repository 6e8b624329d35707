/*
 * Turns account descriptions, from a JSON file or a name:password argument, into complete Account
 * values with the optional fields filled in. LoadAccounts reads a file and passes its text to
 * ParseAccounts, which checks the outer shape and has ReadAccount validate each entry.
 * ParseAccountArgument takes the short command-line form instead. Errors come back as results
 * naming the file or the entry's position, and the first one ends the parse, so no partial list is
 * returned.
 */
#include "tools/dev-service/accounts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "orbalin/pkg/utils/envelope.h"

namespace orbalin::tools::dev_service {
namespace {

using pkg::utils::Fail;

// Adds 365 days to the current UTC date, so across a leap day the result falls one calendar day
// short: 2024-01-01 gives 2024-12-31.
std::string AYearFromToday() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{today + std::chrono::days(365)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
  return text;
}

bool IsUUID(std::string_view s) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // Two spellings pass: 32 bare hex digits, or 36 characters with dashes at offsets 8, 13, 18 and
  // 23.
  if (s.size() == 32) return std::ranges::all_of(s, hex);
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hex(s[i])) return false;
  }
  return true;
}

Result<Account> ReadAccount(const nlohmann::json& j, std::size_t position) {
  const std::string where = "user " + std::to_string(position) + ": ";
  if (!j.is_object()) return Fail(where + "expected an object");
  Account a;
  // The position is only the starting value; an "id" in the entry replaces it below.
  a.id = static_cast<std::int64_t>(position);
  auto text = [&](const char* key, std::string& out, bool required) -> Result<void> {
    auto it = j.find(key);
    if (it == j.end()) return required ? Fail(where + "\"" + key + "\" is missing") : Result<void>{};
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) return Fail(where + "\"" + key + "\" must be non-empty text");
    out = it->get<std::string>();
    return {};
  };
  // The four reads run in this order before the loop looks at them, so an entry with several bad
  // fields is reported by its first.
  for (auto r : {text("username", a.username, true), text("password", a.password, true),
                 text("expireAt", a.expire_at, false), text("uuid", a.uuid, false)}) {
    if (!r) return std::unexpected(r.error());
  }
  if (auto it = j.find("approved"); it != j.end()) {
    if (!it->is_boolean()) return Fail(where + "\"approved\" must be true or false");
    a.approved = it->get<bool>();
  }
  if (auto it = j.find("id"); it != j.end()) {
    if (!it->is_number_integer()) return Fail(where + "\"id\" must be an integer");
    a.id = it->get<std::int64_t>();
  }
  if (a.expire_at.empty()) a.expire_at = AYearFromToday();
  if (a.uuid.empty()) a.uuid = RandomUUID();
  if (!IsUUID(a.uuid)) return Fail(where + "\"uuid\" is not a UUID: " + a.uuid);
  return a;
}

}  // namespace

std::string RandomUUID() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // These two masks set the version and variant bits and leave the other 122 bits random: a byte 6
  // of 0xab becomes 0x4b, and a byte 8 of 0xff becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  const auto hex = pkg::utils::ToHex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

Result<std::vector<Account>> ParseAccounts(std::string_view json) {
  // With exceptions turned off, a syntax error yields a discarded value, tested next.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return Fail("the accounts are not valid JSON");
  auto users = doc.is_object() ? doc.find("users") : doc.end();
  if (users == doc.end() || !users->is_array()) return Fail("the accounts need a \"users\" list");
  std::vector<Account> out;
  for (std::size_t i = 0; i < users->size(); ++i) {
    auto a = ReadAccount((*users)[i], i + 1);
    if (!a) return std::unexpected(std::move(a.error()));
    // Names must be unique because sign-in looks accounts up by name. The comparison is exact, so
    // case matters.
    for (const auto& other : out) {
      if (other.username == a->username) return Fail("user " + std::to_string(i + 1) + ": \"" + a->username + "\" appears twice");
    }
    out.push_back(std::move(*a));
  }
  return out;
}

Result<std::vector<Account>> LoadAccounts(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read the accounts file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  auto accounts = ParseAccounts(text.str());
  if (!accounts) return Fail(path + ": " + accounts.error().text);
  return accounts;
}

Result<Account> ParseAccountArgument(std::string_view text, std::int64_t id) {
  const auto colon = text.find(':');
  // The first colon splits the text, so "demo:a:b" has the password "a:b"; a name therefore cannot
  // contain a colon. Both sides must be non-empty.
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size()) {
    return Fail("a user is given as name:password, not \"" + std::string(text) + "\"");
  }
  return Account{.username = std::string(text.substr(0, colon)),
                 .password = std::string(text.substr(colon + 1)),
                 .approved = true,
                 .expire_at = AYearFromToday(),
                 .id = id,
                 .uuid = RandomUUID()};
}

}  // namespace orbalin::tools::dev_service
