// The DES path for an OpenSSL without the legacy provider gives what EVP's
// DES-CBC gives.
#include "des_fallback.hpp"

#include <gtest/gtest.h>

#include <array>

#include "openssl_test_support.hpp"

namespace hx::engines {
namespace {

using namespace hx::engines::testing;

// Encrypts random data with DesCbcFallback, compares it with the EVP result, then decrypts it back
// to the plaintext, for lengths from empty to 182 blocks.
TEST(DesFallback, MatchesEvpDesCbcBothWays) {
  for (std::size_t length : {0u, 8u, 64u, 1456u}) {
    SCOPED_TRACE(::testing::Message() << length << " bytes");
    std::array<std::uint8_t, 8> key{};
    std::array<std::uint8_t, 8> iv{};
    const Bytes keyIv = RandomBytes(16);
    std::copy_n(keyIv.begin(), 8, key.begin());
    std::copy_n(keyIv.begin() + 8, 8, iv.begin());
    const Bytes plain = RandomBytes(length);

    Bytes cipher(length);
    ASSERT_TRUE(detail::DesCbcFallback(true, key, iv, plain, cipher));
    EXPECT_EQ(cipher, CbcReference("DES-CBC", true, key, iv, plain));
    Bytes back(length);
    ASSERT_TRUE(detail::DesCbcFallback(false, key, iv, cipher, back));
    EXPECT_EQ(back, plain);
  }
  // Twelve bytes are not whole 8-byte blocks, so the call must fail rather than pad or truncate.
  // The zero key doubles as the IV because only the length matters here.
  std::array<std::uint8_t, 8> key{};
  Bytes odd(12), out(12);
  EXPECT_FALSE(detail::DesCbcFallback(true, key, key, odd, out));
}

}  // namespace
}  // namespace hx::engines
