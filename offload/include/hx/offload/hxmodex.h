/*
 * libhxmodex: hands modular exponentiations x^y mod m to a Helixor board.
 *
 * The cryptographic provider (capi/, or an OpenSSL provider) loads the library by
 * its bare file name "libhxmodex.so" from the suite's library folder and calls
 * OffloadModExpo for each exponentiation it offers. A zero (FALSE) answer means
 * that nothing was computed and the caller computes the value itself.
 *
 * Numbers are little-endian byte strings, least significant byte first. The base
 * and the result have as many bytes as the modulus.
 */
#ifndef HX_OFFLOAD_HXMODEX_H
#define HX_OFFLOAD_HXMODEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The provider's private-key record, passed as OffloadModExpo's reserved argument
 * on Windows XP and later so that the library need not factor the modulus. The
 * first prime becomes p, the second q; both are little-endian byte strings.
 *
 * From version 2 on, rejectedAnswers (when not null) is where the library counts
 * the board's answers it found wrong and did not use: it adds 1 when the CRT
 * operands the board computed from the primes do not check out. The call then
 * answers 0 as for any other failure; the count tells the caller why.
 */
typedef struct HxOffloadPrivateKey {
  uint32_t version; /* 1, or 2 with rejectedAnswers */
  uint32_t cbPrime1;
  uint32_t cbPrime2;
  const uint8_t* pbPrime1;
  const uint8_t* pbPrime2;
  uint32_t* rejectedAnswers; /* version 2 */
} HxOffloadPrivateKey;

#define HX_OFFLOAD_PRIVATE_KEY_VERSION 2u

/*
 * result <- base^exponent mod modulus on the board. base and result have
 * modulusBytes bytes each; reserved is null or points to an HxOffloadPrivateKey;
 * flags is ignored. Returns 1 when result holds the value, 0 when nothing was
 * computed (the result buffer is then left as it was).
 */
int OffloadModExpo(const uint8_t* base, const uint8_t* exponent, uint32_t exponentBytes, const uint8_t* modulus,
                   uint32_t modulusBytes, uint8_t* result, const void* reserved, uint32_t flags);

/* Switches the offload on (non-zero) or off for this process; returns 1 or 0 as stored. */
int EnableHWAccel(int on);

/* Same for public-exponent requests (exponents of 4 bytes or less). */
int EnableHWAccelPublicKey(int on);

/* The exports' types, for callers that bind the library at run time. */
typedef int HxOffloadModExpoFn(const uint8_t*, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t*,
                               const void*, uint32_t);
typedef int HxEnableHWAccelFn(int);

/*
 * The process's own settings for the library, in place of the environment's
 * (HX_DEVICE_DIR, HX_CALL_TIMEOUT_MS): what a provider's configuration names. A
 * null or empty deviceDir, or a callTimeoutMs of 0, leaves that setting to the
 * environment.
 */
typedef struct HxOffloadSettings {
  uint32_t version;       /* 1 */
  const char* deviceDir;  /* an absolute folder of the driver's device sockets */
  uint32_t callTimeoutMs; /* the driver call deadline, 1 to 3600000 ms */
} HxOffloadSettings;

#define HX_OFFLOAD_SETTINGS_VERSION 1u

/*
 * Takes the settings for this process and opens the device again with them at once.
 * Returns 1 when taken, 0 when refused (an unknown version, a relative folder, a
 * deadline out of range); a refused record changes nothing.
 */
int OffloadConfigure(const HxOffloadSettings* settings);

/*
 * The board's state as the library's last open or request left it. Version 1 has
 * these five; a later version may add more, and answers a caller that names an
 * earlier version only with the states that version has.
 */
#define HX_OFFLOAD_BOARD_STATE_VERSION 1u
#define HX_OFFLOAD_BOARD_UNKNOWN 0u           /* no open tried yet */
#define HX_OFFLOAD_BOARD_IN_USE 1u            /* the device opened, or the board answered */
#define HX_OFFLOAD_BOARD_NO_DEVICE 2u         /* no device socket in the device folder */
#define HX_OFFLOAD_BOARD_PERMISSION_DENIED 3u /* the process may not open the socket */
#define HX_OFFLOAD_BOARD_NOT_ANSWERING 4u     /* the driver does not answer in time */

/*
 * Answers the state (HX_OFFLOAD_BOARD_UNKNOWN for a version it does not know).
 * When device is not null, the path of the device socket (for NO_DEVICE the device
 * folder) the state is about is copied there, NUL-terminated and cut to
 * deviceBytes. Cheap without device: one atomic read.
 */
uint32_t OffloadBoardState(uint32_t version, char* device, uint32_t deviceBytes);

typedef int HxOffloadConfigureFn(const HxOffloadSettings*);
typedef uint32_t HxOffloadBoardStateFn(uint32_t, char*, uint32_t);

/*
 * result <- base^d mod n on the board by the Chinese remainder theorem, from the
 * key's own numbers (PKCS #1's names): the primes p and q with n = p * q,
 * dP = d mod (p - 1), dQ = d mod (q - 1) and qInv = q^-1 mod p. One key request,
 * nothing derived and nothing cached. base and result have modulusBytes bytes (at
 * most 512: 4096 bits); the five numbers have primeBytes bytes each, zero-padded
 * to the longer prime. The EnableHWAccel switch and the board's patience hold as
 * for OffloadModExpo; flags is ignored. Returns 1 when result holds the value, 0
 * when nothing was computed (the result buffer is then left as it was).
 */
int OffloadModExpoCrt(const uint8_t* base, uint32_t modulusBytes, const uint8_t* p, const uint8_t* q, const uint8_t* dP,
                      const uint8_t* dQ, const uint8_t* qInv, uint32_t primeBytes, uint8_t* result, uint32_t flags);

typedef int HxOffloadModExpoCrtFn(const uint8_t*, uint32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                  const uint8_t*, const uint8_t*, uint32_t, uint8_t*, uint32_t);

/*
 * Diffie-Hellman on the board: one HX_OP_DH_GENERATE or HX_OP_DH_AGREE key request
 * each. Every number has modulusBytes bytes (at most 512: 4096 bits), zero-padded
 * above its value: the modulus p, the generator g, the private value x, the peer's
 * public value and the three outputs. The EnableHWAccel switch and the board's
 * patience hold as for OffloadModExpo; flags is ignored. Each returns 1 when the
 * outputs hold the values, 0 when nothing was computed (the outputs are then left as
 * they were). Nothing is checked here but the lengths: the caller checks what comes
 * back (a public value or shared key in 1 < v < p - 1, a private value of the length
 * asked for).
 *
 * OffloadDhGenerate: publicValue <- g^x mod p. With userPrivate null the board draws
 * x of exactly randomBits bits (1 to 8 * modulusBytes - 1) and writes it to
 * privateValue; with userPrivate given, x is that value, randomBits is ignored and
 * privateValue (which may then be null) receives it back.
 *
 * OffloadDhAgree: sharedKey <- peerPublic^x mod p, x being privateValue.
 *
 * version is HX_OFFLOAD_DH_VERSION; a call naming another version computes nothing.
 */
#define HX_OFFLOAD_DH_VERSION 1u

int OffloadDhGenerate(uint32_t version, const uint8_t* modulus, uint32_t modulusBytes, const uint8_t* generator,
                      const uint8_t* userPrivate, uint32_t randomBits, uint8_t* publicValue, uint8_t* privateValue,
                      uint32_t flags);

int OffloadDhAgree(uint32_t version, const uint8_t* modulus, uint32_t modulusBytes, const uint8_t* privateValue,
                   const uint8_t* peerPublic, uint8_t* sharedKey, uint32_t flags);

typedef int HxOffloadDhGenerateFn(uint32_t, const uint8_t*, uint32_t, const uint8_t*, const uint8_t*, uint32_t,
                                  uint8_t*, uint8_t*, uint32_t);
typedef int HxOffloadDhAgreeFn(uint32_t, const uint8_t*, uint32_t, const uint8_t*, const uint8_t*, uint8_t*, uint32_t);

/*
 * OffloadModExpoCrt without waiting for the board, for callers that run many
 * exponentiations on one thread (an OpenSSL asynchronous job each):
 *
 *   OffloadModExpoCrtSubmit(version, ...)  takes the arguments of OffloadModExpoCrt
 *       (but the result), copies them, sends the key request and returns at once.
 *       1: *call is set; 0: nothing is to be computed on the board (as
 *       OffloadModExpoCrt's 0: the switch, the breaker, the arguments, the driver),
 *       and the caller computes the value itself. A request that finds no room to go
 *       without waiting is sent by waiting, inside this call: *call is then set and
 *       over already.
 *   OffloadAsyncWaitFd(call)  a descriptor that turns readable (poll, epoll) once
 *       OffloadAsyncFinish has something to say: the answer is in, or the call's
 *       patience (what OffloadModExpoCrt would wait) ran out, or the driver went
 *       away. -1 for a call that is over. The library owns it: never close it.
 *   OffloadAsyncFinish(call, result)  never blocks: HX_OFFLOAD_ASYNC_PENDING while
 *       the answer is not in; 1 with the answer in result (modulusBytes bytes); 0
 *       when the call gave up (nothing computed, result left as it was).
 *   OffloadAsyncRelease(call)  frees the call (null is ignored); a call still out is
 *       given up on. Every call set by a submit is released exactly once.
 *
 * The patience, the breaker, the EnableHWAccel switch and the fork lock hold as for
 * OffloadModExpoCrt. A call belongs to the process that submitted it: in a child
 * made by fork() it gives up without touching the parent's request. One thread at a
 * time uses a call.
 */
#define HX_OFFLOAD_ASYNC_VERSION 1u
#define HX_OFFLOAD_ASYNC_PENDING (-1)

typedef struct HxOffloadAsyncCall HxOffloadAsyncCall;

int OffloadModExpoCrtSubmit(uint32_t version, const uint8_t* base, uint32_t modulusBytes, const uint8_t* p,
                            const uint8_t* q, const uint8_t* dP, const uint8_t* dQ, const uint8_t* qInv,
                            uint32_t primeBytes, HxOffloadAsyncCall** call);
int OffloadAsyncWaitFd(const HxOffloadAsyncCall* call);
int OffloadAsyncFinish(HxOffloadAsyncCall* call, uint8_t* result);
void OffloadAsyncRelease(HxOffloadAsyncCall* call);

typedef int HxOffloadModExpoCrtSubmitFn(uint32_t, const uint8_t*, uint32_t, const uint8_t*, const uint8_t*,
                                        const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, HxOffloadAsyncCall**);
typedef int HxOffloadAsyncWaitFdFn(const HxOffloadAsyncCall*);
typedef int HxOffloadAsyncFinishFn(HxOffloadAsyncCall*, uint8_t*);
typedef void HxOffloadAsyncReleaseFn(HxOffloadAsyncCall*);

#ifdef __cplusplus
}
#endif

#endif /* HX_OFFLOAD_HXMODEX_H */
