#pragma once
// The page templates: every file of the embedded set parsed once, on first use, and rendered by
// name with the "bandUnit" function at hand. A template is named after its file ("index.html" is
// "index"); "{{> name}}" puts another template's text in place before parsing, so a page is one
// parsed template and nothing is parsed per request.
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <kainjow/mustache.hpp>

#include "orbalin/pkg/embed/embedded_files.h"
#include "orbalin/pkg/server/result.h"

namespace orbalin::pkg::server {

using PageData = kainjow::mustache::data;

class Pages {
 public:
  explicit Pages(std::span<const embed::File> files);

  // The named page with `data`; an unknown name or a template that does not parse is an error.
  Result<std::string> Render(std::string_view name, const PageData& data);

 private:
  void Parse();

  std::span<const embed::File> files_;
  std::once_flag parsed_;
  // Rendering records its errors in the template object, so one render at a time.
  std::mutex render_lock_;
  std::map<std::string, std::unique_ptr<kainjow::mustache::mustache>, std::less<>> templates_;
};

// The page templates embedded in the program.
std::span<const embed::File> TemplateFiles();

}  // namespace orbalin::pkg::server
