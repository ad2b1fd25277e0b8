/*
 * Wraps OpenSSL's SHA-1, HMAC and random source, and adds hand-written base64 and hexadecimal text
 * forms. The digest overloads view the digest as bytes through asText and share the string
 * encoders. Failures show in three ways: an assert for the hash calls, an absent value for
 * malformed base64, and an exception when no random bytes can be had.
 */
#include "platform/core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cassert>
#include <stdexcept>

namespace platform {

Sha1Digest sha1(std::string_view data) {
  Sha1Digest digest{};
  unsigned int length = 0;
  const int ok = EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
  assert(ok == 1 && length == digest.size());
  (void)ok;
  return digest;
}

Sha1Digest hmacSha1(std::string_view key, std::string_view data) {
  Sha1Digest digest{};
  unsigned int length = 0;
  // An empty key is legal in HMAC; OpenSSL wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  const void* keyData = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  const unsigned char* result = HMAC(EVP_sha1(), keyData, static_cast<int>(key.size()),
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), digest.data(), &length);
  assert(result != nullptr && length == digest.size());
  (void)result;
  return digest;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The view points into digest and must not outlive it; the encoders below use it up within one
// expression.
std::string_view asText(const Sha1Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes makes four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, giving
    // 19, 22, 5 and 46, so "TWFu".
    const unsigned v = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // A single byte fills two characters, the second padded with four zero bits: "M" gives 19 and
    // 16, so "TQ==".
    const unsigned v = byteAt(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = byteAt(i) << 16 | byteAt(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64Encode(const Sha1Digest& digest) {
  return base64Encode(asText(digest));
}

// Takes only whole groups of four, so unpadded text, blanks and line breaks are refused. Empty
// text decodes to an empty string, which differs from absent.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // "=" is padding only in the last two places of the last group; anywhere else it reaches
      // alphabetIndex, gets -1 and is refused.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after '='
      values[k] = alphabetIndex(c);
      if (values[k] < 0) return std::nullopt;
    }
    const unsigned v = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
    // Each padding character drops one output byte: "TWE=" gives "Ma", "TQ==" gives "M".
    out += static_cast<char>(v >> 16);
    if (padding < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed; without the cast a byte such as 0xFF could shift as a negative number
    // and index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::string hexEncode(const Sha1Digest& digest) {
  return hexEncode(asText(digest));
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal sizes. Its time does not depend on where the contents differ,
  // whereas a difference in length returns at once.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // Without a working random source no session id or salt is safe to hand out.
    throw std::runtime_error("the system's random source failed");
  }
  return out;
}

}  // namespace platform
