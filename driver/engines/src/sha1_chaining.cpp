#include "sha1_chaining.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

// Starting SHA-1 from a saved chaining value needs the low-level SHA1_* API and
// its context layout, deprecated in OpenSSL 3 but the only way to do it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace hx::engines::detail {

namespace {

void StoreWord(std::uint8_t* out, SHA_LONG word) {
  out[0] = static_cast<std::uint8_t>(word >> 24);
  out[1] = static_cast<std::uint8_t>(word >> 16);
  out[2] = static_cast<std::uint8_t>(word >> 8);
  out[3] = static_cast<std::uint8_t>(word);
}

SHA_LONG LoadWord(const std::uint8_t* in) {
  return (static_cast<SHA_LONG>(in[0]) << 24) | (static_cast<SHA_LONG>(in[1]) << 16) |
         (static_cast<SHA_LONG>(in[2]) << 8) | static_cast<SHA_LONG>(in[3]);
}

// A context that has already compressed one 64-byte block with the given result.
SHA_CTX ResumeAfterOneBlock(const Sha1Chaining& chaining) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  ctx.h0 = LoadWord(&chaining[0]);
  ctx.h1 = LoadWord(&chaining[4]);
  ctx.h2 = LoadWord(&chaining[8]);
  ctx.h3 = LoadWord(&chaining[12]);
  ctx.h4 = LoadWord(&chaining[16]);
  ctx.Nl = kSha1BlockSize * 8;  // the length counter is in bits
  ctx.Nh = 0;
  ctx.num = 0;
  return ctx;
}

}  // namespace

Sha1Chaining Sha1ChainingAfterBlock(std::span<const std::uint8_t, kSha1BlockSize> block) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Transform(&ctx, block.data());
  Sha1Chaining out{};
  StoreWord(&out[0], ctx.h0);
  StoreWord(&out[4], ctx.h1);
  StoreWord(&out[8], ctx.h2);
  StoreWord(&out[12], ctx.h3);
  StoreWord(&out[16], ctx.h4);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

std::array<std::uint8_t, 20> HmacSha1FromChaining(const Sha1Chaining& inner, const Sha1Chaining& outer, ByteView data) {
  std::array<std::uint8_t, SHA_DIGEST_LENGTH> innerDigest{};
  SHA_CTX ctx = ResumeAfterOneBlock(inner);
  SHA1_Update(&ctx, data.data(), data.size());
  SHA1_Final(innerDigest.data(), &ctx);

  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
  ctx = ResumeAfterOneBlock(outer);
  SHA1_Update(&ctx, innerDigest.data(), innerDigest.size());
  SHA1_Final(digest.data(), &ctx);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return digest;
}

}  // namespace hx::engines::detail

#pragma GCC diagnostic pop
