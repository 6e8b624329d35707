/*
 * Generates the JavaScript for both ends of a call from page to program. The wrapper keeps each
 * promise's resolve and reject in maps stored on the window function itself, under a sequence
 * number, and the reply script finds them there by the same number. A reply script therefore works
 * only in the document where the call was made.
 */
#include "tavora/page_script.h"

#include "tavora/messages.h"

namespace tavora {

std::string BindingScript(std::string_view name) {
  // The name goes in as a JSON string, so no name can break out of the script.
  return "(() => {\n"
         "  const bindingName = " + Encode(Json(name)) + ";\n"
         "  const binding = window[bindingName];\n"
         "  window[bindingName] = async (...args) => {\n"
         "    const me = window[bindingName];\n"
         "    let errors = me['errors'];\n"
         "    let callbacks = me['callbacks'];\n"
         "    if (!callbacks) {\n"
         "      callbacks = new Map();\n"
         "      me['callbacks'] = callbacks;\n"
         "    }\n"
         "    if (!errors) {\n"
         "      errors = new Map();\n"
         "      me['errors'] = errors;\n"
         "    }\n"
         "    const seq = (me['lastSeq'] || 0) + 1;\n"
         "    me['lastSeq'] = seq;\n"
         "    const promise = new Promise((resolve, reject) => {\n"
         "      callbacks.set(seq, resolve);\n"
         "      errors.set(seq, reject);\n"
         "    });\n"
         "    binding(JSON.stringify({name: bindingName, seq, args}));\n"
         "    return promise;\n"
         "  };\n"
         "})();\n";
}

std::string BindingReplyScript(std::string_view name, std::int64_t seq, bool failed, std::string_view result_json,
                               std::string_view error_json) {
  const std::string me = "window[" + Encode(Json(name)) + "]";
  const std::string id = std::to_string(seq);
  // The JSON is pasted in as a call argument: name "add", seq 3 and result 5 give
  // window["add"]['callbacks'].get(3)(5);
  std::string settle = failed ? me + "['errors'].get(" + id + ")(" + std::string(error_json) + ");"
                              : me + "['callbacks'].get(" + id + ")(" + std::string(result_json) + ");";
  // Settling comes first because deleting would lose the function; both maps are cleared since
  // each call entered both.
  return settle + me + "['callbacks'].delete(" + id + ");" + me + "['errors'].delete(" + id + ");";
}

}  // namespace tavora
