// The HTTP request/response disguise of the "tcp" transport: a client's stream begins with an
// HTTP request and the server's answer with an HTTP response, after which the bytes pass as they
// are. Each side sends its head with its first write and takes the other's off its first read.
#include <algorithm>
#include <cstring>
#include <optional>

#include "zerran-core/common/registry/registry.h"
#include "zerran-core/transport/internet/authenticator.h"
#include "zerran-core/transport/internet/headers/http/config.pb.h"
#include "zerran-core/transport/internet/headers/http/errors.h"
#include "zerran-core/transport/internet/headers/http/header.h"

namespace zerran::transport::internet::headers::http {
namespace {

using common::buf::Task;
using Config = ::zerran::core::transport::internet::headers::http::Config;

enum class Side { client, server };

// Once the heads are through, scattered reads and gathered writes go straight to the connection
// below when it offers them, so the disguise costs the data path nothing.
class DisguisedConnection final : public Connection, public common::buf::ScatterReader, public common::buf::GatherWriter {
 public:
  DisguisedConnection(ConnectionPtr next, std::shared_ptr<const Config> config, Side side)
      : next_(std::move(next)),
        scatter_(dynamic_cast<common::buf::ScatterReader*>(next_.get())),
        gather_(dynamic_cast<common::buf::GatherWriter*>(next_.get())),
        config_(std::move(config)),
        side_(side) {}

  Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) override {
    if (parts.empty()) co_return 0;
    if (scatter_ == nullptr || !head_taken_ || offset_ < pending_.size()) co_return co_await Read(parts.front());
    co_return co_await scatter_->ReadV(parts);
  }

  Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    if (parts.empty()) co_return 0;
    if (gather_ == nullptr || !head_sent_) co_return co_await Write(parts.front());
    co_return co_await gather_->WriteV(parts);
  }

  Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    if (!head_taken_) {
      if (auto head = co_await TakeHead(); !head) co_return unexpected(std::move(head.error()));
    }
    if (offset_ < pending_.size()) {
      const std::size_t n = std::min(out.size(), pending_.size() - offset_);
      std::memcpy(out.data(), pending_.data() + offset_, n);
      offset_ += n;
      if (offset_ == pending_.size()) {
        pending_.clear();
        pending_.shrink_to_fit();
        offset_ = 0;
      }
      co_return n;
    }
    co_return co_await next_->Read(out);
  }

  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    if (head_sent_) co_return co_await next_->Write(bytes);
    // The head and the first bytes leave together, as one request with its body would.
    std::string first = side_ == Side::client ? RequestHead(config_->request())
                                              : ResponseHead(config_->response(), std::chrono::system_clock::now());
    first.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto sent = co_await WriteAll(first); !sent) co_return unexpected(std::move(sent.error()));
    head_sent_ = true;
    co_return bytes.size();
  }

  Result<void> Close() override { return next_->Close(); }
  common::net::Destination LocalAddr() const override { return next_->LocalAddr(); }
  common::net::Destination RemoteAddr() const override { return next_->RemoteAddr(); }
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    return next_->SetReadDeadline(at);
  }
  boost::asio::any_io_executor GetExecutor() const override { return next_->GetExecutor(); }

 private:
  Task<Result<void>> WriteAll(std::string_view text) {
    auto rest = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!rest.empty()) {
      auto n = co_await next_->Write(rest);
      if (!n) co_return unexpected(std::move(n.error()));
      rest = rest.subspan(std::min(*n, rest.size()));
    }
    co_return Result<void>{};
  }

  // Reads up to the empty line that ends the other side's head and checks it; what came after it
  // is kept for the reads that follow. A server answers a head that is no HTTP request as an HTTP
  // server would before the connection ends.
  Task<Result<void>> TakeHead() {
    if (head_failure_) co_return unexpected(*head_failure_);
    std::size_t end = std::string_view::npos;
    while (end == std::string_view::npos) {
      if (pending_.size() >= kMaxHeadSize) co_return co_await Fail(NewError("HTTP header too long"));
      const std::size_t had = pending_.size();
      pending_.resize(kMaxHeadSize);
      auto n = co_await next_->Read(std::span(pending_).subspan(had));
      if (!n) {
        pending_.clear();
        co_return co_await Fail(NewError("failed to read the HTTP header").Base(std::move(n.error())));
      }
      pending_.resize(had + *n);
      const std::string_view seen(reinterpret_cast<const char*>(pending_.data()), pending_.size());
      end = seen.find(kHeadEnd, had >= kHeadEnd.size() ? had - (kHeadEnd.size() - 1) : 0);
    }
    const std::string_view head(reinterpret_cast<const char*>(pending_.data()), end + kHeadEnd.size());
    auto checked = side_ == Side::server ? CheckRequestHead(head) : CheckResponseHead(head);
    if (!checked) co_return co_await Fail(std::move(checked.error()));
    offset_ = head.size();
    head_taken_ = true;
    if (offset_ == pending_.size()) {
      pending_.clear();
      offset_ = 0;
    }
    co_return Result<void>{};
  }

  Task<Result<void>> Fail(Error err) {
    if (side_ == Side::server && !head_sent_) {
      head_sent_ = true;
      (void)co_await WriteAll(kBadRequest);  // the connection ends whether it arrives or not
    }
    head_failure_ = err;
    co_return unexpected(std::move(err));
  }

  ConnectionPtr next_;
  common::buf::ScatterReader* scatter_;  // next_ seen through its abilities, when it has them
  common::buf::GatherWriter* gather_;
  std::shared_ptr<const Config> config_;
  Side side_;
  bool head_sent_ = false;
  bool head_taken_ = false;
  std::optional<Error> head_failure_;
  std::vector<std::uint8_t> pending_;  // read from next_ after the head, not yet handed out
  std::size_t offset_ = 0;
};

class HttpAuthenticator final : public ConnectionAuthenticator {
 public:
  explicit HttpAuthenticator(std::shared_ptr<const Config> config) : config_(std::move(config)) {}
  ConnectionPtr Client(ConnectionPtr conn) override {
    return std::make_shared<DisguisedConnection>(std::move(conn), config_, Side::client);
  }
  ConnectionPtr Server(ConnectionPtr conn) override {
    return std::make_shared<DisguisedConnection>(std::move(conn), config_, Side::server);
  }

 private:
  std::shared_ptr<const Config> config_;
};

const bool http_header_registered = common::RegisterConfig<Config>(
    [](const common::Context&, const Config& config) -> Result<std::shared_ptr<HttpAuthenticator>> {
      return std::make_shared<HttpAuthenticator>(std::make_shared<const Config>(config));
    });

}  // namespace
}  // namespace zerran::transport::internet::headers::http
