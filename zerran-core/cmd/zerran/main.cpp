// zerran: the engine's command-line program.
//   zerran run -c SOURCE [-c SOURCE ...] [-format json|pb]
//   zerran test -c SOURCE ...      builds the configuration and creates the engine
//   zerran convert -c SOURCE ...   writes the built configuration in Protocol Buffers form
//   zerran version
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "zerran-core/core/config.pb.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/core/version.h"
#include "zerran-core/zerranstart/formats.h"

namespace {

using zerran::Error;

inline constexpr zerran::common::errors::Origin NewError{"main"};

int Fail(const Error& err) {
  std::fprintf(stderr, "%s\n", err.Text().c_str());
  return 1;
}

struct SourceOptions {
  std::vector<std::string> sources;
  std::string format = "json";

  void AddTo(CLI::App* cmd) {
    cmd->add_option("-c,--config", sources, "Configuration source: a file, an http(s) URL or stdin:")->required();
    cmd->add_option("--format", format, "Configuration format: json or pb");
  }
};

// Blocks SIGINT and SIGTERM in every thread the engine starts, so that this thread receives them.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int Run(const SourceOptions& o) {
  const sigset_t stop = BlockStopSignals();
  auto config = zerran::zerranstart::LoadConfig(o.format, o.sources);
  if (!config) return Fail(config.error());
  auto server = zerran::core::Instance::New(*config);
  if (!server) return Fail(NewError("failed to create server").Base(std::move(server.error())));
  if (auto r = (*server)->Start(); !r) return Fail(NewError("failed to start").Base(std::move(r.error())));
  int sig = 0;
  sigwait(&stop, &sig);
  if (auto r = (*server)->Close(); !r) return Fail(r.error());
  return 0;
}

}  // namespace

// The single-dash long forms ("-config", "-format") are accepted as well, as users of this
// command line know them; the parser takes long names with two dashes only.
std::vector<std::string> NormalizeArgs(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (auto& a : args) {
    for (std::string_view name : {"-config", "-format"}) {
      if (a == name || a.starts_with(std::string(name) + "=")) a.insert(0, "-");
    }
  }
  std::reverse(args.begin(), args.end());  // the parser takes them last first
  return args;
}

int main(int argc, char** argv) {
  CLI::App app{"zerran: a feature-based proxy engine"};
  app.require_subcommand(1);
  int status = 0;

  SourceOptions run_opts, test_opts, convert_opts;
  auto* run = app.add_subcommand("run", "Run the engine until SIGINT or SIGTERM");
  run_opts.AddTo(run);
  run->callback([&] { status = Run(run_opts); });

  auto* test = app.add_subcommand("test", "Build the configuration and create the engine, without starting it");
  test_opts.AddTo(test);
  test->callback([&] {
    auto config = zerran::zerranstart::LoadConfig(test_opts.format, test_opts.sources);
    if (!config) {
      status = Fail(config.error());
      return;
    }
    // A document that builds can still name a component this build lacks or a feature that
    // refuses its settings: create the engine (without starting it) to find out as `run` would.
    auto server = zerran::core::Instance::New(*config);
    if (!server) {
      status = Fail(NewError("failed to create server").Base(std::move(server.error())));
      return;
    }
    (void)(*server)->Close();
    std::printf("Configuration OK.\n");
  });

  auto* convert = app.add_subcommand("convert", "Write the built configuration in Protocol Buffers form");
  convert_opts.AddTo(convert);
  convert->callback([&] {
    auto config = zerran::zerranstart::LoadConfig(convert_opts.format, convert_opts.sources);
    if (!config) {
      status = Fail(config.error());
      return;
    }
    const std::string bytes = config->SerializeAsString();
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  });

  app.add_subcommand("version", "Print the engine version")->callback([] {
    std::printf("Zerran %.*s\n", static_cast<int>(zerran::core::Version().size()), zerran::core::Version().data());
  });

  auto args = NormalizeArgs(argc, argv);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return status;
}
