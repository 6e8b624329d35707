#pragma once
// The routing record of the desktop program's engine template, filled in as the desktop program
// does, built with the geo data files of the current asset folder.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/infra/conf/config.h"

namespace zerran::app::router::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline ::zerran::core::app::router::Config DesktopTemplateRouting() {
  std::string text = ReadWholeFile(std::string(ZERRAN_SOURCE_DIR) + "/orbalin/pkg/zerran/setting.json");
  text.replace(text.find("__ADDRESS__"), 11, "203.0.113.10");
  text.replace(text.find("__ID__"), 6, "b831381d-6324-4d53-ad4f-8cda48b30811");
  auto doc = infra::conf::DecodeJSONConfig(text);
  EXPECT_TRUE(doc) << doc.error().Text();
  auto built = doc->Build();
  EXPECT_TRUE(built) << built.error().Text();
  ::zerran::core::app::router::Config routing;
  for (const auto& app : built->app()) {
    if (app.type() == ::zerran::core::app::router::Config::descriptor()->full_name()) {
      EXPECT_TRUE(routing.ParseFromString(app.value()));
    }
  }
  EXPECT_EQ(routing.rule_size(), 6);
  return routing;
}

}  // namespace zerran::app::router::testing
