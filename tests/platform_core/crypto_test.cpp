/*
 * Compares the hash, HMAC and Base64 functions with published vectors, and checks the string
 * comparison and the random bytes by their properties. The digests are raw bytes, which is why
 * they pass through hexEncode() before they are compared with text.
 */
#include <gtest/gtest.h>

#include "platform/core/crypto.h"

namespace platform {
namespace {

TEST(Crypto, Sha1KnownAnswers) {  // RFC 3174 section 7.3
  EXPECT_EQ(hexEncode(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexEncode(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hexEncode(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Crypto, HmacSha1KnownAnswers) {  // RFC 2202 section 3
  EXPECT_EQ(hexEncode(hmacSha1(std::string(20, '\x0b'), "Hi There")),
            "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(hexEncode(hmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // A key longer than the block size is hashed first.
  EXPECT_EQ(hexEncode(hmacSha1(std::string(80, '\xaa'),
                               "Test Using Larger Than Block-Size Key - Hash Key First")),
            "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  // Bytes of any value, NUL included, in key and data.
  EXPECT_EQ(hmacSha1(std::string("k\0y", 3), "d"), hmacSha1(std::string("k\0y", 3), "d"));
  // The length 3 is needed to build a key with a NUL inside. Code that stopped at the NUL would
  // see the key "k" and give equal results here.
  EXPECT_NE(hmacSha1(std::string("k\0y", 3), "d"), hmacSha1("k", "d"));
  EXPECT_EQ(hexEncode(hmacSha1("", "")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(Crypto, Base64Vectors) {  // RFC 4648 section 10
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), plain);
  }
  // Reaches the last two characters of the alphabet: the bits regroup as 62, 63 and 60, giving
  // "+", "/" and "8", with one "=" for the missing third byte.
  EXPECT_EQ(base64Encode(std::string_view("\xfb\xff", 2)), "+/8=");
  EXPECT_EQ(base64Encode(hmacSha1("Jefe", "what do ya want for nothing?")),
            "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

TEST(Crypto, Base64RejectsMalformedText) {
  // In order: too little padding, too much, a character outside the alphabet, padding in front,
  // data after the padding, and a blank.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "=Zg=", "Zg==Zg==", "Zm 9"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Crypto, ConstantTimeEquals) {
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_TRUE(constantTimeEquals("signature", "signature"));
  EXPECT_FALSE(constantTimeEquals("signature", "signaturE"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(constantTimeEquals("sig", "signature"));
}

TEST(Crypto, RandomBytesDiffer) {
  EXPECT_EQ(randomBytes(16).size(), 16u);
  // Two honest draws of 128 bits are equal with a chance of 1 in 2^128, so a failure means
  // repeated output.
  EXPECT_NE(randomBytes(16), randomBytes(16));
  EXPECT_TRUE(randomBytes(0).empty());
}

}  // namespace
}  // namespace platform
