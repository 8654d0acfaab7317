#pragma once
// The documented 32-bit layouts of the driver records that carry pointers, and the
// conversion of their native in-memory forms (records.hpp) to and from the transport.
//
// A caller passes the native record and, as its size, the size the driver expects on
// the wire (104 for HxKeyRequest; 64 or 104 for HxMathRequest; 32 or 104 for
// HxRngRequest; 40, 12 and 144 for the packet, packet setup and crypto records). The
// wire record is that many bytes, the documented layout at its start and zeros after
// it. A size shorter than the documented record travels as raw bytes without buffers,
// and the driver refuses it.
#include <array>
#include <cstdint>
#include <optional>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/devaccess/wire_protocol.hpp"

namespace hx::devaccess::wire {

// HxKeyRequest: ten 8-byte slots from offset 12; opcode at 92.
inline constexpr std::uint32_t kKeySlotCount = 10;
constexpr std::uint32_t KeySlotOffset(std::uint32_t slot) { return 12 + 8 * slot; }
inline constexpr std::uint32_t kKeyOpcodeOffset = 92;

// How an operation uses each slot of the key request.
enum class SlotUse : std::uint8_t {
  Unused,     // zero
  In,         // HxNumber the driver reads
  Out,        // HxNumber the driver writes; its bits are the capacity, then the length
  Raw,        // 8 bytes of small fields (u16 randomBits, rngEnable, hashMessage)
  Fragments,  // u32 count + pointer to an array of HxNumber (DSA message fragments)
};
using KeySlotUses = std::array<SlotUse, kKeySlotCount>;

// The slot table of the key request: per opcode, how each slot is used, and which of
// its In slots a caller may leave empty (bit i for slot i). The client's marshaller
// and the driver's key operations both read it.
struct KeyOperation {
  std::uint32_t opcode;
  KeySlotUses slots;
  std::uint32_t optionalIn;
};
// clang-format off
inline constexpr std::array<KeyOperation, 6> kKeyOperations = [] {
  using U = SlotUse;
  return std::array<KeyOperation, 6>{{
      {HX_OP_DH_GENERATE,     {U::Out, U::Out, U::Unused, U::In, U::In, U::In, U::Raw, U::Unused, U::Unused, U::Unused},
       1u << 5},  // the private value, or random bits
      {HX_OP_DH_AGREE,        {U::In, U::In, U::Out, U::In, U::Unused, U::Unused, U::Raw, U::Unused, U::Unused, U::Unused},
       0},
      {HX_OP_RSA_MOD_EXP,     {U::Out, U::In, U::In, U::In, U::Unused, U::Unused, U::Unused, U::Unused, U::Unused, U::Unused},
       0},
      {HX_OP_RSA_MOD_EXP_CRT, {U::Out, U::In, U::Unused, U::Unused, U::In, U::In, U::In, U::In, U::In, U::Unused},
       0},
      {HX_OP_DSA_SIGN,        {U::Fragments, U::Out, U::Out, U::In, U::In, U::In, U::In, U::In, U::Unused, U::Raw},
       1u << 7},  // k, or random bits
      {HX_OP_DSA_VERIFY,      {U::Fragments, U::In, U::In, U::In, U::In, U::In, U::In, U::Unused, U::Out, U::Raw},
       0},
  }};
}();
// clang-format on
static_assert(
    [] {
      for (const KeyOperation& operation : kKeyOperations)
        for (std::uint32_t slot = 0; slot < kKeySlotCount; ++slot)
          if ((operation.optionalIn >> slot & 1) != 0 && operation.slots[slot] != SlotUse::In) return false;
      return true;
    }(),
    "only In slots are optional");

// The row of `opcode`; null for an unknown opcode.
constexpr const KeyOperation* FindKeyOperation(std::uint32_t opcode) {
  for (const KeyOperation& operation : kKeyOperations)
    if (operation.opcode == opcode) return &operation;
  return nullptr;
}

// Most fragments a DSA request may carry.
inline constexpr std::uint32_t kMaxFragments = 4;

// HxMathRequest (64): W, X, Y, Z, result as (bits, pointer) pairs, then operation.
inline constexpr std::uint32_t kMathW = 12, kMathX = 20, kMathY = 28, kMathZ = 36, kMathResult = 44,
                               kMathOperation = 52;
// HxRngRequest (32).
inline constexpr std::uint32_t kRngDriverWord = 8, kRngLength = 12, kRngOutput = 16, kRngMode = 20;
// HxPacketRequest (40).
inline constexpr std::uint32_t kPacketOperation = 0, kPacketDigest = 8, kPacketKey = 12, kPacketIv = 16,
                               kPacketMacState = 20, kPacketData = 24, kPacketDataLen = 28, kPacketPacketLen = 32,
                               kPacketMacKey = 36;
// HxPacketSetup (12).
inline constexpr std::uint32_t kSetupOperation = 0, kSetupMacKey = 4, kSetupMacState = 8;
// HxCryptoRequest (144): the first 128 bytes are the same in memory and on the wire.
inline constexpr std::uint32_t kCryptoFixedPart = 128;
inline constexpr std::uint32_t kCryptoMode = 96, kCryptoPacketCount = 116, kCryptoFragmentCount = 120,
                               kCryptoInput = 128, kCryptoInputLength = 132, kCryptoOutput = 136,
                               kCryptoOutputLength = 140;

// Bytes of a number of `bits` bits.
constexpr std::uint32_t NumberBytes(std::uint32_t bits) { return (bits + 7) / 8; }

// Little-endian field access on a wire record; out-of-range reads give 0 and
// out-of-range writes are dropped.
std::uint32_t Get32(const Bytes& record, std::uint32_t offset);
std::uint16_t Get16(const Bytes& record, std::uint32_t offset);
void Put32(Bytes& record, std::uint32_t offset, std::uint32_t value);

// Client side: builds the transport form of a request from the caller's memory, and
// copies the driver's write-backs into it. Marshal fails (empty) when an area the
// record names is too large to carry.
class Marshaller {
 public:
  Marshaller(std::uint32_t code, void* input, std::uint32_t inputSize, std::uint32_t outputSize);
  std::optional<ControlRequest> Marshal();
  // Writes back the record fields and output areas of a reply. False when the reply
  // does not match the request.
  bool Unmarshal(const ControlReply& reply);

 private:
  struct Area {
    void* memory;
    std::uint32_t flags;
    std::uint32_t size;
  };
  std::uint32_t AddBuffer(void* memory, std::uint32_t size, std::uint32_t flags);
  std::uint32_t AddNumber(const HxNumber& number, std::uint32_t flags);
  bool MarshalKey();
  void MarshalMath();
  void MarshalRng();
  void MarshalPacket();
  void MarshalSetup();
  void MarshalCrypto();

  std::uint32_t code_;
  RecordLayout layout_ = RecordLayout::Plain;  // the code's, set by Marshal
  void* input_;
  std::uint32_t inputSize_;
  std::uint32_t outputSize_;
  ControlRequest request_;
  std::vector<Area> areas_;
  bool structured_ = false;
  bool tooLarge_ = false;
};

}  // namespace hx::devaccess::wire
