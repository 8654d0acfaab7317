// The public-key tests of the board test page: one test-vector file read with the
// public-key tag table, its kind found from the tags, and the Diffie-Hellman, RSA or
// DSA test run on the selected board against the file's values.
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"

namespace hx::diag {

namespace {

// The Diffie-Hellman test's private values are drawn by the board, 32 bits long.
constexpr std::int32_t kDhRandomBits = 32;
constexpr const char* kRandomTitle = "(RNG)";

}  // namespace

bool CDiagPage::run_vector_file(const std::string& name) {
  const LogSink log = logSink();
  // 1.
  auto file = TestVectorFile::Open(name, log);
  if (!file) return false;
  // 2.
  free_BigInts(vectorSet_.keys());
  int status = 0;
  // 3. One kind of test per file; message values fit within any of them.
  for (;;) {
    const int t = read_tagged_values(*file, PublicKeyTagTable(), vectorSet_, log);
    if (ReadingEnds(t, *file)) break;
    if (status == 0 || t == status) {
      status = t;
    } else if (t != kTypeMessage) {
      AppendLog(Format("Problem with input, retval=%d status=%d", t, status));
      return false;
    }
  }
  // A file that cannot be read to its end runs no test.
  if (file->ReportReadError(log)) return false;
  // 4.
  bool passed = false;
  switch (status) {
    case kTypeDiffieHellman:
      AppendLog(Format("Diffie Hellman %s test (%s) ", kRandomTitle, name.c_str()));
      passed = run_dh_test(vectorSet_.keys()) == kStatusOk;
      AppendLog(passed ? kPassedLine : kFailedLine);
      break;
    case kTypeRsa:
      AppendLog(Format("RSA test %s ", name.c_str()));
      passed = run_rsa_test(vectorSet_.keys(), vectorSet_.messages()) == kStatusOk;
      AppendLog(passed ? kPassedLine : kFailedLine);
      free_BigInts(vectorSet_.messages());
      break;
    case kTypeDsa:
      AppendLog(Format("DSA test %s %s ", kRandomTitle, name.c_str()));
      passed = run_dsa_test(vectorSet_.keys(), true) == kStatusOk;
      AppendLog(passed ? "Passed" : kFailedLine);
      break;
    default: AppendLog("Don't know which test do do..."); break;
  }
  // 5. The file closes with `file`.
  return passed;
}

int CDiagPage::run_dh_test(std::span<BigInt, 12> keys) {
  const LogSink log = logSink();
  // 1. The parties X and Y on the file's modulus and generator; the results as long
  // as the modulus (at least 1024 bits).
  const auto copy = duplicate_key_set(keys, log);
  if (!copy) return kStatusFailed;
  BigInt n, g;
  if (copy_BigInt(keys[0], n, log) != 0 || copy_BigInt(keys[1], g, log) != 0) return kStatusFailed;
  const std::int32_t capacity = ResultCapacityFor(n.bits);
  BigInt xPrivate, xPublic, yPrivate, yPublic;
  for (BigInt* result : {&xPrivate, &xPublic, &yPrivate, &yPublic}) {
    if (!InitResult(*result, capacity, n.bits, log)) return kStatusFailed;
  }
  // 2, 3.
  int status = diffie_hellman_generate(xPrivate.data(), xPrivate.bits, xPublic.data(), xPublic.bits, g.in(), n.in(),
                                       NumberIn{}, kDhRandomBits);
  if (status != kStatusOk) {
    AppendLog(Format("X diffie_hellman_generate returned status=%d", status));
    return status;
  }
  status = diffie_hellman_generate(yPrivate.data(), yPrivate.bits, yPublic.data(), yPublic.bits, g.in(), n.in(),
                                   NumberIn{}, kDhRandomBits);
  if (status != kStatusOk) {
    AppendLog(Format("Y diffie_hellman_generate returned status=%d", status));
    return status;
  }
  // 4, 5.
  BigInt xKey, yKey;
  if (!InitResult(xKey, capacity, n.bits, log)) return kStatusFailed;
  status = diffie_hellman_agree(xPrivate.in(), yPublic.in(), xKey.data(), xKey.bits, n.in());
  if (status != kStatusOk) {
    AppendLog(Format("X diffie_hellman_agree returned status=%d", status));
    return status;
  }
  if (!InitResult(yKey, capacity, n.bits, log)) return kStatusFailed;
  status = diffie_hellman_agree(yPrivate.in(), xPublic.in(), yKey.data(), yKey.bits, n.in());
  if (status != kStatusOk) {
    AppendLog(Format("Y diffie_hellman_agree returned status=%d", status));
    return status;
  }
  // 6.
  if (compare_BigInt(xKey, yKey) != 0) {
    AppendLog("X and Y's computed key values disagree!!");
    return kStatusFailed;
  }
  // 7. The locals and the copy go with this frame.
  free_BigInts(keys);
  return kStatusOk;
}

int CDiagPage::run_rsa_test(std::span<BigInt, 12> keys, std::span<BigInt, 2> messages) {
  const LogSink log = logSink();
  const BigInt &e = keys[0], &n = keys[1], &q = keys[2], &p = keys[3], &dq = keys[5], &dp = keys[6], &pinv = keys[7];
  const BigInt &m = messages[0], &c = messages[1];
  // 1. Results as long as the modulus (at least 1024 bits), all of it promised.
  const std::int32_t capacity = ResultCapacityFor(n.bits);
  BigInt a, b;
  if (!InitResult(a, capacity, capacity, log) || !InitResult(b, capacity, capacity, log)) return kStatusFailed;
  auto modExp = [&](const BigInt& input, BigInt& result) {
    const int status = rsa_mod_exp(input.in(), n.in(), e.in(), result.data(), result.bits);
    if (status != kStatusOk) AppendLog(Format("rsa_mod_exp returned status=%d", status));
    return status;
  };
  auto modExpCrt = [&](const BigInt& input, BigInt& result) {
    const int status =
        rsa_mod_exp_crt(input.in(), p.in(), q.in(), dp.in(), dq.in(), pinv.in(), result.data(), result.bits);
    if (status != kStatusOk) AppendLog(Format("rsa_mod_exp_crt returned status=%d", status));
    return status;
  };
  // 2.
  if (const int status = modExp(m, b); status != kStatusOk) return status;
  // 3.
  if (pinv.bits == 0) {
    free_BigInts(keys);
    AppendLog("Public key encrypt only - no compare");
    return kStatusOk;
  }
  // 4.
  if (compare_BigInt(b, c) != 0) {
    AppendLog("rsa_mod_exp public key encrypted values not as expected!!");
    return kStatusFailed;
  }
  // 5.
  if (const int status = modExpCrt(b, a); status != kStatusOk) return status;
  if (compare_BigInt(a, m) != 0) {
    AppendLog("rsa_mod_exp_crt private key decrypted values not as expected!!");
    return kStatusFailed;
  }
  // 6.
  if (!InitResult(a, capacity, capacity, log) || !InitResult(b, capacity, capacity, log)) return kStatusFailed;
  // 7. The file's ciphertext this time.
  if (const int status = modExpCrt(c, a); status != kStatusOk) return status;
  if (compare_BigInt(a, m) != 0) {
    AppendLog("rsa_mod_exp_crt private key encrypted values not as expected!!");
    return kStatusFailed;
  }
  // 8.
  if (const int status = modExp(a, b); status != kStatusOk) return status;
  if (compare_BigInt(b, c) != 0) {
    AppendLog("rsa_mod_exp public key decrypted values not as expected!!");
    return kStatusFailed;
  }
  // 9.
  free_BigInts(keys);
  return kStatusOk;
}

int CDiagPage::run_dsa_test(std::span<BigInt, 12> keys, bool hashGiven) {
  const LogSink log = logSink();
  const BigInt &p = keys[0], &q = keys[1], &g = keys[2], &x = keys[3], &y = keys[4], &h = keys[5], &m = keys[7];
  const BigInt &r = keys[8], &s = keys[9], &v = keys[10];
  // 1. r, s and v are below q: the results hold 1024 bits (or q's length), and the
  // board is promised the whole area.
  const std::int32_t capacity = ResultCapacityFor(q.bits);
  BigInt rNew, sNew, vNew;
  for (BigInt* result : {&rNew, &sNew, &vNew}) {
    if (!InitResult(*result, capacity, capacity, log)) return kStatusFailed;
  }
  // The hash, or the message for the board to hash.
  const bool hashMessage = !hashGiven;
  const BigInt& signedValue = hashGiven ? h : m;
  // 2. The new signature's k is random: it is not compared.
  int status = dsa_sign(hashMessage, signedValue.in(), p.in(), q.in(), g.in(), x.in(), NumberIn{}, rNew.data(),
                        rNew.bits, sNew.data(), sNew.bits);
  if (status != kStatusOk) {
    AppendLog(Format("dsa_sign returned status=%d", status));
    return status;
  }
  // 3. The file's signature.
  status =
      dsa_verify(hashMessage, signedValue.in(), p.in(), q.in(), g.in(), y.in(), r.in(), s.in(), vNew.data(), vNew.bits);
  if (status != kStatusOk) {
    AppendLog(Format("dsa_verify returned status=%d", status));
    return status;
  }
  // 4.
  if (compare_BigInt(v, vNew) != 0) {
    AppendLog("dsa_verify v signature value not as expected!!");
    return kStatusFailed;
  }
  // 5.
  free_BigInts(keys);
  return kStatusOk;
}

}  // namespace hx::diag
