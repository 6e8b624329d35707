// The envelope against an independent implementation (the openssl command-line tool) and on the
// edges of its padding.
#include "orbalin/pkg/utils/envelope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orbalin/pkg/utils/base64.h"
#include "orbalin/pkg/utils/log.h"
#include "support/engine.h"

namespace orbalin::pkg::utils {
namespace {

using ::zerran::testing::RunCommand;

// The same key that ServiceKey below parses from its hex digits.
constexpr AesKey kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                         0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// A fixed IV makes the enciphered bytes repeatable, so they can be compared with the tool's byte
// for byte.
constexpr AesIV kIV = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The explicit size matters: the IV begins with a zero byte, at which a C string would end.
std::string Bytes(const auto& array) { return std::string(reinterpret_cast<const char*>(array.data()), array.size()); }

// A folder of its own for the files handed to openssl, removed with the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "envelope-XXXXXX").string();
    // mkdtemp overwrites the X's in place with the name it chose, so it needs the string's own
    // writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const auto file = (path_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the path reaches another process.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// openssl enc with AES-128-CFB (128-bit feedback) and no padding of its own.
std::string OpenSSLCfb(const ScratchFolder& dir, const std::string& input, bool decrypt) {
  const auto file = dir.Write("in.bin", input);
  // The tool takes key and IV as hex. With -nopad it adds and strips nothing, so callers pad
  // beforehand and see the padding after deciphering.
  std::vector<std::string> argv = {"openssl", "enc", "-aes-128-cfb", "-K", ToHex(Bytes(kKey)), "-iv", ToHex(Bytes(kIV)),
                                   "-nopad", "-in", file};
  if (decrypt) argv.push_back("-d");
  auto r = RunCommand(argv);
  // A fatal assertion is not allowed in a function that returns a value, so a failed run is
  // reported and its output still returned.
  EXPECT_EQ(r.status, 0);
  return r.out;
}

TEST(Envelope, PaddingAlwaysAddsOneToSixteenBytes) {
  struct Case {
    std::size_t length;
    std::size_t added;
  };
  // The padding is 16 minus the length modulo 16: 17 bytes leave 1 over and get 15. Lengths of 0,
  // 16 and 32 leave nothing over and get a whole block, so there is always a last byte to read the
  // count from.
  for (const auto& c : {Case{0, 16}, Case{1, 15}, Case{15, 1}, Case{16, 16}, Case{17, 15}, Case{32, 16}}) {
    SCOPED_TRACE(c.length);
    const auto padded = Pkcs7Pad(std::string(c.length, 'a'));
    ASSERT_EQ(padded.size(), c.length + c.added);
    EXPECT_EQ(padded.substr(c.length), std::string(c.added, static_cast<char>(c.added)));
  }
}

TEST(Envelope, AgreesWithTheOpenSSLTool) {
  ScratchFolder dir;
  // Covers nothing at all, a part block, exactly one block and text with multi-byte characters.
  for (const std::string& payload : {std::string(), std::string("{\"up\":1}"), std::string(16, 'x'),
                                    std::string(R"({"username":"张三","password":"p","cpuId":"m"})")}) {
    SCOPED_TRACE(payload);
    auto sealed = EncryptByAesWithIV(kKey, kIV, payload);
    ASSERT_TRUE(sealed);
    auto raw = DecodeBase64(*sealed);
    ASSERT_TRUE(raw);
    // The envelope is base64 over the 16 bytes of IV followed by the enciphered, padded payload.
    EXPECT_EQ(raw->substr(0, 16), Bytes(kIV));
    EXPECT_EQ(raw->substr(16), OpenSSLCfb(dir, Pkcs7Pad(payload), false));

    // And the other way: what the tool enciphers, the envelope opens.
    const auto theirs = EncodeBase64(Bytes(kIV) + OpenSSLCfb(dir, Pkcs7Pad(payload), false));
    auto opened = OpenEnvelope(kKey, theirs);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(*opened, payload);
    EXPECT_EQ(OpenSSLCfb(dir, raw->substr(16), true), Pkcs7Pad(payload));
  }
}

TEST(Envelope, EachEnvelopeHasAFreshIV) {
  auto a = EncryptByAes(kKey, "same payload");
  auto b = EncryptByAes(kKey, "same payload");
  ASSERT_TRUE(a && b);
  // Equal payloads must not give equal envelopes. Both still open, because each carries its own IV
  // in front.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(DecryptByAes(kKey, *a), "same payload");
  EXPECT_EQ(DecryptByAes(kKey, *b), "same payload");
}

TEST(Envelope, RepliesWithoutAPlaintext) {
  ScratchFolder dir;
  // Enciphered by the tool without any padding, so the last byte is whatever the case needs.
  auto unpadded = [&](const std::string& plain) { return EncodeBase64(Bytes(kIV) + OpenSSLCfb(dir, plain, false)); };
  struct Case {
    std::string name;
    std::string text;
    std::string plain;  // what DecryptByAes gives
    std::string error;  // what OpenEnvelope says; empty when it opens
  };
  // The last deciphered byte says how many to drop. "ab" and 9 is three bytes asked to lose nine,
  // an error; "ab" and 3 loses all three and opens as empty; "abc", 7, 2 loses two, and the 7 goes
  // unexamined.
  const Case cases[] = {
      {"not base64", "%%%", "", "illegal base64 data at input byte 0"},
      {"shorter than an IV", EncodeBase64("0123456789"), "", "enciphered payload shorter than its IV"},
      {"only an IV", EncodeBase64(std::string(16, 'v')), "", ""},
      {"last byte larger than the length", unpadded("ab\x09"), "", "padding longer than the payload"},
      {"last byte equal to the length", unpadded("ab\x03"), "", ""},
      // The other padding bytes are not examined, and 0 drops nothing.
      {"padding bytes not examined", unpadded("abc\x07\x02"), "abc", ""},
      {"last byte zero", unpadded(std::string("ab\0", 3)), std::string("ab\0", 3), ""},
  };
  std::vector<std::string> logged;
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // DecryptByAes gives an empty string for a failure and for an empty payload alike;
    // OpenEnvelope below tells the two apart.
    EXPECT_EQ(DecryptByAes(kKey, c.text), c.plain);
    auto opened = OpenEnvelope(kKey, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().text;
      EXPECT_EQ(*opened, c.plain);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().text, c.error);
    }
  }
  // The sink refers to the local vector, so it is taken out before the test ends.
  SetLogSink({});
  // Both functions ran on every case, yet only the bad base64 leaves a line, and just one.
  EXPECT_EQ(logged, std::vector<std::string>{"Decode Error:illegal base64 data at input byte 0"});
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string text;
    std::string bytes;
    std::string error;
  };
  // Line breaks are skipped before the length is judged: "YWJj\r\nZA==" has ten characters but
  // decodes as eight. A space is not skipped and is reported at its offset, 2 in "YW J". The
  // URL-safe alphabet is refused.
  const Case cases[] = {
      {"", "", ""},
      {"YQ==", "a", ""},
      {"YWI=", "ab", ""},
      {"YWJj", "abc", ""},
      {"+/8=", "\xfb\xff", ""},
      {"YWJj\r\nZA==", "abcd", ""},
      {"YQ", "", "illegal base64 data: length 2 is not a multiple of 4"},
      {"Y===", "", "illegal base64 data: misplaced padding"},
      {"YQ==YWJj", "", "illegal base64 data: misplaced padding"},
      {"-_8=", "", "illegal base64 data at input byte 0"},
      {"YW J", "", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeBase64(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.bytes);
      // The round trip compares bytes, not text, since encoding again does not bring back a line
      // break.
      EXPECT_EQ(DecodeBase64(EncodeBase64(c.bytes)), c.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

TEST(ServiceKey, ThirtyTwoHexDigits) {
  auto key = ParseAesKey("2b0u967049fmv4t8qrw2619854NE1N2Z");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, kKey);
  // Nothing, 31 digits, 34 digits, and 32 characters of which the last is no hex digit.
  for (std::string_view bad : {"", "2b7e151628aed2a6abf7158809cf4f3", "2b7e151628aed2a6abf7158809cf4f3c00",
                                "2b7e151628aed2a6abf7158809cf4f3g"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseAesKey(bad));
  }
}

}  // namespace
}  // namespace orbalin::pkg::utils
