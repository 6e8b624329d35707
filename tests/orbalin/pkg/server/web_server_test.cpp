// The web UI over real loopback HTTP: routes and texts, the sign-in flow against a scripted
// service and a real LevelDB store, the guard against other websites, and bad input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/engine.h"
#include "tests/orbalin/pkg/server/ui_fixture.h"

namespace orbalin::pkg::server::testing {
namespace {

using httplib::Headers;
using httplib::Params;

// The origin under the name "localhost", although Client() connects by 127.0.0.1. The tests expect
// the server to accept both names but to use this one in its cross-origin header.
std::string Own(int port) { return "http://localhost:" + std::to_string(port); }

// A browser leaves an unticked checkbox out of the form altogether, so `remember` is omitted
// rather than sent with an empty value.
Params SignInForm(const std::string& user, const std::string& password, bool remember) {
  Params form{{"username", user}, {"password", password}};
  if (remember) form.emplace("remember", "on");
  return form;
}

// The browser's headers for a post from the UI's own page.
Headers FromOwnPage(int port) { return {{"Origin", Own(port)}, {"Sec-Fetch-Site", "same-origin"}}; }

// Unknown paths are in the list because the answer must not depend on whether a route exists:
// "/no/such/path" gets the same 204 as "/login".
TEST(WebServer, OptionsOnAnyPathAnswers204WithTheFiveHeadersAndNoBody) {
  WebUi ui;
  auto client = ui.Client();
  for (const char* path : {"/", "/login", "/check", "/static/app.css", "/no/such/path"}) {
    SCOPED_TRACE(path);
    auto res = client.Options(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_TRUE(res->body.empty());
    // The request carries no Origin header, so this value is the server's own address and not an
    // echo of the caller's.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), Own(ui.port()));
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type,AccessToken,X-CSRF-Token, Authorization, Token");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
    EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"),
              "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Content-Type");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Credentials"), "true");
  }
}

TEST(WebServer, CheckTellsWhetherTheSystemProxyIsSet) {
  WebUi ui;
  auto client = ui.Client();
  // The cases share one UI, and a stored value stays until the next one replaces it. The absent
  // case therefore has to come first. The closing "true" shows that the answer recovers after
  // unreadable values, and "\"true\"" is a JSON string, which does not count as the boolean.
  struct Case {
    std::optional<std::string> stored;
    int status;
  };
  // Before the proxy was ever set nothing is stored; garbage counts as not set.
  for (const auto& c : {Case{std::nullopt, 400}, Case{"true", 200}, Case{"false", 400}, Case{"\"true\"", 400},
                        Case{"{not json", 400}, Case{"true", 200}}) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    if (c.stored) ui.Put("proxy", *c.stored);
    auto res = client.Get("/check");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // The body is the same for both answers, so a caller can tell them apart only by the status.
    EXPECT_EQ(res->body, "null");
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("application/json"));
  }
}

TEST(WebServer, ServesTheEmbeddedStaticTreeAndNothingElse) {
  WebUi ui;
  auto client = ui.Client();
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  // Two paths try to climb from the static tree to a template, once with plain dots and once
  // percent-encoded; both must end in 404. The last four name pages that the server does not
  // offer.
  for (auto c : {Case{"/static/js/bg.js", 200, "text/javascript"}, Case{"/static/app.css", 200, "text/css"},
                 Case{"/static/bs.css", 200, "text/css"}, Case{"/static/login.css", 200, "text/css"},
                 Case{"/static/favico.ico", 200, "image/x-icon"}, Case{"/static/images/lock.png", 200, "image/png"},
                 Case{"/static/images/login-bg.png", 200, "image/png"}, Case{"/static/images/login-bg2.png", 200, "image/png"},
                 Case{"/static/images/logo2.png", 200, "image/png"}, Case{"/static/images/person.png", 200, "image/png"},
                 Case{"/static/images/prompt-bg.png", 200, "image/png"}, Case{"/static/nope.css", 404, ""},
                 Case{"/static/../templates/index.html", 404, ""}, Case{"/static/%2e%2e/templates/index.html", 404, ""},
                 Case{"/toggle", 404, ""}, Case{"/logout", 404, ""}, Case{"/report", 404, ""}, Case{"/confirm", 404, ""}}) {
    SCOPED_TRACE(c.path);
    auto res = client.Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      // Only the start is compared, so a charset after the media type is allowed.
      EXPECT_TRUE(res->get_header_value("Content-Type").starts_with(c.type)) << res->get_header_value("Content-Type");
      EXPECT_FALSE(res->body.empty());
    }
  }
  auto js = client.Get("/static/js/bg.js");
  ASSERT_TRUE(js);
  EXPECT_NE(js->body.find("requestAnimationFrame"), std::string::npos);
  // HEAD has to give the same status as GET, but without the content.
  auto head = client.Head("/static/js/bg.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST(WebServer, TheProgramIconIsAWindowsIconWithSeveralImages) {
  WebUi ui;
  auto res = ui.Client().Get("/static/favico.ico");
  ASSERT_TRUE(res);
  const std::string& ico = res->body;
  // Guards the reads below: the icon's header is six bytes long, and the test looks at bytes 0 to
  // 4.
  ASSERT_GE(ico.size(), 6u);
  // The length is given explicitly because the text contains zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));  // reserved, type 1 = icon
  // Byte 4 is the low byte of the image count. The cast keeps a value above 127 from turning
  // negative where char is signed.
  EXPECT_GE(static_cast<unsigned char>(ico[4]), 2);          // image count
}

// Covers what a stored record can look like when the page is opened. An unreadable record must
// give the same empty form as no record at all. In the "not remembered" case the record does hold
// "pw2", yet the page shows only the user name.
TEST(WebServer, IndexFillsTheFormFromTheStoredRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const char* username;
    const char* password;
    bool checked;
  };
  for (const auto& c : {Case{"nothing stored", std::nullopt, "", "", false},
                        Case{"remembered", R"({"username":"alice","password":"pw1","remember":"on"})", "alice", "pw1", true},
                        Case{"not remembered", R"({"username":"bob","password":"pw2","remember":""})", "bob", "", false},
                        Case{"unreadable", R"({"username":42})", "", "", false},
                        Case{"not json", "\x01protected", "", "", false}}) {
    SCOPED_TRACE(c.name);
    // A new UI for each case, so that no record is left over from the one before.
    WebUi ui;
    if (c.stored) ui.Put("loginRequest", *c.stored);
    auto res = ui.Client().Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    const auto& page = res->body;
    EXPECT_NE(page.find(std::string("name=\"username\" value=\"") + c.username + "\""), std::string::npos);
    EXPECT_NE(page.find(std::string("name=\"password\" value=\"") + c.password + "\""), std::string::npos);
    EXPECT_EQ(page.find("name=\"remember\" checked") != std::string::npos, c.checked);
    // Opening the page is not a failed sign-in, so there must be no error box even when the record
    // could not be read.
    EXPECT_EQ(page.find("login-error"), std::string::npos);
  }
}

TEST(WebServer, ASuccessfulSignInStoresTheFormAndCallsTheHookOnce) {
  WebUi ui;
  // Posted by curl, as a program of the user's own would: no Origin, no Sec-Fetch-Site.
  auto curl = ::zerran::testing::RunCommand(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", "--data-urlencode", "username=alice",
       "--data-urlencode", std::string("password=") + kGoodPassword, "--data-urlencode", "remember=on",
       "http://127.0.0.1:" + std::to_string(ui.port()) + "/login"});
  // curl prints the status and the number of body bytes: a successful sign-in answers 200 with an
  // empty body.
  EXPECT_EQ(curl.out, "200 0");
  EXPECT_EQ(ui.signed_in(), std::vector<std::string>{"alice"});
  // Fatal, because the next lines index the first call.
  ASSERT_EQ(ui.service_calls().size(), 1u);
  EXPECT_EQ(ui.service_calls()[0].username, "alice");
  EXPECT_EQ(ui.service_calls()[0].password, kGoodPassword);
  // The form has no such field; the value comes from the fixture's `machine_id` callback and is
  // added on the server's side.
  EXPECT_EQ(ui.service_calls()[0].cpu_id, "machine-0001");
  auto log = ui.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "uniqueID: machine-0001"), log.end());
  auto stored = ui.Get("loginRequest");
  ASSERT_TRUE(stored);
  // Compared after decoding, so the test does not depend on how the record is laid out in the
  // store.
  EXPECT_EQ(DecodeLoginRequest(*stored), (LoginRequest{"alice", kGoodPassword, "on"}));

  // The next visit shows what was stored; a browser post from the UI's own page works too.
  auto page = ui.Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(std::string("name=\"password\" value=\"") + kGoodPassword + "\""), std::string::npos);
  // The second sign-in leaves `remember` out. Its record replaces the first under the same key and
  // still contains the password, with an empty third field; it is the page that leaves the
  // password out for such a record.
  auto res = ui.Client().Post("/login", FromOwnPage(ui.port()), SignInForm("carol", kGoodPassword, false));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(ui.signed_in(), (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(DecodeLoginRequest(*ui.Get("loginRequest")), (LoginRequest{"carol", kGoodPassword, ""}));
}

// "wrong" fails in the service call itself, while the other three get a reply that the account
// check then refuses. Both routes must end in the same kind of page.
TEST(WebServer, EachRefusalReRendersThePageWithItsTextAndThePostedValues) {
  struct Case {
    const char* password;
    const char* text;
  };
  for (auto c : {Case{"wrong", "账号或密码错误"}, Case{"bad-date", "无法解析过期日期"}, Case{"expired", "账号到期，请联系服务商"},
                 Case{"pending", "注册成功，等待审核"}}) {
    // Each refusal is tried with and without the checkbox, because that decides whether the posted
    // password comes back in the form.
    for (bool remember : {true, false}) {
      SCOPED_TRACE(std::string(c.password) + (remember ? " remembered" : " not remembered"));
      WebUi ui;
      auto res = ui.Client().Post("/login", FromOwnPage(ui.port()), SignInForm("dave", c.password, remember));
      ASSERT_TRUE(res);
      // A refused sign-in still answers 200; the failure is told only by the alert in the page.
      EXPECT_EQ(res->status, 200);
      const auto& page = res->body;
      EXPECT_NE(page.find(std::string("role=\"alert\">") + c.text + "</div>"), std::string::npos) << page;
      EXPECT_NE(page.find("name=\"username\" value=\"dave\""), std::string::npos);
      // For the password "wrong" the field reads value=\"wrong\" when the box was ticked and
      // value=\"\" when it was not.
      const std::string password_field = std::string("name=\"password\" value=\"") + (remember ? c.password : "") + "\"";
      EXPECT_NE(page.find(password_field), std::string::npos);
      EXPECT_EQ(page.find("name=\"remember\" checked") != std::string::npos, remember);
      EXPECT_TRUE(ui.signed_in().empty());
      // A refused form must not reach the store, so the next visit is not filled with values that
      // failed.
      EXPECT_FALSE(ui.Get("loginRequest"));
    }
  }
}

TEST(WebServer, TextsFromTheServiceAndTheFormAreEscaped) {
  WebUi ui;
  // This password selects the scripted error that contains a script tag, so one request checks the
  // service's text and the posted values together.
  auto res = ui.Client().Post("/login", FromOwnPage(ui.port()), SignInForm("\"><img src=x>", "<b>markup</b>", true));
  ASSERT_TRUE(res);
  const auto& page = res->body;
  EXPECT_EQ(page.find("<script>alert(1)</script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<img src=x>"), std::string::npos);
  // The quote has to be escaped along with the angle brackets: unescaped, it would end the value
  // attribute and let the rest of the user name become markup.
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;img src=x&gt;\""), std::string::npos);
}

TEST(WebServer, RequestsNamingAnotherHostAreRefused) {
  WebUi ui;
  const std::string port = std::to_string(ui.port());
  struct Case {
    std::string host;
    int status;
  };
  // The name and the port must both match, with letter case ignored in the name. "localhost"
  // without a port is refused because a Host header without one means the default port. The last
  // case starts with an accepted address but is a different host name.
  for (const auto& c : {Case{"localhost:" + port, 200}, Case{"127.0.0.1:" + port, 200}, Case{"LOCALHOST:" + port, 200},
                        Case{"attacker.example:" + port, 403}, Case{"attacker.example", 403},
                        Case{"localhost:" + std::to_string(ui.port() + 1), 403}, Case{"localhost", 403},
                        Case{"127.0.0.1.attacker.example:" + port, 403}}) {
    SCOPED_TRACE(c.host);
    auto client = ui.Client();
    for (const char* path : {"/", "/check", "/static/app.css"}) {
      auto res = client.Get(path, Headers{{"Host", c.host}});
      ASSERT_TRUE(res);
      if (c.status == 403) {
        EXPECT_EQ(res->status, 403) << path;
        EXPECT_EQ(res->body, "403 forbidden: host not allowed");
        // A refused request must not carry the cross-origin permission either.
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
      } else {
        // Only "not 403" is required, since the paths differ in their normal answers: "/check"
        // gives 400 here because no proxy setting is stored.
        EXPECT_NE(res->status, 403) << path;
      }
    }
    // Without an Origin header, the Host header alone decides about this post.
    auto post = client.Post("/login", Headers{{"Host", c.host}}, SignInForm("eve", kGoodPassword, false));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, c.status);
  }
  EXPECT_EQ(ui.service_calls().size(), 3u);  // only the three own names
}

TEST(WebServer, SignInPostsFromOtherSitesAreRefusedBeforeTheServiceIsCalled) {
  WebUi ui;
  const std::string own = Own(ui.port());
  struct Case {
    Headers headers;
    int status;
  };
  const std::string other_port = "http://localhost:" + std::to_string(ui.port() + 1);
  // Each header that is present has to pass, and a missing one is no obstacle. An Origin must
  // match in scheme, name and port, so "https" or the next port is refused, and so is the literal
  // "null". Sec-Fetch-Site may be "same-origin" or "none"; "same-site" is refused even next to the
  // UI's own Origin.
  for (const auto& c : {Case{{{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 200},
                        Case{{{"Origin", "http://127.0.0.1:" + std::to_string(ui.port())}}, 200},
                        Case{{{"Sec-Fetch-Site", "none"}}, 200},
                        Case{{{"Origin", "http://attacker.example"}}, 403},
                        Case{{{"Origin", other_port}}, 403},
                        Case{{{"Origin", "null"}}, 403},
                        Case{{{"Origin", own + ".attacker.example"}}, 403},
                        Case{{{"Origin", "https://localhost:" + std::to_string(ui.port())}}, 403},
                        Case{{{"Origin", own}, {"Sec-Fetch-Site", "same-site"}}, 403},
                        Case{{{"Sec-Fetch-Site", "cross-site"}}, 403}}) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    // The cases share one UI, so the test compares growth: an accepted post adds one call, a
    // refused one adds none.
    const auto before = ui.service_calls().size();
    auto res = ui.Client().Post("/login", c.headers, SignInForm("mallory", kGoodPassword, true));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(ui.service_calls().size(), before + (c.status == 200 ? 1 : 0));
    if (c.status == 403) {
      // The refusal must not be the sign-in page, whose form contains a password field.
      EXPECT_EQ(res->body.find("password"), std::string::npos);
    }
  }
  // Reading pages stays open to any page source: the cross-origin headers decide who may read.
  auto page = ui.Client().Get("/", Headers{{"Origin", "http://attacker.example"}, {"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The header names the UI's own origin rather than the asking one, so a browser does not let the
  // other site's script read the page.
  EXPECT_EQ(page->get_header_value("Access-Control-Allow-Origin"), own);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
}

TEST(WebServer, BadFormsGetClearRepliesAndTheServerKeepsServing) {
  WebUi ui;
  auto client = ui.Client();
  const auto own_page = FromOwnPage(ui.port());

  // Far larger than any sign-in form: refused before it is read.
  Params huge = SignInForm("frank", std::string(64 * 1024, 'x'), false);
  auto oversize = client.Post("/login", own_page, huge);
  ASSERT_TRUE(oversize);
  EXPECT_EQ(oversize->status, 413);
  EXPECT_EQ(oversize->body, "413 request body too large");
  // The same without a length announced: a chunked body is cut off at the limit too.
  auto chunked = ::zerran::testing::RunCommand(
      {"curl", "-s", "-w", " %{http_code}", "-H", "Transfer-Encoding: chunked", "-H", "Origin: " + Own(ui.port()),
       "--data-binary", "password=" + std::string(64 * 1024, 'x'),
       "http://127.0.0.1:" + std::to_string(ui.port()) + "/login"});
  // curl prints the body first and then a space and the status, which is why 413 appears at both
  // ends.
  EXPECT_EQ(chunked.out, "413 request body too large 413");

  // Missing fields: 400, and the sign-in goes on with what came, so the page says what went wrong.
  auto missing = client.Post("/login", own_page, Params{{"username", "grace"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_NE(missing->body.find("role=\"alert\">unknown user</div>"), std::string::npos);
  EXPECT_NE(missing->body.find("name=\"username\" value=\"grace\""), std::string::npos);

  // Not a form at all.
  auto json = client.Post("/login", own_page, R"({"username":"heidi","password":"x"})", "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 400);
  // Nothing is taken from a JSON body, so the user name "heidi" must not appear in the form.
  EXPECT_NE(json->body.find("name=\"username\" value=\"\""), std::string::npos);

  // A multipart form binds like a urlencoded one.
  httplib::MultipartFormDataItems parts = {{"username", "ivan", "", ""}, {"password", kGoodPassword, "", ""}};
  auto multipart = client.Post("/login", own_page, parts);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 200);
  // Only the multipart post has signed anyone in; the earlier bad forms on the same UI must not
  // have reached the hook.
  EXPECT_EQ(ui.signed_in(), std::vector<std::string>{"ivan"});
  // This 400 is the normal answer of "/check" while no proxy setting is stored, so it shows that
  // the server is still serving.
  EXPECT_EQ(client.Get("/check")->status, 400);
}

TEST(WebServer, AFailingHandlerAnswers500AndTheServerGoesOn) {
  WebUi ui;
  // The flag makes the `machine_id` callback throw, and a sign-in reads that value. The exception
  // must end this one request and not the server.
  ui.FailNextRequest();
  auto failed = ui.Client().Post("/login", FromOwnPage(ui.port()), SignInForm("judy", kGoodPassword, false));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  // The client gets a fixed text, while the cause appears only in the log, as checked at the end
  // of the test.
  EXPECT_EQ(failed->body, "500 internal server error");
  EXPECT_TRUE(ui.signed_in().empty());
  // The same post again now succeeds, because the flag cleared itself when it fired.
  auto next = ui.Client().Post("/login", FromOwnPage(ui.port()), SignInForm("judy", kGoodPassword, false));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  auto log = ui.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "POST /login failed: registry unreadable"), log.end());
}

TEST(WebServer, RequestLogNamesMethodPathAndStatusButNeverTheForm) {
  WebUi ui;
  ASSERT_TRUE(ui.Client().Post("/login", FromOwnPage(ui.port()), SignInForm("kim", kGoodPassword, true)));
  // The query carries a recognisable word. The logged path must stop before the question mark, so
  // "leak" must not appear in the log.
  ASSERT_TRUE(ui.Client().Get("/nowhere?password=leak"));
  // Both waits come before the loop below, so the request lines are already in the log when it is
  // searched for form values.
  EXPECT_EQ(ui.WaitForLogLines("POST /login 200 127.0.0.1", 1), 1);
  EXPECT_EQ(ui.WaitForLogLines("GET /nowhere 404 127.0.0.1", 1), 1);
  for (const auto& line : ui.log()) {
    EXPECT_EQ(line.find(kGoodPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("leak"), std::string::npos) << line;
  }
}

// A raw loopback connection that sends part of a request and then nothing.
class SlowClient {
 public:
  // Connects and sends in the constructor; connected() is true only if both worked and the whole
  // part was accepted.
  explicit SlowClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // The text breaks off inside a header name. Without the blank line that ends the headers, the
    // server has to keep waiting for the rest of the request.
    const std::string part = "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Le";
    connected_ = connected_ && ::send(fd_, part.data(), part.size(), 0) == static_cast<ssize_t>(part.size());
  }
  ~SlowClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Whether the server closed the connection within about `limit_ms`; what it sent before is in
  // `reply`.
  bool ClosedByServer(int limit_ms, std::string& reply) {
    // `limit_ms` applies to each wait, not to the whole call, and 64 rounds bound a server that
    // keeps sending. Running out of either gives false.
    for (int i = 0; i < 64; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, limit_ms) != 1) return false;
      char buf[512];
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      // An orderly close gives 0 and a reset gives a negative value; both count as closed by the
      // server.
      if (n <= 0) return true;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(WebServer, ASlowClientDoesNotHoldUpOthersAndIsDropped) {
  ServerSettings settings;
  // A short timeout so that the stalled connection is dropped soon and the test does not have to
  // wait long.
  settings.read_timeout = std::chrono::seconds(1);
  WebUi ui(settings);
  SlowClient slow(ui.port());
  ASSERT_TRUE(slow.connected());
  // These requests run while the stalled connection is still held by the test, and each must get
  // its usual 400 from "/check".
  for (int i = 0; i < 3; ++i) {
    auto res = ui.Client().Get("/check");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  std::string reply;
  // The 30 s limit is far above the one-second read timeout, which leaves room for a slow machine.
  EXPECT_TRUE(slow.ClosedByServer(30'000, reply));
  // httplib answers a request it could not read with 400 before closing.
  EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 400 ")) << reply;
  EXPECT_TRUE(ui.signed_in().empty());
  // A final request shows that dropping the stalled connection did not harm the server.
  EXPECT_EQ(ui.Client().Get("/")->status, 200);
}

}  // namespace
}  // namespace orbalin::pkg::server::testing
