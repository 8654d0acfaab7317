// Generating RSA key pairs, and reading and writing them as PKCS #8 PEM.
#include "rsa_key_pair.hpp"

#include <openssl/pem.h>

#include <cstring>

namespace hx::capi::detail {

using offload_binding::OffloadRsaNumbers;
using platform::BioPtr;
using platform::PkeyPtr;

std::unique_ptr<const RsaKeyPair> RsaKeyPair::FromPkey(PkeyPtr pkey) {
  if (!pkey) return nullptr;
  auto numbers = OffloadRsaNumbers::FromKey(pkey.get());
  if (!numbers || numbers->key().privateExponent.empty()) return nullptr;
  return std::unique_ptr<const RsaKeyPair>(new RsaKeyPair(std::move(pkey), std::move(*numbers)));
}

std::unique_ptr<const RsaKeyPair> RsaKeyPair::Generate(std::uint32_t bits) {
  return FromPkey(PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits))));
}

std::unique_ptr<const RsaKeyPair> RsaKeyPair::FromPem(std::span<const std::uint8_t> pem) {
  const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  // No pass phrase: OpenSSL would otherwise ask for one on the terminal.
  const auto noPassPhrase = [](char*, int, int, void*) { return 0; };
  PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr));
  if (!pkey || EVP_PKEY_is_a(pkey.get(), "RSA") != 1) return nullptr;
  return FromPkey(std::move(pkey));
}

SecretBytes RsaKeyPair::ToPem() const {
  // Secure heap memory when OpenSSL has one set up, plain memory otherwise; the
  // buffer is wiped when the BIO goes either way.
  const BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return SecretBytes();
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0 || data == nullptr) return SecretBytes();
  SecretBytes pem(static_cast<std::size_t>(length));
  std::memcpy(pem.data(), data, pem.size());
  return pem;
}

}  // namespace hx::capi::detail
