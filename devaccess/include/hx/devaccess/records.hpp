#pragma once
// The driver's records. Records without pointers have exactly their documented
// 32-bit layouts in memory (checked below). Records with pointers are native
// structures here; the transport carries them in their documented 32-bit layouts
// (wire_layout.hpp), each pointer becoming a reference to a buffer sent along.
#include <cstddef>
#include <cstdint>

namespace hx::devaccess {

// Reply of every request that runs an operation on a board (32 bytes).
struct HxResult {
  std::uint32_t result;   // 0 = success for key, RNG, math, packet; 1 for self test, reset, crypto
  std::uint32_t elapsed;  // nanoseconds; printed x 0.001 as microseconds
  std::uint32_t mcr;
  std::uint32_t control;
  std::uint32_t status;
  std::uint32_t errAddr;
  std::uint8_t reserved[8];
};

// Success values of HxResult::result.
inline constexpr std::uint32_t kResultOk = 0;      // key, RNG, math, packet requests
inline constexpr std::uint32_t kResultPassed = 1;  // self test, reset, crypto requests

struct HxDeviceInfo {  // 32 bytes
  std::uint8_t reserved[24];
  std::uint32_t deviceType;
  std::uint8_t reserved2[4];
};

struct HxLocation {  // 32 bytes
  std::uint8_t reserved[24];
  std::int32_t device;  // slot number when bus is -1
  std::int32_t bus;     // -1: the board sits in a slot
};

struct HxPciConfig {  // 64 bytes
  std::uint32_t vendorId;
  std::uint32_t deviceId;
  std::uint32_t command;
  std::uint32_t status;
  std::uint32_t revisionId;
  std::uint32_t classCode;
  std::uint32_t headerType;
  std::uint32_t masterLatencyTimer;
  std::uint32_t cacheLineSize;
  std::uint32_t memoryBar;
  std::uint32_t maxLat;
  std::uint32_t minGnt;
  std::uint32_t interruptPin;
  std::uint32_t interruptLine;
  std::uint32_t retryTimeout;
  std::uint32_t trdyTimeout;
};

struct HxStatsQuery {  // 8 bytes
  std::int32_t bus;
  std::int32_t device;
};

struct HxStatsReply {  // 40 bytes, driver order
  std::uint32_t blocksEncrypted;
  std::uint32_t blocksDecrypted;
  std::uint32_t bitsEncrypted;
  std::uint32_t bitsDecrypted;
  std::uint32_t keyOps;
  std::uint32_t cryptoErrs;
  std::uint32_t keyErrs;
  std::uint32_t unused7;
  std::uint32_t selfTestErrs;
  std::uint32_t boardStatus;
};

struct HxEvent {  // 12 bytes
  std::uint32_t eventCode;
  std::int32_t bus;
  std::int32_t device;
};

// Event codes the emulated driver raises.
inline constexpr std::uint32_t kEventBoardOnline = 1;
inline constexpr std::uint32_t kEventBoardFailure = 2;
inline constexpr std::uint32_t kEventBoardReset = 3;
inline constexpr std::uint32_t kEventSelfTestFailed = 4;

// A long number: its length in bits and its bytes, least significant first. For an
// output the length is the capacity on the way in and the produced length on the way out.
struct HxNumber {
  std::uint32_t bits;
  void* data;
};

// Math request (64 bytes on the wire). Operand W is always the modulus.
struct HxMathRequest {
  std::uint8_t reserved0[12];
  HxNumber w;
  HxNumber x;
  HxNumber y;
  HxNumber z;
  HxNumber result;  // resultLen / resultPtr
  std::uint32_t operation;
  std::uint8_t reserved1[8];
};

enum HxMathOperation : std::uint32_t {
  HX_MATH_MOD_ADD = 1,
  HX_MATH_MOD_SUB = 2,
  HX_MATH_MOD_MUL = 4,
  HX_MATH_MOD_EXP = 8,
  HX_MATH_MOD_REM = 16,
  HX_MATH_MOD_INV = 32,
};

// Random-number request (32 bytes on the wire).
struct HxRngRequest {
  std::uint32_t reserved0;
  std::uint32_t reserved4;
  std::uint32_t driverWord;  // the driver may write it; nobody reads it
  std::uint32_t length;      // bits: in requested, out delivered
  void* output;
  std::uint32_t mode;  // 1 or 2
  std::uint8_t reserved1[8];
};

// One packet through the bulk cipher and authentication engine (40 bytes on the wire).
struct HxPacketRequest {
  std::uint32_t operation;  // 21 encrypt + digest, 22 digest + decrypt
  std::uint32_t reserved;
  void* digestPtr;    // 20 bytes out
  void* keyPtr;       // 24-byte cipher key
  void* ivPtr;        // 8-byte initial vector
  void* macStatePtr;  // 40 bytes prepared by IOCTL_HX_PACKET_SETUP
  void* dataPtr;      // dataLen bytes, processed in place
  std::uint32_t dataLen;
  std::uint32_t packetLen;
  void* macKeyPtr;  // 64-byte authentication key
};

inline constexpr std::uint32_t kPacketEncrypt = 21;
inline constexpr std::uint32_t kPacketDecrypt = 22;
inline constexpr std::size_t kPacketDigestSize = 20;
inline constexpr std::size_t kPacketKeySize = 24;
inline constexpr std::size_t kPacketIvSize = 8;
inline constexpr std::size_t kPacketMacStateSize = 40;
inline constexpr std::size_t kPacketMacKeySize = 64;

// Prepares the authentication state of later packet requests (12 bytes on the wire).
struct HxPacketSetup {
  std::uint32_t operation;  // 21
  void* macKeyPtr;          // 64 bytes
  void* macStatePtr;        // 40 bytes, filled by the driver
};

// A run of packets through the cipher and authentication engine (144 bytes on the wire).
struct HxCryptoRequest {
  std::uint8_t iv[8];
  std::uint8_t key[24];
  std::uint8_t authKey[64];
  std::uint32_t mode;  // HX_CRYPTO_* flags
  std::uint32_t reserved100;
  std::uint32_t optionWord;  // 1
  std::uint32_t reserved108;
  std::uint16_t option112;
  std::uint16_t option114;
  std::uint32_t packetCount;
  std::uint32_t fragmentCount;
  std::uint32_t option124;
  void* input;
  std::uint32_t inputLength;
  void* output;
  std::uint32_t outputLength;
};

enum HxCryptoMode : std::uint32_t {
  HX_CRYPTO_ENCODE = 0x01,
  HX_CRYPTO_DECODE = 0x02,
  HX_CRYPTO_3DES = 0x04,
  HX_CRYPTO_DES = 0x08,
  HX_CRYPTO_MD5 = 0x10,
  HX_CRYPTO_SHA1 = 0x20,
};

// Limits of the emulated driver.
inline constexpr std::uint32_t kMaxOperandBits = 4096;
inline constexpr std::uint32_t kMaxCryptoPackets = 500;
inline constexpr std::uint32_t kMaxCryptoBytes = 1u << 20;

// --- Key request -----------------------------------------------------------------

enum HxKeyOpcode : std::uint32_t {
  HX_OP_DH_AGREE = 0x11,
  HX_OP_RSA_MOD_EXP_CRT = 0x12,
  HX_OP_DH_GENERATE = 0x21,
  HX_OP_RSA_MOD_EXP = 0x22,
  HX_OP_DSA_SIGN = 0x44,
  HX_OP_DSA_VERIFY = 0x84,
};

struct HxDhOperands {
  HxNumber publicValue;
  HxNumber privateValue;
  HxNumber sharedKey;
  HxNumber modulus;
  HxNumber generator;
  HxNumber userPrivate;
  std::uint16_t randomBits;
  std::uint16_t rngEnable;
};

struct HxRsaOperands {
  HxNumber output;
  HxNumber input;
  HxNumber modulus;
  HxNumber exponent;
  HxNumber p;
  HxNumber q;
  HxNumber dp;
  HxNumber dq;
  HxNumber pinv;
};

struct HxDsaOperands {
  std::uint32_t fragmentCount;
  HxNumber* fragmentList;
  HxNumber r;
  HxNumber s;
  HxNumber q;
  HxNumber p;
  HxNumber g;
  HxNumber dsaKey;
  HxNumber userK;
  HxNumber v;
  std::uint16_t randomBits;
  std::uint16_t rngEnable;
  std::uint16_t hashMessage;
};

// The key request (104 bytes on the wire): ten 8-byte operand slots at offsets 12
// to 84, the opcode at 92. Zero it before setting any field.
struct HxKeyRequest {
  std::uint8_t reserved0[12];
  union {
    HxDhOperands dh;
    HxRsaOperands rsa;
    HxDsaOperands dsa;
  };
  std::uint32_t opcode;
  std::uint8_t reserved1[8];
};

// Sizes of the records as they cross to the driver.
inline constexpr std::uint32_t kHxResultSize = 32;
inline constexpr std::uint32_t kHxDeviceInfoSize = 32;
inline constexpr std::uint32_t kHxLocationSize = 32;
inline constexpr std::uint32_t kHxPciConfigSize = 64;
inline constexpr std::uint32_t kHxStatsQuerySize = 8;
inline constexpr std::uint32_t kHxStatsReplySize = 40;
inline constexpr std::uint32_t kHxEventSize = 12;
inline constexpr std::uint32_t kHxBoardCountSize = 4;  // a u32
inline constexpr std::uint32_t kHxKeyRequestSize = 104;
inline constexpr std::uint32_t kHxMathRequestSize = 64;
inline constexpr std::uint32_t kHxRngRequestSize = 32;
inline constexpr std::uint32_t kHxPacketRequestSize = 40;
inline constexpr std::uint32_t kHxPacketSetupSize = 12;
inline constexpr std::uint32_t kHxCryptoRequestSize = 144;
// The diagnostics program always sends key, math and RNG requests in a buffer this size.
inline constexpr std::uint32_t kKeyRequestBufferSize = 104;

static_assert(sizeof(HxResult) == kHxResultSize);
static_assert(sizeof(HxDeviceInfo) == kHxDeviceInfoSize && offsetof(HxDeviceInfo, deviceType) == 24);
static_assert(sizeof(HxLocation) == kHxLocationSize && offsetof(HxLocation, device) == 24 &&
              offsetof(HxLocation, bus) == 28);
static_assert(sizeof(HxPciConfig) == kHxPciConfigSize);
static_assert(sizeof(HxStatsQuery) == kHxStatsQuerySize);
static_assert(sizeof(HxStatsReply) == kHxStatsReplySize && offsetof(HxStatsReply, boardStatus) == 36);
static_assert(sizeof(HxEvent) == kHxEventSize);

}  // namespace hx::devaccess
