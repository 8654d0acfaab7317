// The key request wrappers of the board test page and submit_key_request.
#include "hx/devaccess/control_codes.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"

namespace hx::diag {

using namespace devaccess;

namespace {

// An HxNumber is a length in bits and a non-const pointer, used for operands and results alike,
// hence the cast.
HxNumber In(NumberIn operand) {
  // Only read by the driver: the transport copies input areas and writes output areas only.
  return HxNumber{static_cast<std::uint32_t>(operand.bits), const_cast<void*>(operand.data)};
}

// The length field starts as the room in the area; after a successful request the wrappers read it
// back as the length of the result.
HxNumber Out(void* area, std::int32_t capacityBits) { return HxNumber{static_cast<std::uint32_t>(capacityBits), area}; }

std::int32_t Length(const HxNumber& number) { return static_cast<std::int32_t>(number.bits); }

}  // namespace

void CDiagPage::CloseUnlessRunning() {
  // While the continuous test runs its workers share the handle; it stays open until
  // the test's stop routine closes it.
  if (!testRunning_) table_.CloseCurrentDevice();
}

// Sends one filled record and reduces the outcome to a status: kStatusSendFailed when the call
// itself fails, otherwise the result code from the reply. The wrappers read result lengths from
// their own record afterwards, so the record belongs to them and is passed by reference.
int CDiagPage::submit_key_request(KeyRequestRecord& request, std::uint32_t controlCode) {
  // 1.
  if (!table_.currentHandle) table_.OpenCurrentDevice();
  // 2. Always 104 bytes of input, an HxResult of 32 bytes back.
  HxResult reply{};
  if (!DeviceIoControl(table_.currentHandle, controlCode, &request, kKeyRequestBufferSize, &reply, sizeof reply)) {
    // 3.
    AppendLog("DeviceIoControl failed");
    // The failure path closes the device too, under the same condition as the normal end, so that
    // a failed call outside the continuous test does not leave it open.
    CloseUnlessRunning();
    return kStatusSendFailed;
  }
  if (reply.result == kResultOk) {
    // 4. The 32-bit elapsed time taken as unsigned, times the single-precision 0.001.
    const float microseconds = static_cast<float>(reply.elapsed) * 0.001f;
    // An elapsed count of 2500 reaches the format as about 2.5.
    AppendLog(Format(kKeyTestSuccessful, static_cast<double>(microseconds)));
  } else {
    // 5.
    AppendLog(kKeyTestFailed);
    LogRegisters(reply);
  }
  // 6.
  CloseUnlessRunning();
  // The code from the reply is passed on unchanged, so that a caller can log the number.
  return static_cast<int>(reply.result);
}

// Makes a key pair for generator g and modulus n. Both bit counts work in two directions: on entry
// the room in the areas, on success the lengths of the values. After a failure they still hold the
// room.
int CDiagPage::diffie_hellman_generate(void* privateOut, std::int32_t& privateBits, void* publicOut,
                                       std::int32_t& publicBits, NumberIn g, NumberIn n, NumberIn userPrivate,
                                       std::int32_t randomBits) {
  // Either value can be as long as the modulus, so smaller areas are refused before the device is
  // opened: with a 1024-bit n, room for 1023 bits gives kStatusCapacity.
  if (publicBits < n.bits) return kStatusCapacity;
  if (privateBits < n.bits) return kStatusCapacity;
  KeyRequestRecord request;
  auto& dh = request.key.dh;
  dh.publicValue = Out(publicOut, publicBits);
  dh.privateValue = Out(privateOut, privateBits);
  dh.modulus = In(n);
  dh.generator = In(g);
  // The private value has one source: the caller's own number, or the board's generator with the
  // requested number of bits.
  if (userPrivate.present()) {
    dh.userPrivate = In(userPrivate);
  } else {
    dh.randomBits = static_cast<std::uint16_t>(randomBits);
    dh.rngEnable = 1;
  }
  request.key.opcode = HX_OP_DH_GENERATE;
  const int status = submit_key_request(request, IOCTL_HX_KEY_REQUEST);
  // The lengths count only after success; copying them earlier would overwrite the caller's
  // capacities on a failed request.
  if (status == kStatusOk) {
    publicBits = Length(dh.publicValue);
    privateBits = Length(dh.privateValue);
  }
  return status;
}

// Computes the shared key from one's own private value and the peer's public one. Two parties that
// swap public values should get the same key, which is what run_dh_test compares.
int CDiagPage::diffie_hellman_agree(NumberIn ownPrivate, NumberIn peerPublic, void* keyOut, std::int32_t& keyBits,
                                    NumberIn n) {
  if (keyBits < n.bits) return kStatusCapacity;
  KeyRequestRecord request;
  auto& dh = request.key.dh;
  // The public and private slots, which receive results in diffie_hellman_generate, carry operands
  // here.
  dh.publicValue = In(peerPublic);
  dh.privateValue = In(ownPrivate);
  dh.sharedKey = Out(keyOut, keyBits);
  dh.modulus = In(n);
  request.key.opcode = HX_OP_DH_AGREE;
  const int status = submit_key_request(request, IOCTL_HX_KEY_REQUEST);
  if (status == kStatusOk) keyBits = Length(dh.sharedKey);
  return status;
}

// Raises input to the power e modulo n. Encryption and decryption with the plain exponent are the
// same request; only the operands differ.
int CDiagPage::rsa_mod_exp(NumberIn input, NumberIn n, NumberIn e, void* resultOut, std::int32_t& resultBits) {
  // A residue modulo n needs no more bits than n has, so this much room is enough.
  if (resultBits < n.bits) return kStatusCapacity;
  KeyRequestRecord request;
  auto& rsa = request.key.rsa;
  rsa.output = Out(resultOut, resultBits);
  rsa.input = In(input);
  rsa.modulus = In(n);
  rsa.exponent = In(e);
  request.key.opcode = HX_OP_RSA_MOD_EXP;
  const int status = submit_key_request(request, IOCTL_HX_KEY_REQUEST);
  if (status == kStatusOk) resultBits = Length(rsa.output);
  return status;
}

int CDiagPage::rsa_mod_exp_crt(NumberIn input, NumberIn p, NumberIn q, NumberIn dp, NumberIn dq, NumberIn pinv,
                               void* resultOut, std::int32_t& resultBits) {
  // Against the prime q: the CRT form carries no modulus.
  if (resultBits < q.bits) return kStatusCapacity;
  KeyRequestRecord request;
  auto& rsa = request.key.rsa;
  rsa.output = Out(resultOut, resultBits);
  rsa.input = In(input);
  // The two primes, their exponents and the inverse take the place of the modulus and the single
  // exponent used by rsa_mod_exp.
  rsa.p = In(p);
  rsa.q = In(q);
  rsa.dp = In(dp);
  rsa.dq = In(dq);
  rsa.pinv = In(pinv);
  request.key.opcode = HX_OP_RSA_MOD_EXP_CRT;
  const int status = submit_key_request(request, IOCTL_HX_KEY_REQUEST);
  if (status == kStatusOk) resultBits = Length(rsa.output);
  return status;
}

// Signs the message, or a hash the caller already has when hashMessage is false. rBits and sBits
// carry the room in and, on success, the lengths out.
int CDiagPage::dsa_sign(bool hashMessage, NumberIn message, NumberIn p, NumberIn q, NumberIn g, NumberIn x, NumberIn k,
                        void* rOut, std::int32_t& rBits, void* sOut, std::int32_t& sBits) {
  KeyRequestRecord request;
  HxNumber fragment = In(message);  // the one-element fragment list, in this frame
  auto& dsa = request.key.dsa;
  dsa.fragmentCount = 1;
  // The record holds only the address of the fragment, so the fragment must live until
  // submit_key_request returns.
  dsa.fragmentList = &fragment;
  dsa.r = Out(rOut, rBits);
  dsa.s = Out(sOut, sBits);
  dsa.q = In(q);
  dsa.p = In(p);
  dsa.g = In(g);
  dsa.dsaKey = In(x);
  // A given k makes the signature repeatable for the same input and key. Without one the board
  // draws 160 random bits, and r and s differ from run to run, so they cannot be compared with
  // stored values.
  if (k.present()) {
    dsa.userK = In(k);
  } else {
    dsa.randomBits = 160;
    dsa.rngEnable = 1;
  }
  dsa.hashMessage = hashMessage ? 1 : 0;
  request.key.opcode = HX_OP_DSA_SIGN;
  const int status = submit_key_request(request, IOCTL_HX_KEY_REQUEST);
  if (status == kStatusOk) {
    rBits = Length(dsa.r);
    sBits = Length(dsa.s);
  }
  return status;
}

// Computes v for a signature and hands it back without judging it: kStatusOk is not the verdict.
// The caller has to compare v itself; in DSA a signature is valid when v equals r.
int CDiagPage::dsa_verify(bool hashMessage, NumberIn message, NumberIn p, NumberIn q, NumberIn g, NumberIn y,
                          NumberIn r, NumberIn s, void* vOut, std::int32_t& vBits) {
  KeyRequestRecord request;
  HxNumber fragment = In(message);
  auto& dsa = request.key.dsa;
  dsa.fragmentCount = 1;
  dsa.fragmentList = &fragment;
  dsa.r = In(r);
  dsa.s = In(s);
  dsa.q = In(q);
  dsa.p = In(p);
  dsa.g = In(g);
  // The same slot takes the private key x in dsa_sign and the public key y here.
  dsa.dsaKey = In(y);
  dsa.v = Out(vOut, vBits);
  dsa.hashMessage = hashMessage ? 1 : 0;
  request.key.opcode = HX_OP_DSA_VERIFY;
  const int status = submit_key_request(request, IOCTL_HX_KEY_REQUEST);
  if (status == kStatusOk) vBits = Length(dsa.v);
  return status;
}

// Random data goes by its own control code and sets no opcode. The length field is the number of
// bits wanted on entry and is read back as the number delivered.
int CDiagPage::rng_generate(std::uint32_t mode, void* area, std::int32_t& lengthBits) {
  KeyRequestRecord request;
  auto& rng = request.rng;
  rng.length = static_cast<std::uint32_t>(lengthBits);
  rng.output = area;
  rng.mode = mode;
  const int status = submit_key_request(request, IOCTL_HX_RNG_GENERATE);
  if (status == kStatusOk) lengthBits = static_cast<std::int32_t>(rng.length);
  return status;
}

// Runs one modular operation, selected by number rather than by an opcode. An operand the
// operation does not need may be empty.
int CDiagPage::math_accelerate(std::uint32_t operation, NumberIn n, NumberIn x, NumberIn a, NumberIn b, void* resultOut,
                               std::int32_t& resultBits) {
  KeyRequestRecord request;
  auto& math = request.math;
  // The record's letters differ from the parameters': n goes to w, a to y and b to z, while x
  // keeps its name.
  math.w = In(n);
  math.x = In(x);
  math.y = In(a);
  math.z = In(b);
  // resultBits is the room promised to the board, and it is replaced by the real length only on
  // success.
  math.result = Out(resultOut, resultBits);
  math.operation = operation;
  const int status = submit_key_request(request, IOCTL_HX_MATH_REQUEST);
  if (status == kStatusOk) resultBits = Length(math.result);
  return status;
}

}  // namespace hx::diag
