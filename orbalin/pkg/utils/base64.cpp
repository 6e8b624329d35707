/*
 * Converts between bytes and base64 text with OpenSSL's block functions. Decoding first drops line
 * breaks and checks the letters, the length and the padding, then lets OpenSSL decode and cuts the
 * filler bytes. Decode wraps this for callers that want plain text and no error value.
 */
#include "orbalin/pkg/utils/base64.h"

#include <openssl/evp.h>

#include "orbalin/pkg/utils/log.h"

namespace orbalin::pkg::utils {
namespace {

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  // Four letters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends: 5 bytes need 8 + 1, and the resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  // OpenSSL's block decoder is lenient about padding and spaces; the alphabet and the padding are
  // checked here first so that what it gets is exactly well-formed groups.
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (!IsBase64Letter(c) && c != '=') return Fail("illegal base64 data at input byte " + std::to_string(i));
    clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return Fail("illegal base64 data: length " + std::to_string(clean.size()) + " is not a multiple of 4");
  std::size_t padding = 0;
  while (padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
  // With no '=' at all, find gives npos, which is never below the size, so unpadded text passes.
  if (padding > 2 || clean.find('=') < clean.size() - padding) return Fail("illegal base64 data: misplaced padding");
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return Fail("illegal base64 data");
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" yields 3, of which 3 - 2 = 1 is real.
  out.resize(out.size() - padding);
  return out;
}

std::string Decode(std::string_view text) {
  auto decoded = DecodeBase64(text);
  if (!decoded) {
    Log("Decode Error:" + decoded.error().text);
    return {};
  }
  return std::move(*decoded);
}

}  // namespace orbalin::pkg::utils
