#pragma once
// Comparing built Protocol Buffers records with expectations written in text form.
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "zerran-core/common/serial/typed_message.h"

namespace zerran::testing {

// Whether `got` is a message of type `type` equal to `text` read as that type.
inline ::testing::AssertionResult EqualsText(const google::protobuf::Message& got, std::string_view type,
                                             const std::string& text) {
  if (got.GetDescriptor()->full_name() != type) {
    return ::testing::AssertionFailure() << "type " << got.GetDescriptor()->full_name() << ", want " << type;
  }
  std::unique_ptr<google::protobuf::Message> want(got.New());
  if (!google::protobuf::TextFormat::ParseFromString(text, want.get())) {
    return ::testing::AssertionFailure() << "bad expectation: " << text;
  }
  if (!google::protobuf::util::MessageDifferencer::Equals(got, *want)) {
    return ::testing::AssertionFailure() << "got {" << got.ShortDebugString() << "}, want {"
                                         << want->ShortDebugString() << "}";
  }
  return ::testing::AssertionSuccess();
}

// The record inside a TypedMessage; a failure to find its type fails the test.
inline std::unique_ptr<google::protobuf::Message> Unpack(const common::serial::TypedMessage& typed) {
  auto m = common::serial::GetInstance(typed);
  EXPECT_TRUE(m) << (m ? "" : m.error().Text());
  return m ? std::move(*m) : nullptr;
}

}  // namespace zerran::testing
