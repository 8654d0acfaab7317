#include "hx/devaccess/wire_layout.hpp"

#include <cstring>

#include "hx/devaccess/control_codes.hpp"

namespace hx::devaccess::wire {

namespace {

// The native slots of the key request's operand union are 16 bytes apart.
constexpr std::size_t kNativeSlot = 16;
// Slots are reached as index times 16, not by member name, so these checks stop the build if
// padding or member order shifts: slot 6 of the DH operands must start at byte 96.
static_assert(sizeof(HxNumber) == kNativeSlot);
static_assert(offsetof(HxDhOperands, randomBits) == 6 * kNativeSlot);
static_assert(offsetof(HxDsaOperands, r) == 1 * kNativeSlot);
static_assert(offsetof(HxDsaOperands, randomBits) == 9 * kNativeSlot);
static_assert(offsetof(HxRsaOperands, pinv) == 8 * kNativeSlot);
// MarshalCrypto copies everything before `input` in one piece, which is right only while the
// native and wire offsets agree.
static_assert(offsetof(HxCryptoRequest, input) == kCryptoFixedPart);
static_assert(offsetof(HxCryptoRequest, packetCount) == kCryptoPacketCount);
static_assert(offsetof(HxCryptoRequest, mode) == kCryptoMode);

// Largest area a single call may carry (the frame must hold it with the record).
constexpr std::uint64_t kMaxCarried = kMaxFrame - 4096;

}  // namespace

std::uint32_t Get32(const Bytes& record, std::uint32_t offset) {
  // The first test keeps the subtraction from wrapping. In an 8-byte record, offset 6 leaves 2
  // bytes and reads as 0; Put32 drops such a write in the same way.
  if (offset > record.size() || record.size() - offset < 4) return 0;
  std::uint32_t v;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}

std::uint16_t Get16(const Bytes& record, std::uint32_t offset) {
  if (offset > record.size() || record.size() - offset < 2) return 0;
  std::uint16_t v;
  std::memcpy(&v, record.data() + offset, 2);
  return v;
}

void Put32(Bytes& record, std::uint32_t offset, std::uint32_t value) {
  if (offset > record.size() || record.size() - offset < 4) return;
  std::memcpy(record.data() + offset, &value, 4);
}

Marshaller::Marshaller(std::uint32_t code, void* input, std::uint32_t inputSize, std::uint32_t outputSize)
    : code_(code), input_(input), inputSize_(inputSize), outputSize_(outputSize) {}

// Returns the buffer's number counted from 1, because 0 in the record stands for no buffer, as
// with a null pointer. Buffers and areas grow together, so number n is entry n - 1 in both.
std::uint32_t Marshaller::AddBuffer(void* memory, std::uint32_t size, std::uint32_t flags) {
  if (memory == nullptr) return 0;
  std::uint64_t carried = size;
  for (const auto& a : areas_) carried += a.size;
  // The sum is 64-bit so that adding large sizes does not wrap. The 0 returned here would look
  // like a null pointer, so tooLarge_ makes Marshal refuse the whole request.
  if (carried > kMaxCarried || request_.buffers.size() >= kMaxBuffers) {
    tooLarge_ = true;
    return 0;
  }
  Buffer buffer;
  buffer.flags = flags;
  if (flags & kBufferIn) {
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    buffer.data.assign(bytes, bytes + size);
  } else {
    // Output-only memory is not read; the zeros just give the buffer its length.
    buffer.data.assign(size, 0);
  }
  request_.buffers.push_back(std::move(buffer));
  areas_.push_back({memory, flags, size});
  return static_cast<std::uint32_t>(request_.buffers.size());
}

std::uint32_t Marshaller::AddNumber(const HxNumber& number, std::uint32_t flags) {
  if (number.data == nullptr || number.bits == 0) return 0;
  return AddBuffer(number.data, NumberBytes(number.bits), flags);
}

bool Marshaller::MarshalKey() {
  auto* req = static_cast<HxKeyRequest*>(input_);
  Bytes& rec = request_.record;
  Put32(rec, kKeyOpcodeOffset, req->opcode);
  const KeyOperation* operation = FindKeyOperation(req->opcode);
  const auto* slots = reinterpret_cast<const std::uint8_t*>(&req->dh);
  for (std::uint32_t i = 0; i < kKeySlotCount; ++i) {
    const std::uint8_t* native = slots + i * kNativeSlot;
    const std::uint32_t offset = KeySlotOffset(i);
    // An unknown opcode's slots travel as raw bytes; the driver refuses it.
    const SlotUse use = operation != nullptr ? operation->slots[i] : SlotUse::Raw;
    switch (use) {
      case SlotUse::Unused: break;
      case SlotUse::Raw: std::memcpy(rec.data() + offset, native, 8); break;
      case SlotUse::In:
      case SlotUse::Out: {
        HxNumber number{};
        std::memcpy(&number, native, sizeof number);
        Put32(rec, offset, number.bits);
        Put32(rec, offset + 4, AddNumber(number, use == SlotUse::In ? kBufferIn : kBufferOut));
        break;
      }
      case SlotUse::Fragments: {
        const std::uint32_t count = req->dsa.fragmentCount;
        Put32(rec, offset, count);
        if (req->dsa.fragmentList == nullptr || count == 0) break;
        if (count > kMaxFragments) return false;
        Writer list;
        for (std::uint32_t f = 0; f < count; ++f) {
          list.U32(req->dsa.fragmentList[f].bits);
          list.U32(AddNumber(req->dsa.fragmentList[f], kBufferIn));
        }
        Put32(rec, offset + 4,
              AddBuffer(list.bytes().data(), static_cast<std::uint32_t>(list.bytes().size()), kBufferIn));
        break;
      }
    }
  }
  return true;
}

void Marshaller::MarshalMath() {
  auto* req = static_cast<HxMathRequest*>(input_);
  Bytes& rec = request_.record;
  const std::pair<std::uint32_t, HxNumber*> operands[] = {
      {kMathW, &req->w}, {kMathX, &req->x}, {kMathY, &req->y}, {kMathZ, &req->z}};
  for (auto [offset, number] : operands) {
    Put32(rec, offset, number->bits);
    Put32(rec, offset + 4, AddNumber(*number, kBufferIn));
  }
  // The bit count going out states how much room the caller has and sets the size of the promised
  // area; Unmarshal replaces it with the count from the reply.
  Put32(rec, kMathResult, req->result.bits);
  Put32(rec, kMathResult + 4, AddNumber(req->result, kBufferOut));
  Put32(rec, kMathOperation, req->operation);
}

void Marshaller::MarshalRng() {
  auto* req = static_cast<HxRngRequest*>(input_);
  Bytes& rec = request_.record;
  Put32(rec, 0, req->reserved0);
  Put32(rec, 4, req->reserved4);
  Put32(rec, kRngDriverWord, req->driverWord);
  Put32(rec, kRngLength, req->length);
  // The length is a bit count, so the area is NumberBytes(length) long while the record keeps the
  // bits.
  Put32(rec, kRngOutput, AddBuffer(req->output, NumberBytes(req->length), kBufferOut));
  Put32(rec, kRngMode, req->mode);
}

void Marshaller::MarshalPacket() {
  auto* req = static_cast<HxPacketRequest*>(input_);
  Bytes& rec = request_.record;
  Put32(rec, kPacketOperation, req->operation);
  Put32(rec, 4, req->reserved);
  Put32(rec, kPacketDigest, AddBuffer(req->digestPtr, kPacketDigestSize, kBufferOut));
  Put32(rec, kPacketKey, AddBuffer(req->keyPtr, kPacketKeySize, kBufferIn));
  Put32(rec, kPacketIv, AddBuffer(req->ivPtr, kPacketIvSize, kBufferIn));
  Put32(rec, kPacketMacState, AddBuffer(req->macStatePtr, kPacketMacStateSize, kBufferIn));
  // The data is changed in place, so one buffer travels both ways. The digest was added before it,
  // and the reply has to return the two in that order.
  Put32(rec, kPacketData, AddBuffer(req->dataPtr, req->dataLen, kBufferIn | kBufferOut));
  Put32(rec, kPacketDataLen, req->dataLen);
  Put32(rec, kPacketPacketLen, req->packetLen);
  Put32(rec, kPacketMacKey, AddBuffer(req->macKeyPtr, kPacketMacKeySize, kBufferIn));
}

void Marshaller::MarshalSetup() {
  auto* req = static_cast<HxPacketSetup*>(input_);
  Bytes& rec = request_.record;
  Put32(rec, kSetupOperation, req->operation);
  Put32(rec, kSetupMacKey, AddBuffer(req->macKeyPtr, kPacketMacKeySize, kBufferIn));
  Put32(rec, kSetupMacState, AddBuffer(req->macStatePtr, kPacketMacStateSize, kBufferOut));
}

void Marshaller::MarshalCrypto() {
  auto* req = static_cast<HxCryptoRequest*>(input_);
  Bytes& rec = request_.record;
  std::memcpy(rec.data(), req, kCryptoFixedPart);
  Put32(rec, kCryptoInput, AddBuffer(req->input, req->inputLength, kBufferIn));
  Put32(rec, kCryptoInputLength, req->inputLength);
  Put32(rec, kCryptoOutput, AddBuffer(req->output, req->outputLength, kBufferOut));
  Put32(rec, kCryptoOutputLength, req->outputLength);
}

std::optional<ControlRequest> Marshaller::Marshal() {
  request_ = {};
  areas_.clear();
  request_.code = code_;
  request_.outputSize = outputSize_;

  const ControlCodeInfo* row = FindControlCode(code_);
  layout_ = row != nullptr ? row->layout : RecordLayout::Plain;
  const std::uint32_t documented = layout_ != RecordLayout::Plain ? row->recordSize : 0;
  structured_ = documented != 0 && input_ != nullptr && inputSize_ >= documented && inputSize_ <= kMaxFrame / 2;
  if (!structured_) {
    // Pointer-free records (and records too short to hold their layout) travel as they are.
    if (input_ != nullptr && inputSize_ > 0) {
      if (inputSize_ > kMaxCarried) return std::nullopt;
      const auto* bytes = static_cast<const std::uint8_t*>(input_);
      request_.record.assign(bytes, bytes + inputSize_);
    }
    return request_;
  }

  request_.record.assign(inputSize_, 0);
  request_.buffers.reserve(kMaxBuffers);
  areas_.reserve(kMaxBuffers);
  switch (layout_) {
    case RecordLayout::Plain: break;
    case RecordLayout::Key:
      if (!MarshalKey()) return std::nullopt;
      break;
    case RecordLayout::Math: MarshalMath(); break;
    case RecordLayout::Rng: MarshalRng(); break;
    case RecordLayout::Packet: MarshalPacket(); break;
    case RecordLayout::PacketSetup: MarshalSetup(); break;
    case RecordLayout::Crypto: MarshalCrypto(); break;
  }
  if (tooLarge_) return std::nullopt;
  return request_;
}

bool Marshaller::Unmarshal(const ControlReply& reply) {
  // Output areas first: each comes back exactly as long as it went.
  std::size_t next = 0;
  for (const auto& area : areas_) {
    if (!(area.flags & kBufferOut)) continue;
    if (next >= reply.outBuffers.size() || reply.outBuffers[next].size() != area.size) return false;
    std::memcpy(area.memory, reply.outBuffers[next].data(), area.size);
    ++next;
  }
  if (next != reply.outBuffers.size()) return false;
  if (!structured_) return true;
  if (reply.record.size() != request_.record.size()) return false;

  const Bytes& rec = reply.record;
  switch (layout_) {
    case RecordLayout::Key: {
      auto* req = static_cast<HxKeyRequest*>(input_);
      const KeyOperation* operation = FindKeyOperation(req->opcode);
      if (operation == nullptr) break;
      auto* slots = reinterpret_cast<std::uint8_t*>(&req->dh);
      for (std::uint32_t i = 0; i < kKeySlotCount; ++i) {
        if (operation->slots[i] != SlotUse::Out) continue;
        const std::uint32_t bits = Get32(rec, KeySlotOffset(i));
        std::memcpy(slots + i * kNativeSlot + offsetof(HxNumber, bits), &bits, sizeof bits);
      }
      break;
    }
    case RecordLayout::Math: static_cast<HxMathRequest*>(input_)->result.bits = Get32(rec, kMathResult); break;
    case RecordLayout::Rng: {
      auto* req = static_cast<HxRngRequest*>(input_);
      req->length = Get32(rec, kRngLength);
      req->driverWord = Get32(rec, kRngDriverWord);
      break;
    }
    // Nothing else of these records comes back.
    case RecordLayout::Plain:
    case RecordLayout::Packet:
    case RecordLayout::PacketSetup:
    case RecordLayout::Crypto: break;
  }
  return true;
}

}  // namespace hx::devaccess::wire
