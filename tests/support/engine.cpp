/*
 * Starts an engine from a JSON text, runs loopback servers for it to reach and launches child
 * programs. An Engine passes through a temporary file, config loading, instance creation and
 * start; a step that fails leaves its text in error_ and no instance. The servers share one
 * io_context and one thread, where their coroutines run, and the caller gets back just a port.
 * RunCommand blocks its caller while that thread goes on answering.
 */
#include "support/engine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "zerran-core/core/config.pb.h"
#include "zerran-core/zerranstart/formats.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

asio::awaitable<void> Echo(tcp::socket s) {
  std::array<char, 16384> buf;
  boost::system::error_code ec;
  for (;;) {
    auto n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

asio::awaitable<void> Origin(tcp::socket s, bool chunked) {
  asio::streambuf in;
  boost::system::error_code ec;
  for (;;) {
    auto n = co_await asio::async_read_until(s, in, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // n ends just past the blank line, but the buffer may hold more: that stays for the body or
    // the next request.
    std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + n);
    in.consume(n);
    // The path lies between the first two spaces: "GET /a HTTP/1.1" has them at 3 and 6, so
    // substr(4, 2) gives "/a".
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    std::string body = "hello from " + head.substr(sp1 + 1, sp2 - sp1 - 1);
    // An upload: asked for, the interim 100 goes first; its body is read and counted.
    std::string lower = head;
    // Header names match in any case this way; the answer's path comes from the untouched head.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\r\nexpect: 100-continue\r\n") != std::string::npos) {
      co_await asio::async_write(s, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    if (const auto cl = lower.find("\r\ncontent-length: "); cl != std::string::npos) {
      // 18 is the length of the searched text, its leading line end included; stoul stops at the
      // line end after the digits.
      const std::size_t length = std::stoul(lower.substr(cl + 18));
      // Part of the body may have come in with the head, so only the rest is read: with a length
      // of 10 and 4 bytes buffered, 6 more.
      if (in.size() < length) {
        co_await asio::async_read(s, in, asio::transfer_exactly(length - in.size()),
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      in.consume(length);
      body += " (" + std::to_string(length) + " bytes)";
    }
    std::string out;
    if (chunked) {
      char size[16];
      // Chunk sizes are hexadecimal: the 13 bytes of "hello from /a" are announced as "d". The
      // chunk of size 0 ends the answer.
      std::snprintf(size, sizeof size, "%zx", body.size());
      out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    } else {
      out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    co_await asio::async_write(s, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

// Binds to port 0, so the system picks a free one. The acceptor is already listening when the port
// is returned, so a client may connect before the accept loop has first run.
template <typename Serve>
std::uint16_t Listen(asio::io_context& io, std::vector<std::shared_ptr<void>>& keep, Serve serve) {
  auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  keep.push_back(acceptor);
  asio::co_spawn(
      io,
      [acceptor, serve]() -> asio::awaitable<void> {
        for (;;) {
          boost::system::error_code ec;
          auto s = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          // Each connection gets a coroutine of its own, so a slow one does not hold up accepting.
          asio::co_spawn(acceptor->get_executor(), serve(std::move(s)), asio::detached);
        }
      },
      asio::detached);
  return acceptor->local_endpoint().port();
}

}  // namespace

std::uint16_t FreeTcpPort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "${" + name + "}";
    // The search resumes after the inserted value, so a value that contains its own key does not
    // loop forever. Names later in the list are still replaced inside values inserted earlier.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

Engine::Engine(std::string json) {
  char path[] = "/tmp/zerran-engine-XXXXXX.json";
  // The 5 is the length of ".json", which stays as it is while the X's before it are rewritten in
  // place; hence the writable array.
  int fd = ::mkstemps(path, 5);
  if (fd < 0) {
    error_ = "cannot make a temporary file";
    return;
  }
  ::close(fd);
  path_ = path;
  // The unnamed stream closes at the end of this statement, so the text is written out before
  // LoadConfig opens the file.
  std::ofstream(path_) << json;
  auto config = zerranstart::LoadConfig("json", {path_});
  if (!config) {
    error_ = config.error().Text();
    return;
  }
  auto inst = core::Instance::New(*config);
  if (!inst) {
    error_ = inst.error().Text();
    return;
  }
  // A failed start is closed here because instance_ is still unset and the destructor would pass
  // it by.
  if (auto r = (*inst)->Start(); !r) {
    error_ = r.error().Text();
    (void)(*inst)->Close();
    return;
  }
  // Set only after a successful start, which is what ok() reports.
  instance_ = *inst;
}

Engine::~Engine() {
  if (instance_) (void)instance_->Close();
  if (!path_.empty()) std::remove(path_.c_str());
}

// thread_ is the last member, so the io_context exists before the thread uses it. The work guard
// keeps run() from returning while no server has been opened yet; stop() in the destructor ends
// it.
Servers::Servers() : thread_([this] {
  auto work = asio::make_work_guard(io_);
  io_.run();
}) {}

Servers::~Servers() {
  io_.stop();
  thread_.join();
}

std::uint16_t Servers::TcpEcho() {
  return Listen(io_, keep_, [](tcp::socket s) { return Echo(std::move(s)); });
}

std::uint16_t Servers::HttpOrigin(bool chunked) {
  return Listen(io_, keep_, [this, chunked](tcp::socket s) {
    // Counted on the servers' thread and read from the test's, hence the atomic.
    ++http_connections_;
    return Origin(std::move(s), chunked);
  });
}

std::uint16_t Servers::UdpEcho() {
  auto socket = std::make_shared<udp::socket>(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  keep_.push_back(socket);
  asio::co_spawn(
      io_,
      [socket]() -> asio::awaitable<void> {
        std::array<char, 2048> buf;
        udp::endpoint from;
        // One buffer and one sender address are enough, as each datagram is answered before the
        // next is received. A failed send does not end the loop; a failed receive does.
        for (;;) {
          boost::system::error_code ec;
          auto n = co_await socket->async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          co_await socket->async_send_to(asio::buffer(buf.data(), n), from, asio::redirect_error(asio::use_awaitable, ec));
        }
      },
      asio::detached);
  return socket->local_endpoint().port();
}

CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_seconds, Output output) {
  // Everything the child needs is made before fork: other threads may hold the allocator's lock.
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the call; execvp needs the null at
  // the end.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    if (output == Output::kStdoutAndStderr) ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::alarm(static_cast<unsigned>(timeout_seconds));
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  CommandResult r;
  char buf[4096];
  // Reads until every copy of the write end is closed, which is why the parent closes its own
  // first. Waiting for the child before reading could hang, as a child that fills the pipe blocks
  // until someone reads.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, such as the alarm at the timeout, gives -1; a program that could
  // not be executed gives 127.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace zerran::testing
