/*
 * Checks the session values carried by a Context. Each setter under test returns a new context
 * with one more frame on top of the old one, and a getter gives the nearest frame of its own kind
 * or an empty value. The frames hold shared pointers to records, so a change inside a record shows
 * in older contexts too, while a new frame does not. The last tests follow an error to its
 * originator and a session ID into the log.
 */
#include "zerran-core/common/session/context.h"

#include <gtest/gtest.h>

#include <set>

#include "support/capture_log.h"

namespace zerran::common::session {
namespace {

TEST(SessionContext, GettersOnMissingFrames) {
  const Context ctx;
  EXPECT_EQ(IDFromContext(ctx), 0u);
  // 0 means that no session is known, which is why NewID must not return it.
  EXPECT_EQ(ExportIDToError(ctx), 0u);
  EXPECT_EQ(InboundFromContext(ctx), nullptr);
  EXPECT_EQ(OutboundFromContext(ctx), nullptr);
  EXPECT_EQ(ContentFromContext(ctx), nullptr);
  EXPECT_FALSE(MuxPreferedFromContext(ctx));
  EXPECT_EQ(SockoptFromContext(ctx), nullptr);
  EXPECT_EQ(GetForcedOutboundTagFromContext(ctx), "");
  EXPECT_EQ(GetTransportLayerProxyTagFromContext(ctx), "");
  SubmitOutboundErrorToOriginator(ctx, Error({}, "nobody listens"));  // must be a no-op

  // A frame under another key is not mistaken for the one asked for.
  const Context other = ContextWithSockopt(ContextWithMuxPrefered(ctx, true), std::make_shared<Sockopt>());
  EXPECT_EQ(IDFromContext(other), 0u);
  EXPECT_EQ(InboundFromContext(other), nullptr);
  EXPECT_EQ(ContentFromContext(other), nullptr);
}

TEST(SessionContext, SettersAddFramesAndTheNearestWins) {
  const Context base = ContextWithID(Context(), 7);
  auto inbound = std::make_shared<Inbound>();
  inbound->tag = "socks-in";
  auto outbound = std::make_shared<Outbound>();
  outbound->target = net::TCPDestination(net::DomainAddress("example.com"), 443);
  auto sockopt = std::make_shared<Sockopt>(Sockopt{255});

  // The new ID 9 lies above the 7 in base, and the other frames lie above both. A lookup has to
  // pass frames of other kinds and stop at the first that fits, so it finds 9.
  const Context ctx = ContextWithSockopt(
      ContextWithMuxPrefered(ContextWithOutbound(ContextWithInbound(ContextWithID(base, 9), inbound), outbound), true),
      sockopt);

  EXPECT_EQ(IDFromContext(base), 7u);  // the older context is unchanged
  EXPECT_EQ(IDFromContext(ctx), 9u);
  EXPECT_EQ(ExportIDToError(ctx), 9u);
  EXPECT_EQ(InboundFromContext(ctx), inbound);
  EXPECT_EQ(OutboundFromContext(ctx), outbound);
  EXPECT_TRUE(MuxPreferedFromContext(ctx));
  // The nearer false hides the true below it: the lookup stops at the nearest frame and does not
  // search on for a true one.
  EXPECT_FALSE(MuxPreferedFromContext(ContextWithMuxPrefered(ctx, false)));
  EXPECT_EQ(SockoptFromContext(ctx)->mark, 255u);

  // Records are shared: extending one in place is seen through every context holding it.
  InboundFromContext(ctx)->user = std::make_shared<protocol::MemoryUser>(protocol::MemoryUser{nullptr, "u@x", 1});
  EXPECT_EQ(inbound->user->email, "u@x");
}

TEST(SessionContext, TagsAttachContentWhenMissing) {
  const Context empty;
  // With no Content to write to, the setter creates one and puts it in the context it returns. The
  // context passed in stays without, so a caller that drops the return value loses the tag.
  const Context ctx = SetForcedOutboundTagToContext(empty, "direct");
  EXPECT_EQ(GetForcedOutboundTagFromContext(ctx), "direct");
  EXPECT_EQ(GetTransportLayerProxyTagFromContext(ctx), "");
  EXPECT_EQ(ContentFromContext(empty), nullptr);
  ASSERT_NE(ContentFromContext(ctx), nullptr);
  EXPECT_EQ(ContentFromContext(ctx)->Attribute("forcedOutboundTag"), "direct");

  // With a Content present the same record gets the attribute, keeping what it had.
  auto content = std::make_shared<Content>();
  content->protocol = "tls";
  content->SetAttribute("k", "v");
  const Context with = ContextWithContent(Context(), content);
  const Context tagged = SetTransportLayerProxyTagToContext(with, "proxy");
  EXPECT_EQ(ContentFromContext(tagged), content);
  EXPECT_EQ(content->Attribute("transportLayerOutgoingTag"), "proxy");
  EXPECT_EQ(content->Attribute("k"), "v");
  // The tag is found through the older context as well, unlike in the empty case above, because
  // the setter wrote into the record both contexts share.
  EXPECT_EQ(GetTransportLayerProxyTagFromContext(with), "proxy");
}

TEST(Content, AttributesAppearOnFirstSet) {
  Content c;
  EXPECT_FALSE(c.attributes.has_value());
  // Reading a missing attribute gives an empty string and leaves the map uncreated; only a set
  // creates it.
  EXPECT_EQ(c.Attribute("x"), "");
  c.SetAttribute("x", "1");
  c.SetAttribute("x", "2");
  ASSERT_TRUE(c.attributes.has_value());
  EXPECT_EQ(c.attributes->size(), 1u);
  EXPECT_EQ(c.Attribute("x"), "2");
  EXPECT_EQ(c.Attribute("y"), "");
}

TEST(SessionContext, ErrorFeedbackReachesTheOriginator) {
  struct Recorder final : TrackedRequestErrorFeedback {
    std::vector<std::string> errors;
    void SubmitError(const Error& err) override { errors.push_back(err.Text()); }
  };
  auto recorder = std::make_shared<Recorder>();
  // The ID frame lies on top, so the feedback object must be found beneath it.
  const Context ctx = ContextWithID(ContextWithTrackedRequestErrorFeedback(Context(), recorder), 3);
  SubmitOutboundErrorToOriginator(ctx, Error("proxy/freedom", "dial failed"));
  // The check follows the call directly, so the error has to be delivered before
  // SubmitOutboundErrorToOriginator returns.
  EXPECT_EQ(recorder->errors, std::vector<std::string>{"proxy/freedom: dial failed"});
}

TEST(SessionContext, ExportedIDPrefixesLogLines) {
  // The capture has to exist before the first line is written.
  zerran::testing::CaptureLog log;
  Error("app/dispatcher", "taking detour").AtWarning().WriteToLog(ExportIDToError(ContextWithID(Context(), 12)));
  // The exported ID is 0 here, and the logger then leaves out the bracketed number instead of
  // printing [0]. Without AtWarning the line goes out at Info.
  Error("app/dispatcher", "no session").WriteToLog(ExportIDToError(Context()));
  EXPECT_TRUE(log.Contains("[Warning] [12] app/dispatcher: taking detour"));
  EXPECT_TRUE(log.Contains("[Info] app/dispatcher: no session"));
}

TEST(NewID, NeverZeroAndVaries) {
  std::set<ID> seen;
  for (int i = 0; i < 64; ++i) {
    const ID id = NewID();
    EXPECT_NE(id, 0u);
    seen.insert(id);
  }
  // More than 60 distinct values out of 64 leaves room for three repeats.
  EXPECT_GT(seen.size(), 60u);  // a 32-bit source repeats within 64 draws almost never
}

}  // namespace
}  // namespace zerran::common::session
