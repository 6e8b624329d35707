// Plain forwarding: one request out through the dispatcher (or straight to the connection the
// outbound gave back), one response back, the connection kept for the next request when the
// response's length was known.
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/buffered_writer.h"
#include "zerran-core/common/buf/end_marking_writer.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/signal/timer.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/task/task.h"
#include "zerran-core/proxy/http/errors.h"
#include "zerran-core/proxy/http/exchange.h"
#include "zerran-core/proxy/http/message_writer.h"
#include "zerran-core/proxy/relay.h"
#include "zerran-core/proxy/target.h"
#include "zerran-core/transport/internet/handover.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::proxy::http {
namespace {

namespace buf = common::buf;
using boost::beast::http::field;

// The generated answers: HTTP/1.1, no body, the connection to be closed.
boost::asio::awaitable<Result<void>> WriteClosingResponse(buf::Writer& out, beast_http::status status, field first,
                                                          field second) {
  beast_http::response<beast_http::empty_body> res{status, 11};
  res.set(first, "close");
  res.set(second, "close");
  res.content_length(0);
  co_return co_await WriteMessage(res, out);
}

// The session content of a plain request, which routing sees instead of sniffed content.
std::shared_ptr<common::session::Content> RequestContent(const RequestParser& parser, const RequestTarget& target) {
  auto content = std::make_shared<common::session::Content>();
  content->protocol = "http/1.1";
  content->SetAttribute(":method", common::strings::ToUpper(parser.get().method_string()));
  content->SetAttribute(":path", target.path);
  for (const auto& f : parser.get()) {
    auto name = common::strings::ToLower(f.name_string());
    if (!content->attributes->contains(name)) content->SetAttribute(std::move(name), std::string(f.value()));
  }
  return content;
}

// Everything the two directions share; they may outlive HandlePlain when one of them fails.
struct PlainRelay {
  Exchange ex;
  std::shared_ptr<RequestParser> request;
  // The origin's side: the connection the outbound gave back, or the dispatched link.
  std::shared_ptr<buf::Writer> to_origin;
  std::shared_ptr<buf::Reader> from_origin;
  std::string host;
  // Reports every piece that moves; the idle check ends the exchange once nothing does.
  std::shared_ptr<common::signal::ActivityTimer> timer;
  // Set once an error reply went back: the exchange is over, whatever the request still sends.
  bool answered_with_error = false;
  // Set once the exchange has ended some other way: nothing more goes to the client.
  bool over = false;
};

common::task::Job SendRequest(std::shared_ptr<PlainRelay> r) {
  r->request->get().set(field::connection, "close");
  auto writer = std::make_shared<buf::BufferedWriter>(r->to_origin);
  (void)co_await writer->SetBuffered(false);
  if (auto w = co_await RelayMessage(*r->ex.input, *r->request, *writer, r->timer.get()); !w) {
    co_return unexpected(NewError("failed to write whole request").Base(std::move(w.error())).AtWarning());
  }
  co_return Result<void>{};
}

// A 1xx answer other than 101, which ends the message exchange, is followed by another answer.
bool IsInterim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

common::task::Job ReturnResponse(std::shared_ptr<PlainRelay> r, std::shared_ptr<Forwarded> outcome) {
  auto client = buf::NewWriter(r->ex.conn);
  MessageReader upstream(std::make_shared<buf::BufferedReader>(r->from_origin));
  std::unique_ptr<ResponseParser> response;
  Result<void> read;
  Result<void> written;
  for (;;) {
    response = NewParser<ResponseParser>();
    if (r->request->get().method() == beast_http::verb::head) response->skip(true);
    read = co_await upstream.ReadHeader(*response);
    if (!read || !IsInterim(response->get().result_int())) break;
    // An interim answer (a 100 Continue to an Expect among them) goes to the client as it came,
    // and the final answer is still to come.
    RemoveHopByHopKeepingFraming(*response);
    written = co_await RelayMessage(upstream, *response, *client, r->timer.get());
    if (!written) break;
  }
  // A failed write of an interim answer is reported below with the others.
  if (written && !read) {
    if (r->over) co_return unexpected(std::move(read.error()));
    NewError("failed to read response from ", r->host)
        .Base(std::move(read.error()))
        .AtWarning()
        .WriteToLog(common::session::ExportIDToError(r->ex.ctx));
    written = co_await WriteClosingResponse(*client, beast_http::status::service_unavailable,
                                            field::connection, field::proxy_connection);
    // A client still sending its body must not hold the connection open: ending the idle check
    // now ends the exchange, and the connection is closed.
    r->answered_with_error = true;
    r->timer->SetTimeout(features::policy::Duration::zero());
  } else if (written) {
    RemoveHopByHopKeepingFraming(*response);
    const bool known_length = !response->chunked() && (response->content_length() || response->is_done());
    auto& msg = response->get();
    if (known_length) {
      msg.set(field::proxy_connection, "keep-alive");
      msg.set(field::connection, "keep-alive");
      msg.set(field::keep_alive, "timeout=4");
      *outcome = Forwarded::kKeepAlive;
    } else {
      msg.keep_alive(false);
    }
    written = co_await RelayMessage(upstream, *response, *client, r->timer.get());
  }
  if (!written) {
    *outcome = Forwarded::kDone;
    co_return unexpected(NewError("failed to write response").Base(std::move(written.error())).AtWarning());
  }
  co_return Result<void>{};
}

}  // namespace

boost::asio::awaitable<Result<Forwarded>> HandlePlain(Exchange ex, std::shared_ptr<RequestParser> request,
                                                      RequestTarget target, bool allow_transparent) {
  if (!BodyLengthKnown(*request) || (!allow_transparent && target.host.empty())) {
    auto client = buf::NewWriter(ex.conn);
    auto w = co_await WriteClosingResponse(*client, beast_http::status::bad_request,
                                           field::proxy_connection, field::connection);
    if (!w) co_return unexpected(std::move(w.error()));
    co_return Forwarded::kDone;
  }

  auto& msg = request->get();
  if (!target.host.empty()) msg.set(field::host, target.host);
  RemoveHopByHopKeepingFraming(*request);
  // Left empty rather than absent, so that no writer on the way fills in a default.
  if (msg.find(field::user_agent) == msg.end()) msg.set(field::user_agent, "");
  auto ctx = common::session::ContextWithContent(ex.ctx, RequestContent(*request, target));
  msg.target(target.RequestURI());

  // One request and its answer, byte for byte: the outbound may give its connection back.
  auto origin = co_await DispatchTarget(*ex.dispatcher, std::move(ctx), ex.dest);
  if (!origin) co_return unexpected(std::move(origin.error()));
  const bool given = origin->given.has_value();
  // Declared before the idle check, so the connection given back closes after it has stopped.
  transport::internet::CloseOnExit close_origin{origin->Conn()};

  // The executor is fetched on its own: temporaries beside a co_await are not safe with our compiler.
  auto executor = co_await boost::asio::this_coro::executor;
  // Both directions run under the connection's idle check, as a tunnel does; no one-way limit
  // applies, since an origin may take its time to answer a request sent whole.
  proxy::Relay idle(NewError, origin->Timeouts(ex.policy.Timeouts), executor, ex.ctx);
  std::string host(msg[field::host]);
  const transport::Link& link = origin->link;
  auto relay = std::make_shared<PlainRelay>(PlainRelay{.ex = std::move(ex),
                                                       .request = std::move(request),
                                                       .to_origin = origin->Writer(),
                                                       .from_origin = origin->ReplyReader(),
                                                       .host = std::move(host),
                                                       .timer = idle.Timer()});
  auto outcome = std::make_shared<Forwarded>(Forwarded::kDone);
  auto done = co_await idle.Run(SendRequest(relay), ReturnResponse(relay, outcome));
  if (!done) {
    relay->over = true;
    // Interrupted before anything closes them, so that the outbound sees a failure, not an end.
    if (!given) {
      (void)common::Interrupt(*link.reader);
      (void)common::Interrupt(*link.writer);
    }
    if (relay->answered_with_error) co_return Forwarded::kDone;
    co_return unexpected(std::move(done.error()));
  }
  if (!given) {
    (void)common::Close(*link.writer);
  } else if (auto* marking = dynamic_cast<buf::EndMarkingWriter*>(relay->to_origin.get())) {
    // A protocol given back ends its request in band, where closing the link would have ended it.
    (void)co_await marking->WriteEnd();
  }
  co_return *outcome;
}

}  // namespace zerran::proxy::http
