// The Diffie-Hellman method: OpenSSL's default method with its exponentiation
// callback replaced by an offer to the registered offload library.
#include "offload_dh_method.hpp"

#include <openssl/bn.h>
#include <openssl/dh.h>

#include "process_offload.hpp"
#include "secret_buffer.hpp"

namespace hx::provider {

namespace {

// r <- a^e mod m through the offload; false when it declined (r untouched then).
// OpenSSL calls this with a = g for a public value and a = the peer's value for a
// shared key; both are a^x mod p, only the board's request differs.
bool Offer(const DH* dh, BIGNUM* r, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m) noexcept {
  try {
    const offload_binding::ExpoOffload& offload = ProcessOffload();
    if (!offload.hasDiffieHellman()) return false;
    const int bytes = BN_num_bytes(m);
    if (bytes == 0 || BN_is_negative(a) || BN_is_negative(e) || BN_cmp(a, m) >= 0 || BN_num_bytes(e) > bytes) {
      return false;
    }
    const auto size = static_cast<std::size_t>(bytes);
    SecretBuffer modulus(size), base(size), exponent(size), answer(size);
    if (BN_bn2lebinpad(m, modulus.data(), bytes) != bytes || BN_bn2lebinpad(a, base.data(), bytes) != bytes ||
        BN_bn2lebinpad(e, exponent.data(), bytes) != bytes) {
      return false;
    }
    const bool generate = BN_cmp(a, DH_get0_g(dh)) == 0;
    const bool answered = generate ? offload.DhPublicValue(modulus.span(), base.span(), exponent.span(), answer.span())
                                   : offload.DhSharedKey(modulus.span(), exponent.span(), base.span(), answer.span());
    return answered && BN_lebin2bn(answer.data(), bytes, r) != nullptr;
  } catch (...) {
    return false;
  }
}

int ModExp(const DH* dh, BIGNUM* r, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* mont) {
  if (Offer(dh, r, a, e, m)) return 1;
  return DH_meth_get_bn_mod_exp(DH_OpenSSL())(dh, r, a, e, m, ctx, mont);
}

DH_METHOD* NewMethod() {
  DH_METHOD* method = DH_meth_dup(DH_OpenSSL());
  if (method == nullptr) return nullptr;
  if (DH_meth_set1_name(method, "Helixor offload") != 1 || DH_meth_set_bn_mod_exp(method, ModExp) != 1) {
    DH_meth_free(method);
    return nullptr;
  }
  return method;
}

}  // namespace

const DH_METHOD* BoardDhMethod() {
  static const DH_METHOD* const method = NewMethod();
  return method;
}

}  // namespace hx::provider
