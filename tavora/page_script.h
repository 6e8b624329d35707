#pragma once
// The scripts that connect a page-callable function with the program: the one installed in every
// document under the function's name, and the one that settles a call's promise.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavora {

// Replaces the browser's raw binding `name` with an async function that numbers each call,
// keeps its promise's resolve and reject, and passes {name, seq, args} to the raw binding.
std::string BindingScript(std::string_view name);

// Settles call `seq` of `name`: rejects it with `error_json` when `failed`, else resolves it with
// `result_json`; then forgets the call. Both texts are JSON.
std::string BindingReplyScript(std::string_view name, std::int64_t seq, bool failed, std::string_view result_json,
                               std::string_view error_json);

}  // namespace tavora
