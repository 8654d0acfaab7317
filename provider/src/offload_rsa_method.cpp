// The two RSA methods: OpenSSL's default method with one exponentiation callback
// replaced by an offer to the registered offload library.
//
// A private-key object's numbers are converted for the offload once, when its key is
// made, and kept by the key (AttachOffloadNumbers); a public key's are kept per thread,
// found by n and e. Converting a number costs about 3 ns a byte (OpenSSL's conversion
// runs in constant time), more than a public operation's other work.
#include "offload_rsa_method.hpp"

#include <openssl/async.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "hx/offload_binding/offload_rsa_numbers.hpp"
#include "hx/offload_binding/pending_private_modexp.hpp"
#include "hx/platform/openssl_handles.hpp"
#include "hx/platform/unique_fd.hpp"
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
    SecretBuffer buffer(2 * bytes);  // the base, then the result
    const std::span<std::uint8_t> in = buffer.span().first(bytes), out = buffer.span().last(bytes);
    if (BN_bn2lebinpad(base, in.data(), static_cast<int>(bytes)) != static_cast<int>(bytes)) return false;
    return compute(in, out) && BN_lebin2bn(out.data(), static_cast<int>(bytes), result) != nullptr;
  } catch (...) {
    return false;
  }
}

// What identifies the provider's wait descriptor in a job's wait context.
constexpr char kWaitKey = 'h';

// The wait descriptor of a job's wait context: an epoll set of the provider's own,
// made on the context's first wait and closed with the context, so that the
// application sees one descriptor per wait context for the context's whole life.
// (The call's descriptor is its shared-region slot's, which the next call in that
// slot, another connection's, has too: a server that watches the descriptors of its
// connections' wait contexts, as haproxy does, takes one descriptor in two of them
// for a fault.) The set holds the descriptor of the job's last call until the next
// call's replaces it: a job of `openssl speed -async_jobs` takes the slot it left
// again, and then re-arms the member instead of adding it (which checks the whole
// nesting of epoll sets) and removing it. Readiness of the member while the job runs
// is not looked at: the application polls a paused job's descriptor only.
struct JobWait {
  platform::UniqueFd set;
  int member = -1;  // the call descriptor in `set`, or -1
};

void CloseWaitDescriptor(ASYNC_WAIT_CTX* /*context*/, const void* /*key*/, OSSL_ASYNC_FD /*fd*/, void* custom) {
  delete static_cast<JobWait*>(custom);
}

// The job wait of a wait context; null when it cannot be made.
JobWait* JobWaitOf(ASYNC_WAIT_CTX* context) {
  OSSL_ASYNC_FD fd = -1;
  void* custom = nullptr;
  if (ASYNC_WAIT_CTX_get_fd(context, &kWaitKey, &fd, &custom) == 1) return static_cast<JobWait*>(custom);
  auto* wait = new (std::nothrow) JobWait{platform::UniqueFd(::epoll_create1(EPOLL_CLOEXEC))};
  if (wait == nullptr) return nullptr;
  if (!wait->set.valid() ||
      ASYNC_WAIT_CTX_set_wait_fd(context, &kWaitKey, wait->set.get(), wait, CloseWaitDescriptor) != 1) {
    delete wait;
    return nullptr;
  }
  return wait;
}

// Makes `callFd` the member of the job's set; whether it is.
bool Watch(JobWait& wait, int callFd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = callFd;
  // The same number may stand for a new descriptor (a channel opened again): a member
  // that is gone fails to re-arm, and is added.
  if (wait.member == callFd && ::epoll_ctl(wait.set.get(), EPOLL_CTL_MOD, callFd, &event) == 0) return true;
  if (wait.member >= 0) ::epoll_ctl(wait.set.get(), EPOLL_CTL_DEL, wait.member, nullptr);
  wait.member = -1;
  if (::epoll_ctl(wait.set.get(), EPOLL_CTL_ADD, callFd, &event) != 0) return false;
  wait.member = callFd;
  return true;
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
  JobWait* wait = context != nullptr ? JobWaitOf(context) : nullptr;
  const bool pausing = wait != nullptr && Watch(*wait, callFd);
  // Paused first: an answer is not in before a few hundred microseconds, and one that
  // is makes the descriptor readable at once.
  State state = State::kPending;
  do {
    if (pausing && ASYNC_pause_job() == 1) continue;
    pollfd readable{callFd, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
  } while ((state = pending.Finish(out)) == State::kPending);
  return state;  // still pending only when the thread could not wait: given up
}

// in^d mod n by the key's own CRT numbers without blocking the thread, inside an
// asynchronous job; false when the offload declined or gave up.
bool ComputeInJob(ASYNC_JOB* job, const ExpoOffload& offload, const OffloadRsaKey& key,
                  std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::unique_ptr<offload_binding::PendingPrivateModExp> pending = offload.StartPrivateModExp(key, in);
  return pending && AwaitInJob(job, *pending, out) == offload_binding::PendingPrivateModExp::State::kAnswered;
}

// Whether the private step can offer `rsa`'s exponentiation at all: a key of two
// primes with d and both of them.
bool Offerable(const RSA* rsa) {
  const BIGNUM *d = nullptr, *p = nullptr, *q = nullptr;
  RSA_get0_key(rsa, nullptr, nullptr, &d);
  RSA_get0_factors(rsa, &p, &q);
  return RSA_get_multi_prime_extra_count(rsa) == 0 && d != nullptr && p != nullptr && q != nullptr;
}

// The private-key step of a key with its CRT numbers: r0 <- i^d mod n. The numbers
// go to the offload as they are, dP, dQ and qInv with them, so that the library
// sends them in one key request and derives nothing. They were made once, when the
// key was (AttachOffloadNumbers); an object without them has them made for the call.
// Inside an OpenSSL asynchronous job the request goes without waiting and the job
// pauses until its answer is in.
int PrivateStep(BIGNUM* r0, const BIGNUM* i, RSA* rsa, BN_CTX* ctx) noexcept {
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound() && Offerable(rsa)) {
    const auto* kept = static_cast<const OffloadRsaNumbers*>(RSA_get_app_data(rsa));
    const std::optional<OffloadRsaNumbers> made = kept != nullptr ? std::nullopt : PrivateOffloadNumbers(rsa);
    const OffloadRsaNumbers* numbers = kept != nullptr ? kept : made ? &*made : nullptr;
    const bool hasCrt = numbers != nullptr && !numbers->key().crt.dP.empty();
    ASYNC_JOB* job = hasCrt && offload.asynchronous() ? ASYNC_get_current_job() : nullptr;
    const auto compute = [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
      return job != nullptr ? ComputeInJob(job, offload, numbers->key(), in, out)
                            : offload.PrivateModExp(numbers->key(), in, out);
    };
    if (numbers != nullptr && Offer(numbers->key(), i, r0, compute)) return 1;
  }
  return RSA_meth_get_mod_exp(RSA_PKCS1_OpenSSL())(r0, i, rsa, ctx);
}

// The public keys a thread offered last, found by their numbers (public, so kept
// as long as the thread likes): converting n costs more than the rest of the call.
constexpr std::size_t kPublicKeysKept = 4;

struct KeptPublicKey {
  platform::BnPtr n, e;
  std::optional<OffloadRsaNumbers> numbers;
};

// The offload's numbers of the public key (n, e); null when they cannot be made.
const OffloadRsaNumbers* PublicNumbers(const BIGNUM* n, const BIGNUM* e) {
  thread_local std::array<KeptPublicKey, kPublicKeysKept> kept;  // the most recently used first
  const auto found = std::find_if(kept.begin(), kept.end(), [&](const KeptPublicKey& key) {
    return key.numbers && BN_cmp(key.n.get(), n) == 0 && BN_cmp(key.e.get(), e) == 0;
  });
  if (found != kept.end()) {
    std::rotate(kept.begin(), found, found + 1);
    return &*kept.front().numbers;
  }
  KeptPublicKey made{platform::BnPtr(BN_dup(n)), platform::BnPtr(BN_dup(e)),
                     OffloadRsaNumbers::FromBignums(n, e, nullptr, nullptr, nullptr)};
  if (!made.n || !made.e || !made.numbers) return nullptr;
  std::rotate(kept.begin(), kept.end() - 1, kept.end());  // the least recently used goes
  kept.front() = std::move(made);
  return &*kept.front().numbers;
}

// The exponentiation of a public-key operation: r <- a^p mod m, p being e and m n.
int PublicStep(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* mont) noexcept {
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound()) {
    const OffloadRsaNumbers* numbers = nullptr;
    try {
      numbers = PublicNumbers(m, p);
    } catch (...) {  // out of memory
    }
    const auto compute = [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
      return offload.PublicModExp(numbers->key(), in, out);
    };
    if (numbers != nullptr && Offer(numbers->key(), a, r, compute)) return 1;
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

std::optional<OffloadRsaNumbers> PrivateOffloadNumbers(const RSA* rsa) noexcept {
  if (!Offerable(rsa)) return std::nullopt;
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
  const BIGNUM *dP = nullptr, *dQ = nullptr, *qInv = nullptr;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dP, &dQ, &qInv);
  const bool hasCrt = dP != nullptr && dQ != nullptr && qInv != nullptr;
  return hasCrt ? OffloadRsaNumbers::FromBignums(n, e, d, p, q, dP, dQ, qInv)
                : OffloadRsaNumbers::FromBignums(n, e, d, p, q);
}

bool AttachOffloadNumbers(RSA* rsa, const OffloadRsaNumbers& numbers) noexcept {
  return RSA_set_app_data(rsa, const_cast<OffloadRsaNumbers*>(&numbers)) == 1;
}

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
