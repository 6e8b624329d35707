/*
 * Converts stream settings, given as a message or as text, to the in-memory form, with the text
 * version parsing first and then calling the other.
 */
#pragma once
// Stream settings for dial and listen tests, written as Protocol Buffers text.
#include <string>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::testing {

using transport::internet::MemoryStreamConfigPtr;

// A failed conversion is recorded as a test failure and gives null. The empty context means that
// no global transport section takes part.
inline MemoryStreamConfigPtr Settings(const core::transport::internet::StreamConfig& s) {
  auto memory = transport::internet::ToMemoryStreamConfig({}, &s);
  EXPECT_TRUE(memory) << (memory ? "" : memory.error().Text());
  return memory ? *memory : nullptr;
}

inline MemoryStreamConfigPtr Settings(const std::string& text) {
  core::transport::internet::StreamConfig s;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &s)) << text;
  return Settings(s);
}

}  // namespace zerran::testing
