#pragma once
// Text form of any value, as log lines and error messages print it: text unchanged, numbers in
// decimal, anything with String() or Error() through that, everything else through operator<<.
#include <concepts>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace zerran::common::serial {

template <typename T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasError = requires(const T& v) {
  { v.Error() } -> std::convertible_to<std::string>;
};
template <typename T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };

template <typename T>
void AppendString(std::string& out, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out.append(std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_same_v<V, char>) {
    out.push_back(value);
  } else if constexpr (std::is_integral_v<V>) {
    out.append(std::to_string(value));
  } else if constexpr (HasString<V>) {
    out.append(value.String());
  } else if constexpr (HasError<V>) {
    out.append(value.Error());
  } else if constexpr (Streamable<V>) {
    std::ostringstream os;
    os << value;
    out.append(os.str());
  } else {
    static_assert(sizeof(V) == 0, "value has no text form");
  }
}

template <typename T>
std::string ToString(const T& value) {
  std::string out;
  AppendString(out, value);
  return out;
}

// The text forms of all values joined with nothing in between.
template <typename... Ts>
std::string Concat(const Ts&... values) {
  std::string out;
  (AppendString(out, values), ...);
  return out;
}

}  // namespace zerran::common::serial
