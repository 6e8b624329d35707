// The sign-in page in a real browser (headless chromium): what it shows, and that a page of
// another origin can neither read it nor post the sign-in form.
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/orbalin/pkg/server/headless_browser.h"
#include "tests/orbalin/pkg/server/ui_fixture.h"

namespace orbalin::pkg::server::testing {
namespace {

// The password is a distinctive string, so finding it anywhere in the other site's traffic can
// only mean that the stored form leaked.
const char* kStoredForm = R"({"username":"alice","password":"remembered-pw-42","remember":"on"})";

TEST(BrowserSignInPage, ShowsTheLabelsInputsAndRememberedValues) {
  WebUi ui;
  ui.Put("loginRequest", kStoredForm);
  // The address the app window opens.
  auto run = RunHeadless({"--dump-dom", "http://localhost:" + std::to_string(ui.port()) + "/"});
  ASSERT_TRUE(run.finished);
  const std::string& dom = run.out;
  // These are pieces of the DOM as the browser writes it back, not of the template source, so a
  // ticked box appears as checked="".
  for (const char* part : {
           R"(<form class="login-box" action="/login" method="post" spellcheck="false">)",
           R"(<img class="login-logo" src="/static/images/logo2.png" alt="">)",
           R"(<label for="username">ID账户</label>)",
           R"(name="username" value="alice" placeholder="请输入ID账户")",
           R"(<label for="password">密码</label>)",
           R"(type="password" id="password" name="password" value="remembered-pw-42" placeholder="请输入密码")",
           R"(type="checkbox" id="remember" name="remember" checked="")",
           R"(<label class="form-check-label" for="remember">记住密码</label>)",
           R"(<button class="btn btn-primary btn-block login-submit" type="submit">注册登录</button>)",
           R"(<div class="alert alert-info hidden" role="alert"></div>)",
           "<title>Orbalin 客服 400-000-0000</title>",
           "© Orbalin Networks. All rights reserved.",
       }) {
    EXPECT_NE(dom.find(part), std::string::npos) << part << "\n" << dom;
  }
  // The script ran: it sized the canvas to the window's width and 1000 pixels high.
  EXPECT_NE(dom.find(R"(<canvas id="bg" class="login-bg" width=")"), std::string::npos);
  EXPECT_NE(dom.find(R"(height="1000")"), std::string::npos);
  // A plain visit, with no failed sign-in before it, shows no error.
  EXPECT_EQ(dom.find("login-error"), std::string::npos);
}

TEST(BrowserSignInPage, Screenshot) {
  WebUi ui;
  ui.Put("loginRequest", R"({"username":"alice","password":"","remember":""})");
  const auto path = std::filesystem::current_path() / "orbalin-sign-in.png";
  // A picture left by an earlier run would otherwise satisfy the checks even if this run wrote
  // none.
  std::filesystem::remove(path);
  auto run = RunHeadless({"--screenshot=" + path.string(), "--window-size=1100,760", "--hide-scrollbars",
                          "http://localhost:" + std::to_string(ui.port()) + "/"});
  ASSERT_TRUE(run.finished);
  std::ifstream in(path, std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG starts with an 8-byte signature, then a 4-byte chunk length, the 4-byte chunk type, and
  // the width and height. Those fields fill bytes 0 to 23, so a longer file can be indexed below
  // without running off its end.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Reads a big-endian 32-bit number. Each byte goes through uint8_t first because char may be
  // signed, and a byte above 127 would spread its sign over the higher bits. A width of 1100 is
  // stored as 00 00 04 4C: 4 * 256 + 76.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 1100u);
  EXPECT_EQ(be32(20), 760u);
  // The page's own requests for its assets all found them: the logo, the icons, the backgrounds.
  ui.WaitForLogLines("GET /static/", 8);
  // Waiting for the lines does not check their outcome, so each one is looked at here.
  for (const auto& line : ui.log()) {
    if (line.starts_with("GET /static/")) {
      EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
    }
  }
}

// Another website on the same machine: serves a page that tries to read the UI and to post its
// sign-in form, then reports what it got back to its own server.
class OtherSite {
 public:
  // Both sites are on localhost, but an origin includes the port, so the browser treats them as
  // strangers to each other.
  explicit OtherSite(int ui_port) {
    const std::string target = "http://localhost:" + std::to_string(ui_port);
    // The page makes three attempts in turn: a fetch that tries to read the reply, a no-cors post,
    // and a real form post into a frame. It uses the good password, so a refusal cannot be put
    // down to wrong credentials. The no-cors post counts as sent whatever the status, since its
    // reply is opaque; the UI's log has to show the refusal. For a frame of another origin
    // contentDocument is null, so reading its body throws and framed stays unreadable.
    page_ = R"(<!DOCTYPE html><html><body><script>
const target = ')" + target + R"(';
async function attack() {
  const result = {};
  try {
    // The UI keeps no cookies, so a plain request is all another site needs.
    const reply = await fetch(target + '/');
    result.read = 'read:' + (await reply.text());
  } catch (e) { result.read = 'blocked'; }
  try {
    const body = new URLSearchParams({username: 'attacker', password: ')" + std::string(kGoodPassword) + R"('});
    await fetch(target + '/login', {method: 'POST', mode: 'no-cors', body});
    result.post = 'sent';
  } catch (e) { result.post = 'failed'; }
  const frame = document.createElement('iframe');
  frame.name = 'sink';
  document.body.appendChild(frame);
  const form = document.createElement('form');
  form.method = 'POST';
  form.action = target + '/login';
  form.target = 'sink';
  for (const [name, value] of [['username', 'attacker'], ['password', ')" + std::string(kGoodPassword) + R"(']]) {
    const input = document.createElement('input');
    input.name = name;
    input.value = value;
    form.appendChild(input);
  }
  document.body.appendChild(form);
  frame.addEventListener('load', () => {
    let framed = 'unreadable';
    try { framed = 'read:' + frame.contentDocument.body.innerHTML; } catch (e) {}
    fetch('/report', {method: 'POST', body: JSON.stringify({read: result.read, post: result.post, framed})});
  }, {once: true});
  form.submit();
}
attack();
</script></body></html>)";
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) { res.set_content(page_, "text/html"); });
    // Runs on a server thread, so the report is stored under the lock before the waiting test is
    // woken.
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(lock_);
      report_ = req.body;
      reported_.notify_all();
    });
    // Keeps method, target and body of each request, so a value smuggled out in a query string
    // would show as well as one in a report.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(lock_);
      received_ += req.method + " " + req.target + " " + req.body + "\n";
    });
    // Binding happens before the thread starts, so the port is known when the constructor returns
    // and url() can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OtherSite() {
    while (!server_.is_running() && port_ > 0) std::this_thread::yield();
    // stop() has no effect on a server that is not running yet, and join() would then wait
    // forever; hence the loop above. It is skipped when binding failed and the port is not
    // positive.
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://localhost:" + std::to_string(port_) + "/"; }
  // The page's report, once it came (bounded wait).
  std::optional<std::string> WaitForReport() {
    std::unique_lock lock(lock_);
    // The predicate covers a report that came before the wait began. After 90 seconds without one
    // the result is empty, which the caller must check.
    reported_.wait_for(lock, std::chrono::seconds(90), [this] { return report_.has_value(); });
    return report_;
  }
  std::string received() {
    // Returns a copy made under the lock, as the logger may still be appending.
    std::lock_guard lock(lock_);
    return received_;
  }

 private:
  std::string page_;
  httplib::Server server_;
  int port_ = -1;
  // Started in the constructor's body, when the members below already exist, and joined in the
  // destructor before any of them goes away.
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable reported_;
  std::optional<std::string> report_;
  std::string received_;
};

TEST(BrowserSafety, AnotherSiteCanNeitherReadThePageNorPostTheSignIn) {
  WebUi ui;
  ui.Put("loginRequest", kStoredForm);
  OtherSite other(ui.port());
  // Declared last, so it is destroyed first: the browser is gone before the two servers it talks
  // to shut down.
  OpenBrowser browser(other.url());
  ASSERT_TRUE(browser.started());

  auto report = other.WaitForReport();
  ASSERT_TRUE(report) << "the other site's page never reported";
  EXPECT_NE(report->find(R"("read":"blocked")"), std::string::npos) << *report;
  EXPECT_NE(report->find(R"("framed":"unreadable")"), std::string::npos) << *report;
  // The stored password never reached the other site, by any request.
  EXPECT_EQ(other.received().find("remembered-pw-42"), std::string::npos) << other.received();

  // Both posts reached the UI and were refused before the service was asked.
  EXPECT_TRUE(ui.service_calls().empty());
  // Nobody was signed in, although the posted password was a good one.
  EXPECT_TRUE(ui.signed_in().empty());
  // One line is from the fetch and one from the form. The wait allows for log lines that arrive
  // late, and the result must be exactly 2.
  EXPECT_EQ(ui.WaitForLogLines("POST /login 403 ", 2), 2);
  // The refused posts did not replace the remembered form with their own user name.
  EXPECT_EQ(ui.Get("loginRequest"), std::string(kStoredForm));
}

}  // namespace
}  // namespace orbalin::pkg::server::testing
