// orbalin-dev-service: a development stand-in for the proxy service.
//
//   orbalin-dev-service --users users.json --settings-out ~/.orbalin/settings.json
//   orbalin-dev-service --user demo:demo --key 00112233445566778899aabbccddeeff
//
// Serves the sign-in endpoint (port 8008, "/v1/user/login/"), the report endpoint (port 8001,
// "/v1/zerran/report") and a VMess server (port 12458) for its users, all on loopback by default;
// received reports are logged and listed as JSON at "/dev/reports". It writes the desktop's
// settings file that points at it. See docs/dev-service.md.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "tools/dev-service/service.h"

namespace {

using namespace orbalin::tools::dev_service;
namespace utils = orbalin::pkg::utils;

// Prints the message and returns the exit status, so main can end with "return Fail(...)". The
// utils::Fail used in WriteSettings is different: it builds an error result for the caller.
int Fail(const std::string& text) {
  std::fprintf(stderr, "orbalin-dev-service: %s\n", text.c_str());
  return 1;
}

// The settings hold the shared key, so only the owner may read them.
utils::Result<void> WriteSettings(const std::string& path, const Service& service, int report_seconds,
                                  int account_check_seconds) {
  // The ordered JSON type keeps the keys in the order they are added here. The URLs carry the
  // ports actually bound, so the service must have started before this runs.
  nlohmann::ordered_json settings = {
      {"serviceKey", utils::ToHex(std::string_view(reinterpret_cast<const char*>(service.options().key.data()),
                                                   service.options().key.size()))},
      {"loginEndpoint", service.LoginURL()},
      {"serviceBase", service.BaseURL()},
  };
  // Zero or less means the option was not given, and the key is then left out of the file
  // altogether.
  if (report_seconds > 0) settings["reportSeconds"] = report_seconds;
  if (account_check_seconds > 0) settings["accountCheckSeconds"] = account_check_seconds;
  // The mask makes a newly created file private from its first moment, while the chmod after
  // closing covers a file that already existed, whose mode truncation leaves alone. The mask
  // belongs to the whole process, so it is put back as soon as the file is closed.
  const auto old_mask = ::umask(077);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << settings.dump(2) << "\n";
  // Closing before the test flushes the buffer, so a write that fails only at that point still
  // shows in the stream state. The single check below then covers opening, writing and closing.
  out.close();
  ::umask(old_mask);
  ::chmod(path.c_str(), 0600);
  if (!out) return utils::Fail("cannot write " + path);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A development stand-in for the proxy service: sign-in, reports and a VMess server."};
  Options options;
  std::string users_file, key_hex, settings_out;
  std::vector<std::string> users;
  std::vector<std::string> pinned;
  int report_seconds = 0, account_check_seconds = 0;
  app.add_option("--users", users_file, "JSON file of accounts (see docs/dev-service.md)");
  app.add_option("--user", users, "an approved account as name:password (repeatable)");
  app.add_option("--key", key_hex, "the shared key as 32 hex digits (default: a fresh random key)");
  app.add_option("--host", options.host, "address to listen on")->capture_default_str();
  app.add_option("--login-port", options.login_port, "sign-in port (0: any free port)")->capture_default_str();
  app.add_option("--api-port", options.api_port, "port of the base address with the report path")->capture_default_str();
  app.add_option("--vmess-port", options.vmess_port, "VMess server port (0: none)")->capture_default_str();
  app.add_option("--public-address", options.public_address, "VMess server address named in sign-in replies");
  app.add_option("--pin", pinned, "NAME=HOST:PORT: the VMess server reaches NAME at HOST:PORT (repeatable)");
  app.add_option("--access-log", options.vmess.access_log, "the VMess server's access log file");
  app.add_option("--settings-out", settings_out, "write the desktop settings.json pointing at this service");
  app.add_option("--report-seconds", report_seconds, "\"reportSeconds\" to put in the settings file");
  app.add_option("--account-check-seconds", account_check_seconds, "\"accountCheckSeconds\" to put in the settings file");
  // On a parse error or a request for help, this macro prints the text and returns from main with
  // the matching exit code.
  CLI11_PARSE(app, argc, argv);

  if (!users_file.empty()) {
    // The file comes first because this assignment replaces the whole list; the --user accounts
    // are then appended to it.
    auto loaded = LoadAccounts(users_file);
    if (!loaded) return Fail(loaded.error().text);
    options.accounts = std::move(*loaded);
  }
  for (const auto& u : users) {
    // Ids continue from the accounts already present: after a file with two users, the first
    // --user gets id 3.
    auto a = ParseAccountArgument(u, static_cast<std::int64_t>(options.accounts.size() + 1));
    if (!a) return Fail(a.error().text);
    options.accounts.push_back(std::move(*a));
  }
  for (const auto& p : pinned) {
    auto name = ParsePinnedName(p);
    if (!name) return Fail(name.error().text);
    options.vmess.pinned.push_back(std::move(*name));
  }
  // Checked once both sources are in, so either is enough. A file with an empty "users" list also
  // ends here unless --user adds someone.
  if (options.accounts.empty()) return Fail("no accounts: give --users FILE or --user name:password");
  if (key_hex.empty()) {
    // A fresh key differs on each run, so a client needs the settings file written below, or a
    // fixed --key, to talk to this service.
    RAND_bytes(options.key.data(), static_cast<int>(options.key.size()));
  } else {
    auto key = utils::ParseAesKey(key_hex);
    if (!key) return Fail(key.error().text);
    options.key = *key;
  }

  // Stop on the usual signals: they are blocked here and awaited below, so no handler races.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // This must come before the service starts, since new threads inherit the mask. A thread created
  // earlier could still take the signal and end the process by its default action. A signal that
  // arrives during start-up stays pending until sigwait collects it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The service works on its own copy of the options and fills in an empty public address there,
  // which is why the output below reads that field through service.options().
  Service service(options);
  // Starting comes before the settings file and the printed URLs because port 0 is resolved to a
  // real port only here.
  if (auto r = service.Start(); !r) return Fail(r.error().text);
  if (!settings_out.empty()) {
    if (auto r = WriteSettings(settings_out, service, report_seconds, account_check_seconds); !r) {
      return Fail(r.error().text);
    }
  }
  std::printf("login %s\nbase %s\nreports http://%s:%u/dev/reports\n", service.LoginURL().c_str(),
              service.BaseURL().c_str(), options.host.c_str(), unsigned(service.api_port()));
  // This is also false when a port was given but no account may proxy, so no address is announced
  // for a server that is not running.
  if (service.vmess_running()) {
    std::printf("vmess %s:%u\n", service.options().public_address.c_str(), unsigned(options.vmess_port));
  }
  for (const auto& a : service.options().accounts) {
    std::printf("user %s id %s expires %s%s\n", a.username.c_str(), a.uuid.c_str(), a.expire_at.c_str(),
                a.approved ? "" : " (awaiting approval)");
  }
  if (!settings_out.empty()) std::printf("settings %s\n", settings_out.c_str());
  // Output to a pipe or file is buffered, and the process now blocks; without the flush a script
  // waiting for these lines would not see them until exit.
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  // The destructor calls Stop again, which then finds nothing left to do.
  service.Stop();
  return 0;
}
