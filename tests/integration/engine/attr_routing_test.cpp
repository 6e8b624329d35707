// Attribute rules through the whole engine: curl's plain requests through the HTTP inbound are
// routed by their method and headers, as the HTTP inbound records them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/engine.h"

namespace zerran::testing {
namespace {

// The rules are tried in order and the first match decides. GET /private/a passes the first rule
// because its method is not POST, passes the second because get returns '' without the header, and
// goes direct by the third. The raw string needs the "json" delimiter because the expressions
// contain a parenthesis followed by a quote, which would end a plain one.
constexpr const char* kAttrRoutingConfig = R"json({
  "log": {"loglevel": "info", "access": "${access}", "error": "${errors}"},
  "inbounds": [{"tag": "http", "listen": "127.0.0.1", "port": ${port}, "protocol": "http"}],
  "outbounds": [
    {"tag": "direct", "protocol": "freedom"},
    {"tag": "block", "protocol": "blackhole"}
  ],
  "routing": {"rules": [
    {"type": "field", "attrs": "attrs[':method'] == 'POST' and attrs[':path'].startswith('/private/')", "outboundTag": "block"},
    {"type": "field", "attrs": "attrs.get('x-route', '').lower() == 'block'", "outboundTag": "block"},
    {"type": "field", "attrs": "attrs[':method'] in ('GET', 'POST')", "outboundTag": "direct"}
  ]}
})json";

TEST(AttrRouting, MethodPathAndHeaderChooseTheOutbound) {
  Servers servers;
  const auto port = FreeTcpPort();
  // The port in the names keeps the logs of tests running side by side apart.
  const std::string access_log = "/tmp/zerran-attr-access-" + std::to_string(port) + ".log";
  const std::string error_log = "/tmp/zerran-attr-errors-" + std::to_string(port) + ".log";
  {
    Engine engine(Substitute(kAttrRoutingConfig, {{"port", std::to_string(port)}, {"access", access_log}, {"errors", error_log}}));
    ASSERT_TRUE(engine.ok()) << engine.error();
    const std::string origin = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
      std::vector<std::string> curl_args;
      std::string path;
      std::string want_body;  // empty: blocked, the inbound answers 503 for the origin
      std::string want_route;
    };
    // Each case changes one thing: the method for /private/, the path for a POST, then the
    // header's value. "BLOCK" also shows that the rule ignores case, and "direct" that the
    // header's mere presence does not block.
    const Case cases[] = {
        {{}, "/private/a", "hello from /private/a", "direct"},
        {{"--data-binary", "abc"}, "/private/b", "", "block"},
        {{"--data-binary", "abc"}, "/public/c", "hello from /public/c (3 bytes)", "direct"},
        {{"-H", "X-Route: BLOCK"}, "/d", "", "block"},
        {{"-H", "X-Route: direct"}, "/e", "hello from /e", "direct"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      // The -w format puts a space and the status code after the body, so /e gives "hello from /e
      // 200" and a blocked request just " 503".
      std::vector<std::string> argv = {"curl", "-s", "--max-time", "10", "-w", " %{http_code}", "-x", proxy};
      argv.insert(argv.end(), c.curl_args.begin(), c.curl_args.end());
      argv.push_back(origin + c.path);
      const auto r = RunCommand(argv);
      // Without -f curl exits with 0 even for a 503, so blocked cases pass this check too.
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, c.want_body.empty() ? " 503" : c.want_body + " 200");
      const std::string line = c.path + " [" + c.want_route + "]";
      std::string access;
      // The access line may reach the file after curl has finished, so the log is read again every
      // 20 ms, up to 100 times or about two seconds.
      for (int i = 0; i < 100 && access.find(line) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        access = ReadFile(access_log);
      }
      EXPECT_NE(access.find(line), std::string::npos) << access;
    }
  }
  // The engine was destroyed at the end of the block above, before its log files are removed.
  std::remove(access_log.c_str());
  std::remove(error_log.c_str());
}

}  // namespace
}  // namespace zerran::testing
