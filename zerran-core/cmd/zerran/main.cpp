// zerran: the engine's command-line program.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "zerran-core/core/version.h"

int main(int argc, char** argv) {
  CLI::App app{"zerran: a feature-based proxy engine"};
  app.require_subcommand(1);
  auto* version = app.add_subcommand("version", "Print the engine version");
  version->callback([] {
    std::printf("Zerran %.*s\n", static_cast<int>(zerran::core::Version().size()), zerran::core::Version().data());
  });
  CLI11_PARSE(app, argc, argv);
  return 0;
}
