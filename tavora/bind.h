#pragma once
// Turns a program function with typed parameters into a page-callable one: the page's arguments
// must match the parameters in number, each is decoded into its parameter's type, and the result
// (nothing, a value, or a Result of either) comes back as JSON or as the call's error.
#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tavora/chrome.h"

namespace tavora {
namespace bind_detail {

template <typename T>
struct ResultOf : std::false_type {};
template <typename T>
struct ResultOf<Result<T>> : std::true_type {
  using Value = T;
};

template <typename R>
Result<Json> ToReply(R&& r) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (ResultOf<Plain>::value) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<typename ResultOf<Plain>::Value>) {
      return Json(nullptr);
    } else {
      return Json(*std::forward<R>(r));
    }
  } else {
    return Json(std::forward<R>(r));
  }
}

template <typename R, typename... Args>
Binding Adapt(std::function<R(Args...)> function) {
  return [function = std::move(function)](const std::vector<Json>& args) -> Result<Json> {
    if (args.size() != sizeof...(Args)) return Fail("function arguments mismatch");
    std::tuple<std::remove_cvref_t<Args>...> values;
    try {
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (args[I].get_to(std::get<I>(values)), ...);
      }(std::index_sequence_for<Args...>{});
    } catch (const Json::exception& e) {
      return Fail(e.what());
    }
    try {
      if constexpr (std::is_void_v<R>) {
        std::apply(function, std::move(values));
        return Json(nullptr);
      } else {
        return ToReply(std::apply(function, std::move(values)));
      }
    } catch (const Json::exception& e) {
      // The function's value has no JSON form.
      return Fail(e.what());
    }
  };
}

}  // namespace bind_detail

// Any callable with a fixed signature: a function, a function pointer, a lambda without `auto`.
template <typename F>
Binding MakeBinding(F function) {
  return bind_detail::Adapt(std::function{std::move(function)});
}

}  // namespace tavora
