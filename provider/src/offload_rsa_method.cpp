// The two RSA methods: OpenSSL's default method with one exponentiation callback
// replaced by an offer to the registered offload library.
//
// The key's numbers are read from the RSA object at each call, so nothing is tied to
// the object's lifetime; the copies are wiped when the call ends.
#include "offload_rsa_method.hpp"

#include <openssl/async.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "hx/offload_binding/offload_rsa_numbers.hpp"
#include "hx/offload_binding/pending_private_modexp.hpp"
#include "process_offload.hpp"
#include "secret_buffer.hpp"

namespace hx::provider {

namespace {

using offload_binding::ExpoOffload;
using offload_binding::OffloadRsaKey;
using offload_binding::OffloadRsaNumbers;

// result <- what `compute` makes of base through the offload: base and the answer
// as the offload takes them (little-endian, the modulus's length). False when it
// declined (result untouched then) or the numbers do not fit.
template <typename Compute>
bool Offer(const OffloadRsaKey& key, const BIGNUM* base, BIGNUM* result, const Compute& compute) noexcept {
  try {
    const std::size_t bytes = key.modulus.size();
    if (bytes == 0 || BN_is_negative(base)) return false;
    SecretBuffer in(bytes);
    SecretBuffer out(bytes);
    if (BN_bn2lebinpad(base, in.data(), static_cast<int>(bytes)) != static_cast<int>(bytes)) return false;
    return compute(in.span(), out.span()) && BN_lebin2bn(out.data(), static_cast<int>(bytes), result) != nullptr;
  } catch (...) {
    return false;
  }
}

// What identifies the provider's wait descriptor in a job's wait context.
constexpr char kWaitKey = 'h';

void CloseWaitDescriptor(ASYNC_WAIT_CTX* /*context*/, const void* /*key*/, OSSL_ASYNC_FD fd, void* /*custom*/) {
  ::close(fd);
}

// The wait descriptor of a job's wait context: an epoll set of the provider's own,
// made on the context's first wait and closed with the context. Each wait puts the
// offload call's descriptor into it and takes it out again at the end, so that the
// application sees one descriptor per wait context for the context's whole life.
// (The call's descriptor is its shared-region slot's, which the next call in that
// slot, another connection's, has too: a server that watches the descriptors of its
// connections' wait contexts, as haproxy does, takes one descriptor in two of them
// for a fault.) -1 when it cannot be made.
int JobWaitDescriptor(ASYNC_WAIT_CTX* context) {
  OSSL_ASYNC_FD fd = -1;
  void* custom = nullptr;
  if (ASYNC_WAIT_CTX_get_fd(context, &kWaitKey, &fd, &custom) == 1) return fd;
  const int made = ::epoll_create1(EPOLL_CLOEXEC);
  if (made < 0) return -1;
  if (ASYNC_WAIT_CTX_set_wait_fd(context, &kWaitKey, made, nullptr, CloseWaitDescriptor) != 1) {
    ::close(made);
    return -1;
  }
  return made;
}

// Waits for a pending call inside the current asynchronous job, paused until the
// call's descriptor is readable. Where the job cannot pause, the thread waits on the
// descriptor itself, which turns readable by the call's patience at the latest.
offload_binding::PendingPrivateModExp::State AwaitInJob(ASYNC_JOB* job, offload_binding::PendingPrivateModExp& pending,
                                                        std::span<std::uint8_t> out) {
  using State = offload_binding::PendingPrivateModExp::State;
  const int callFd = pending.descriptor();
  if (callFd < 0) return pending.Finish(out);  // over already: it went by waiting
  ASYNC_WAIT_CTX* context = ASYNC_get_wait_ctx(job);
  const int jobFd = context != nullptr ? JobWaitDescriptor(context) : -1;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = callFd;
  const bool pausing = jobFd >= 0 && ::epoll_ctl(jobFd, EPOLL_CTL_ADD, callFd, &event) == 0;
  // Paused first: an answer is not in before a few hundred microseconds, and one that
  // is makes the descriptor readable at once.
  State state = State::kPending;
  do {
    if (pausing && ASYNC_pause_job() == 1) continue;
    pollfd readable{callFd, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
  } while ((state = pending.Finish(out)) == State::kPending);
  if (pausing) ::epoll_ctl(jobFd, EPOLL_CTL_DEL, callFd, nullptr);
  return state;  // still pending only when the thread could not wait: given up
}

// in^d mod n by the key's own CRT numbers without blocking the thread, inside an
// asynchronous job; false when the offload declined or gave up.
bool ComputeInJob(ASYNC_JOB* job, const ExpoOffload& offload, const OffloadRsaKey& key,
                  std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::unique_ptr<offload_binding::PendingPrivateModExp> pending = offload.StartPrivateModExp(key, in);
  return pending && AwaitInJob(job, *pending, out) == offload_binding::PendingPrivateModExp::State::kAnswered;
}

// The private-key step of a key with its CRT numbers: r0 <- i^d mod n. The numbers
// go to the offload as they are, dP, dQ and qInv with them, so that the library
// sends them in one key request and derives nothing. Inside an OpenSSL asynchronous
// job the request goes without waiting and the job pauses until its answer is in.
int PrivateStep(BIGNUM* r0, const BIGNUM* i, RSA* rsa, BN_CTX* ctx) noexcept {
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
  const BIGNUM *dP = nullptr, *dQ = nullptr, *qInv = nullptr;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dP, &dQ, &qInv);
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound() && RSA_get_multi_prime_extra_count(rsa) == 0 && d != nullptr && p != nullptr && q != nullptr) {
    const bool hasCrt = dP != nullptr && dQ != nullptr && qInv != nullptr;
    const std::optional<OffloadRsaNumbers> numbers = hasCrt
                                                         ? OffloadRsaNumbers::FromBignums(n, e, d, p, q, dP, dQ, qInv)
                                                         : OffloadRsaNumbers::FromBignums(n, e, d, p, q);
    ASYNC_JOB* job = hasCrt && offload.asynchronous() ? ASYNC_get_current_job() : nullptr;
    const auto compute = [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
      return job != nullptr ? ComputeInJob(job, offload, numbers->key(), in, out)
                            : offload.PrivateModExp(numbers->key(), in, out);
    };
    if (numbers && Offer(numbers->key(), i, r0, compute)) return 1;
  }
  return RSA_meth_get_mod_exp(RSA_PKCS1_OpenSSL())(r0, i, rsa, ctx);
}

// The exponentiation of a public-key operation: r <- a^p mod m, p being e and m n.
int PublicStep(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* mont) noexcept {
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound()) {
    const std::optional<OffloadRsaNumbers> numbers = OffloadRsaNumbers::FromBignums(m, p, nullptr, nullptr, nullptr);
    const auto compute = [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
      return offload.PublicModExp(numbers->key(), in, out);
    };
    if (numbers && Offer(numbers->key(), a, r, compute)) return 1;
  }
  return RSA_meth_get_bn_mod_exp(RSA_PKCS1_OpenSSL())(r, a, p, m, ctx, mont);
}

RSA_METHOD* DefaultMethodWith(const char* name, bool privateStep) {
  RSA_METHOD* method = RSA_meth_dup(RSA_PKCS1_OpenSSL());
  if (method == nullptr) return nullptr;
  const bool set =
      RSA_meth_set1_name(method, name) == 1 &&
      (privateStep ? RSA_meth_set_mod_exp(method, PrivateStep) : RSA_meth_set_bn_mod_exp(method, PublicStep)) == 1;
  if (!set) {
    RSA_meth_free(method);
    return nullptr;
  }
  return method;
}

}  // namespace

// Built once and kept until the process ends: RSA objects anywhere may point at them.
const RSA_METHOD* PrivateOffloadMethod() {
  static const RSA_METHOD* const method = DefaultMethodWith("Helixor offload, private key", true);
  return method;
}

const RSA_METHOD* PublicOffloadMethod() {
  static const RSA_METHOD* const method = DefaultMethodWith("Helixor offload, public key", false);
  return method;
}

}  // namespace hx::provider
