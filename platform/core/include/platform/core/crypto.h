// Hashes, message authentication and encodings (OpenSSL underneath).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view data);                            // RFC 3174
Sha1Digest hmacSha1(std::string_view key, std::string_view data);  // RFC 2104

// Base64 with the standard alphabet and '=' padding, no line breaks.
std::string base64Encode(std::string_view bytes);
std::string base64Encode(const Sha1Digest& digest);
// Absent on any character outside the alphabet or bad padding.
std::optional<std::string> base64Decode(std::string_view text);

// Lower-case hexadecimal.
std::string hexEncode(std::string_view bytes);
std::string hexEncode(const Sha1Digest& digest);

// Compares two texts in time that depends only on their lengths, for checking
// signatures and passwords.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Bytes from the system's cryptographic random source.
std::string randomBytes(std::size_t count);

}  // namespace platform
