#include "zerran-core/common/protocol/server_spec.h"

#include <set>

#include <gtest/gtest.h>

#include "zerran-core/common/net/records.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/proxy/vmess/account.pb.h"

namespace zerran::common::protocol {
namespace {

// Accounts that are equal when their names are.
class NamedAccount final : public Account {
 public:
  explicit NamedAccount(std::string name) : name(std::move(name)) {}
  bool Equals(const Account& other) const override {
    const auto* o = dynamic_cast<const NamedAccount*>(&other);
    return o != nullptr && o->name == name;
  }
  std::string name;
};

MemoryUser UserNamed(const std::string& name, const std::string& email = "") {
  return MemoryUser{std::make_shared<NamedAccount>(name), email, 0};
}

std::shared_ptr<ServerSpec> Server(net::Port port, std::unique_ptr<ValidationStrategy> valid = AlwaysValid()) {
  return std::make_shared<ServerSpec>(net::TCPDestination(net::LocalHostIP, port), std::move(valid));
}

std::unique_ptr<ValidationStrategy> Expired() {
  return BeforeTime(std::chrono::system_clock::now() - std::chrono::seconds(1));
}

std::vector<net::Port> PickPorts(RoundRobinServerPicker& picker, int n) {
  std::vector<net::Port> out;
  for (int i = 0; i < n; ++i) {
    auto s = picker.PickServer();
    out.push_back(s ? s->Destination().port : 0);
  }
  return out;
}

TEST(RoundRobinServerPicker, CyclesInListOrder) {
  auto list = std::make_shared<ServerList>();
  for (net::Port p : {1, 2, 3}) list->AddServer(Server(p));
  RoundRobinServerPicker picker(list);
  EXPECT_EQ(PickPorts(picker, 7), (std::vector<net::Port>{1, 2, 3, 1, 2, 3, 1}));
}

TEST(RoundRobinServerPicker, OneServerKeepsTheIndexAtZero) {
  auto list = std::make_shared<ServerList>();
  list->AddServer(Server(1));
  RoundRobinServerPicker picker(list);
  EXPECT_EQ(PickPorts(picker, 3), (std::vector<net::Port>{1, 1, 1}));
  // Had the index moved past the only server, the next pick would be the new one.
  list->AddServer(Server(2));
  EXPECT_EQ(PickPorts(picker, 3), (std::vector<net::Port>{1, 2, 1}));
}

TEST(RoundRobinServerPicker, EmptyAndExpired) {
  auto list = std::make_shared<ServerList>();
  RoundRobinServerPicker picker(list);
  EXPECT_EQ(picker.PickServer(), nullptr);

  list->AddServer(Server(1));
  list->AddServer(Server(2, Expired()));
  list->AddServer(Server(3));
  // The expired server is dropped when met; its slot is taken by the last one.
  EXPECT_EQ(PickPorts(picker, 4), (std::vector<net::Port>{1, 3, 1, 3}));
  EXPECT_EQ(list->Size(), 2u);
}

TEST(ServerList, GetServerDropsInvalidEntriesWhenMet) {
  ServerList list;
  auto invalidated = Server(2, BeforeTime(std::chrono::system_clock::now() + std::chrono::hours(1)));
  list.AddServer(Server(1));
  list.AddServer(invalidated);
  list.AddServer(Server(3, Expired()));
  list.AddServer(Server(4));
  invalidated->Invalidate();

  // Slot 1: the invalidated server goes, server 4 moves in and is valid.
  EXPECT_EQ(list.GetServer(1)->Destination().port, 4);
  EXPECT_EQ(list.Size(), 3u);
  // Slot 2: the expired server goes; nothing is left behind it.
  EXPECT_EQ(list.GetServer(2), nullptr);
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.GetServer(5), nullptr);
  EXPECT_EQ(list.GetServer(0)->Destination().port, 1);
}

TEST(ValidationStrategy, BeforeTimeAndInvalidate) {
  auto later = BeforeTime(std::chrono::system_clock::now() + std::chrono::minutes(5));
  EXPECT_TRUE(later->IsValid());
  later->Invalidate();
  EXPECT_FALSE(later->IsValid());
  EXPECT_FALSE(Expired()->IsValid());
  auto always = AlwaysValid();
  always->Invalidate();
  EXPECT_TRUE(always->IsValid());
}

TEST(ServerSpec, Users) {
  ServerSpec spec(net::TCPDestination(net::LocalHostIP, 1), AlwaysValid());
  EXPECT_FALSE(spec.PickUser().has_value());

  spec.AddUser(UserNamed("a", "first"));
  EXPECT_EQ(spec.PickUser()->email, "first");
  // Same account, other e-mail: already there.
  spec.AddUser(UserNamed("a", "second"));
  EXPECT_TRUE(spec.HasUser(UserNamed("a")));
  EXPECT_FALSE(spec.HasUser(UserNamed("b")));

  spec.AddUser(UserNamed("b", "third"));
  std::set<std::string> picked;
  for (int i = 0; i < 200; ++i) picked.insert(spec.PickUser()->email);
  EXPECT_EQ(picked, (std::set<std::string>{"first", "third"}));
}

TEST(NewServerSpecFromPB, ConvertsEveryUser) {
  ServerEndpoint endpoint;
  *endpoint.mutable_address() = net::NewIPOrDomain(net::DomainAddress("vmess.example"));
  endpoint.set_port(12458);
  for (const char* id : {"01234567-89ab-cdef-0123-456789abcdef", "11234567-89ab-cdef-0123-456789abcdef"}) {
    ::zerran::core::proxy::vmess::Account account;
    account.set_id(id);
    auto* user = endpoint.add_user();
    user->set_email(id);
    *user->mutable_account() = serial::ToTypedMessage(account);
  }
  auto spec = NewServerSpecFromPB(endpoint);
  ASSERT_TRUE(spec.has_value()) << spec.error().Text();
  EXPECT_EQ((*spec)->Destination().String(), "tcp:vmess.example:12458");
  EXPECT_TRUE((*spec)->IsValid());
  std::set<std::string> emails;
  for (int i = 0; i < 200; ++i) emails.insert((*spec)->PickUser()->email);
  EXPECT_EQ(emails.size(), 2u);

  ::zerran::core::proxy::vmess::Account broken;
  broken.set_id("nope");
  auto* user = endpoint.add_user();
  *user->mutable_account() = serial::ToTypedMessage(broken);
  auto failed = NewServerSpecFromPB(endpoint);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "proxy/vmess: failed to parse ID > common/uuid: invalid UUID: nope");
}

}  // namespace
}  // namespace zerran::common::protocol
