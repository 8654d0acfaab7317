// The documented 32-bit record layouts as the transport carries them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/wire_layout.hpp"

using namespace hx::devaccess;
using namespace hx::devaccess::wire;

TEST(WireLayout, ControlCodes) {
  // The codes are written out as literals so that a renumbered constant fails here even if both
  // ends of the transport take it from the same header.
  EXPECT_EQ(IOCTL_HX_KEY_REQUEST, 0x222007u);
  EXPECT_EQ(IOCTL_HX_GET_STATISTICS, 0x22201Fu);
  EXPECT_EQ(IOCTL_HX_PACKET_SETUP, 0x222037u);
  EXPECT_EQ(IOCTL_HX_GET_LOCATION, 0x222043u);
  EXPECT_EQ(IOCTL_HX_CANCEL_EVENT, 0x22204Fu);
  EXPECT_EQ(ControlCodeName(0x22200B), "IOCTL_HX_SELF_TEST");
}

// Follows one request through its whole trip: Marshal turns the caller's structure into a record
// and buffers, a reply is made up by hand, and Unmarshal copies the permitted parts back into the
// caller's structure and areas.
TEST(WireLayout, KeyRequestSlotsOpcodeAndWriteBack) {
  std::uint8_t base[128] = {1}, modulus[128] = {3}, exponent[3] = {1, 0, 1}, output[128] = {};
  HxKeyRequest request{};
  request.opcode = HX_OP_RSA_MOD_EXP;
  request.rsa.output = {1024, output};
  request.rsa.input = {1024, base};
  request.rsa.modulus = {1024, modulus};
  // Lengths are in bits and round up to whole bytes: 17 bits need the 3 bytes of exponent, and
  // 1024 bits fill the 128-byte areas.
  request.rsa.exponent = {17, exponent};
  Marshaller m(IOCTL_HX_KEY_REQUEST, &request, kHxKeyRequestSize, kHxResultSize);
  auto wire = m.Marshal();
  ASSERT_TRUE(wire);
  ASSERT_EQ(wire->record.size(), 104u);
  EXPECT_EQ(Get32(wire->record, 92), 0x22u);
  EXPECT_EQ(Get32(wire->record, 12), 1024u);  // output capacity
  EXPECT_EQ(Get32(wire->record, 36), 17u);    // exponent length
  ASSERT_EQ(wire->buffers.size(), 4u);
  // A pointer field holds a buffer number that starts at 1, since 0 stands for a null pointer;
  // hence the subtraction when indexing buffers.
  const std::uint32_t outputRef = Get32(wire->record, 16);
  EXPECT_EQ(wire->buffers[outputRef - 1].flags, kBufferOut);
  EXPECT_EQ(wire->buffers[Get32(wire->record, 40) - 1].data, std::vector<std::uint8_t>(exponent, exponent + 3));
  // The four RSA operands take offsets 12 to 43. The later length fields and the words after the
  // opcode must go out as zero, not as leftovers from the caller's memory.
  for (std::uint32_t offset : {44u, 52u, 60u, 68u, 76u, 84u, 96u, 100u}) EXPECT_EQ(Get32(wire->record, offset), 0u);

  // The driver writes 992 back and fills the area.
  ControlReply reply;
  reply.ok = true;
  reply.record = wire->record;
  Put32(reply.record, 12, 992);
  Put32(reply.record, 20, 5);  // an input length the driver has no business changing
  // The reply lists just the output areas, so there is one entry here although four buffers were
  // sent.
  reply.outBuffers = {std::vector<std::uint8_t>(128, 0x5A)};
  ASSERT_TRUE(m.Unmarshal(reply));
  EXPECT_EQ(request.rsa.output.bits, 992u);
  EXPECT_EQ(request.rsa.input.bits, 1024u);
  // The whole 128-byte area is copied back, not merely the 124 bytes that 992 bits need.
  EXPECT_EQ(output[127], 0x5A);

  // The caller's area has 128 bytes, so accepting 129 would write past its end.
  reply.outBuffers = {std::vector<std::uint8_t>(129, 0x5A)};
  EXPECT_FALSE(m.Unmarshal(reply)) << "an area that comes back longer than it went is refused";
}

TEST(WireLayout, DhAndDsaSmallFieldsAndFragments) {
  std::uint8_t g[4] = {2}, n[8] = {0xFF, 0xFF, 0xFF, 0x7F}, pub[8], priv[8];
  HxKeyRequest dh{};
  dh.opcode = HX_OP_DH_GENERATE;
  dh.dh.publicValue = {64, pub};
  dh.dh.privateValue = {64, priv};
  dh.dh.modulus = {31, n};
  dh.dh.generator = {2, g};
  dh.dh.randomBits = 20;
  dh.dh.rngEnable = 1;
  auto wire = Marshaller(IOCTL_HX_KEY_REQUEST, &dh, kHxKeyRequestSize, 32).Marshal();
  ASSERT_TRUE(wire);
  // randomBits and rngEnable are 16-bit fields that share the word at offset 60, so a 32-bit read
  // would mix them.
  EXPECT_EQ(Get16(wire->record, 60), 20u);
  EXPECT_EQ(Get16(wire->record, 62), 1u);
  EXPECT_EQ(Get32(wire->record, 52), 0u) << "no user private value";

  std::uint8_t hash[20] = {9}, r[20], s[20];
  HxNumber fragment{160, hash};
  HxKeyRequest dsa{};
  dsa.opcode = HX_OP_DSA_SIGN;
  dsa.dsa.fragmentCount = 1;
  dsa.dsa.fragmentList = &fragment;
  dsa.dsa.r = {160, r};
  dsa.dsa.s = {160, s};
  dsa.dsa.randomBits = 160;
  dsa.dsa.rngEnable = 1;
  dsa.dsa.hashMessage = 1;
  wire = Marshaller(IOCTL_HX_KEY_REQUEST, &dsa, kHxKeyRequestSize, 32).Marshal();
  ASSERT_TRUE(wire);
  // The meaning of an offset depends on the opcode: 12 holds the fragment count for DSA signing
  // but the output length for RSA.
  EXPECT_EQ(Get32(wire->record, 12), 1u);
  // The fragment list is nested. Offset 16 names a buffer of 8-byte entries, and an entry holds a
  // bit length followed by the number of another buffer, here the one with the hash.
  const auto& list = wire->buffers[Get32(wire->record, 16) - 1].data;
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(Get32(list, 0), 160u);
  EXPECT_EQ(wire->buffers[Get32(list, 4) - 1].data[0], 9);
  EXPECT_EQ(Get16(wire->record, 84), 160u);
  EXPECT_EQ(Get16(wire->record, 86), 1u);
  EXPECT_EQ(Get16(wire->record, 88), 1u);
}

TEST(WireLayout, ShortRecordsAndLargeBuffers) {
  // The diagnostics program's 104-byte buffers keep the documented layout at their start.
  std::uint8_t area[8];
  HxRngRequest rng{};
  // The length is in bits, so 61 rounds up to the 8-byte buffer checked below.
  rng.length = 61;
  rng.output = area;
  rng.mode = 1;
  auto wire = Marshaller(IOCTL_HX_RNG_GENERATE, &rng, kKeyRequestBufferSize, 32).Marshal();
  ASSERT_TRUE(wire);
  // The record keeps the size the caller passed; it is not cut down to the layout's own length.
  EXPECT_EQ(wire->record.size(), 104u);
  EXPECT_EQ(Get32(wire->record, 12), 61u);
  EXPECT_EQ(Get32(wire->record, 20), 1u);
  EXPECT_EQ(wire->buffers[0].data.size(), 8u);

  // Too short to hold the layout: the bytes travel as they are, with no buffers.
  wire = Marshaller(IOCTL_HX_KEY_REQUEST, &rng, 20, 32).Marshal();
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->record.size(), 20u);
  EXPECT_TRUE(wire->buffers.empty());

  // An area larger than a call can carry is refused before anything is read.
  HxCryptoRequest crypto{};
  crypto.input = area;
  // The area really has 8 bytes, so a marshaller that copied before checking the length would read
  // far beyond it.
  crypto.inputLength = 0x7FFFFFFF;
  EXPECT_FALSE(Marshaller(IOCTL_HX_CRYPTO_REQUEST, &crypto, kHxCryptoRequestSize, 32).Marshal());
}

// The documented 32-bit layouts, offset by offset as the driver's interface gives them
// (deliberately not taken from wire_layout.hpp, which client and daemon share: a moved
// constant there keeps every round trip working while the bytes no longer match what
// a driver expects).
namespace documented {

// Builds the expected bytes by hand, so a mistake in the shared Put and Get helpers cannot cancel
// itself out.
Bytes Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}
// The top byte is widened to unsigned before the shift, because a byte promoted to int could be
// shifted into the sign bit.
std::uint32_t Word(const Bytes& record, std::uint32_t offset) {
  return record[offset] | record[offset + 1] << 8 | record[offset + 2] << 16 |
         static_cast<std::uint32_t>(record[offset + 3]) << 24;
}
Bytes Le16(std::uint16_t value) { return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}; }
// Steps by 7 from a chosen first byte, wrapping at 256, so that swapped or shifted areas differ:
// Pattern(3, 0x20) gives 0x20, 0x27, 0x2E.
Bytes Pattern(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
  return bytes;
}

// A pointer field: the area it names travels as a buffer with these flags and bytes
// (an output-only area as zeros of its size), and the field holds that buffer's number.
struct Pointer {
  std::uint32_t offset;
  std::uint32_t flags;
  Bytes sent;
};

// The whole record must be `size` bytes: the given bytes at their offsets, each pointer
// field naming its own buffer, and zeros everywhere else.
void ExpectRecord(const ControlRequest& wire, std::uint32_t size,
                  const std::vector<std::pair<std::uint32_t, Bytes>>& fields, const std::vector<Pointer>& pointers) {
  // The ASSERT macros need a void function and leave just this helper, so the calling test carries
  // on after a failure here.
  ASSERT_EQ(wire.record.size(), size);
  ASSERT_EQ(wire.buffers.size(), pointers.size()) << "one buffer per area the record names";
  Bytes expected(size, 0);
  for (const auto& [offset, bytes] : fields) std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
  // Together with the equal counts above, marking the buffers already named proves that pointer
  // fields and buffers match one to one.
  std::vector<bool> named(wire.buffers.size(), false);
  for (const Pointer& pointer : pointers) {
    SCOPED_TRACE("pointer at offset " + std::to_string(pointer.offset));
    const std::uint32_t ref = Word(wire.record, pointer.offset);
    // Checked before ref - 1 is used as an index: 0 would mean a null pointer and wrap around.
    ASSERT_GE(ref, 1u);
    ASSERT_LE(ref, wire.buffers.size());
    EXPECT_FALSE(named[ref - 1]) << "buffer " << ref << " named twice";
    named[ref - 1] = true;
    EXPECT_EQ(wire.buffers[ref - 1].flags, pointer.flags);
    EXPECT_EQ(wire.buffers[ref - 1].data, pointer.sent);
    const Bytes field = Le32(ref);
    // The number actually found goes into the expected record, so the order of the buffers stays
    // free while the comparison below still covers the pointer fields.
    std::copy(field.begin(), field.end(), expected.begin() + pointer.offset);
  }
  // Comparing all words, not just the listed fields, also catches stray bytes in the gaps. Word
  // reads four bytes, so size must be a multiple of 4.
  for (std::uint32_t at = 0; at < size; at += 4) {
    EXPECT_EQ(Word(wire.record, at), Word(expected, at)) << "the word at offset " << at;
  }
}

}  // namespace documented

TEST(WireLayout, MathRequestHasTheDocumentedBytes) {
  using namespace documented;
  // The bit lengths below are mostly uneven so that rounding shows: 1021 bits take 128 bytes, 17
  // take 3, 999 take 125 and 33 take 5.
  Bytes w = Pattern(128, 0x10), x = Pattern(3, 0x20), y = Pattern(125, 0x30), z = Pattern(5, 0x40), result(128);
  HxMathRequest request{};
  request.w = {1021, w.data()};
  request.x = {17, x.data()};
  request.y = {999, y.data()};
  request.z = {33, z.data()};
  request.result = {1024, result.data()};
  request.operation = HX_MATH_MOD_INV;
  // The offload library sends the 64-byte record; the diagnostics program a 104-byte buffer.
  for (const std::uint32_t size : {64u, 104u}) {
    SCOPED_TRACE("sent as " + std::to_string(size) + " bytes");
    Marshaller m(IOCTL_HX_MATH_REQUEST, &request, size, kHxResultSize);
    const auto wire = m.Marshal();
    ASSERT_TRUE(wire);
    // For the 104-byte buffer this also requires the 40 bytes beyond the 64-byte layout to be
    // zero.
    ExpectRecord(
        *wire, size,
        {{12, Le32(1021)}, {20, Le32(17)}, {28, Le32(999)}, {36, Le32(33)}, {44, Le32(1024)}, {52, Le32(32)}},
        {{16, kBufferIn, w}, {24, kBufferIn, x}, {32, kBufferIn, y}, {40, kBufferIn, z}, {48, kBufferOut, Bytes(128)}});

    // The driver writes the result's length at offset 44; nothing else is taken back.
    ControlReply reply;
    reply.ok = true;
    reply.record = wire->record;
    // Little-endian 0xE0, 0x03 is 224 + 3 * 256 = 992; the upper two bytes of the word are already
    // zero.
    reply.record[44] = 0xE0;
    reply.record[45] = 0x03;  // 992
    // Turns 1021 (0x3FD) into 769 (0x301) in the reply, while the caller's w must keep 1021.
    reply.record[12] = 0x01;  // an operand length the driver has no business changing
    reply.outBuffers = {Bytes(128, 0x77)};
    ASSERT_TRUE(m.Unmarshal(reply));
    EXPECT_EQ(request.result.bits, 992u);
    EXPECT_EQ(request.w.bits, 1021u);
    EXPECT_EQ(result[127], 0x77);
    // Unmarshal left 992 in the request, and the second pass expects 1024 to be sent again.
    request.result.bits = 1024;
  }
}

TEST(WireLayout, RngRequestHasTheDocumentedBytes) {
  using namespace documented;
  Bytes area(8);
  HxRngRequest request{};
  request.length = 61;
  request.output = area.data();
  request.mode = 2;
  Marshaller m(IOCTL_HX_RNG_GENERATE, &request, kHxRngRequestSize, kHxResultSize);
  const auto wire = m.Marshal();
  ASSERT_TRUE(wire);
  ExpectRecord(*wire, 32, {{12, Le32(61)}, {20, Le32(2)}}, {{16, kBufferOut, Bytes(8)}});

  // The delivered length comes back from offset 12, the driver's word from offset 8.
  ControlReply reply;
  reply.ok = true;
  reply.record = wire->record;
  // Both 61 and 56 fit in one byte, so changing the lowest byte replaces the whole length.
  reply.record[12] = 56;
  reply.record[8] = 9;
  reply.outBuffers = {Bytes(8, 0x11)};
  ASSERT_TRUE(m.Unmarshal(reply));
  EXPECT_EQ(request.length, 56u);
  EXPECT_EQ(request.driverWord, 9u);
}

TEST(WireLayout, PacketRequestAndSetupHaveTheDocumentedBytes) {
  using namespace documented;
  // The record has no length fields for the digest, keys, IV and MAC state, so the marshaller must
  // know their sizes: 20, 24, 8, 40 and 64 bytes. Just the data area is sized by a field, dataLen.
  Bytes digest(20), key = Pattern(24, 0x50), iv = Pattern(8, 0x60), state = Pattern(40, 0x70),
                    data = Pattern(1456, 0x80), macKey = Pattern(64, 0x90);
  HxPacketRequest packet{};
  packet.operation = kPacketDecrypt;
  packet.digestPtr = digest.data();
  packet.keyPtr = key.data();
  packet.ivPtr = iv.data();
  packet.macStatePtr = state.data();
  packet.dataPtr = data.data();
  packet.dataLen = 1456;
  // Differs from dataLen on purpose: 1280 travels as a plain number, while the data buffer must
  // still have 1456 bytes.
  packet.packetLen = 1280;
  packet.macKeyPtr = macKey.data();
  auto wire = Marshaller(IOCTL_HX_PACKET_REQUEST, &packet, kHxPacketRequestSize, kHxResultSize).Marshal();
  ASSERT_TRUE(wire);
  // The operation sits at offset 0 here, whereas the values sent in key, math and RNG records
  // start at offset 12. The data area carries both flags because it is sent and also comes back.
  ExpectRecord(*wire, 40, {{0, Le32(22)}, {28, Le32(1456)}, {32, Le32(1280)}},
               {{8, kBufferOut, Bytes(20)},
                {12, kBufferIn, key},
                {16, kBufferIn, iv},
                {20, kBufferIn, state},
                {24, kBufferIn | kBufferOut, data},
                {36, kBufferIn, macKey}});

  Bytes setupState(40);
  HxPacketSetup setup{};
  setup.operation = kPacketEncrypt;
  setup.macKeyPtr = macKey.data();
  setup.macStatePtr = setupState.data();
  // The output size is 0 because the new MAC state returns through its own buffer.
  wire = Marshaller(IOCTL_HX_PACKET_SETUP, &setup, kHxPacketSetupSize, 0).Marshal();
  ASSERT_TRUE(wire);
  ExpectRecord(*wire, 12, {{0, Le32(21)}}, {{4, kBufferIn, macKey}, {8, kBufferOut, Bytes(40)}});
}

TEST(WireLayout, CryptoRequestHasTheDocumentedBytes) {
  using namespace documented;
  Bytes input = Pattern(96, 0xA0), output(112);
  HxCryptoRequest request{};
  const Bytes iv = Pattern(8, 1), key = Pattern(24, 2), authKey = Pattern(64, 3);
  // The IV, key and authentication key lie inside the record at offsets 0, 8 and 32, not behind
  // pointers, so this request has just two buffers.
  std::copy(iv.begin(), iv.end(), request.iv);
  std::copy(key.begin(), key.end(), request.key);
  std::copy(authKey.begin(), authKey.end(), request.authKey);
  request.mode = HX_CRYPTO_ENCODE | HX_CRYPTO_3DES | HX_CRYPTO_SHA1;
  request.optionWord = 1;
  // Different values in the two halves of one word reveal a swap: together they must read
  // 0x56781234.
  request.option112 = 0x1234;
  request.option114 = 0x5678;
  request.packetCount = 4;
  request.fragmentCount = 3;
  request.option124 = 0x9ABCDEF0;
  request.input = input.data();
  request.inputLength = 96;
  request.output = output.data();
  request.outputLength = 112;
  const auto wire = Marshaller(IOCTL_HX_CRYPTO_REQUEST, &request, kHxCryptoRequestSize, kHxResultSize).Marshal();
  ASSERT_TRUE(wire);
  ExpectRecord(*wire, 144,
               {{0, iv},
                {8, key},
                {32, authKey},
                {96, Le32(0x25)},
                {104, Le32(1)},
                {112, Le16(0x1234)},
                {114, Le16(0x5678)},
                {116, Le32(4)},
                {120, Le32(3)},
                {124, Le32(0x9ABCDEF0)},
                {132, Le32(96)},
                {140, Le32(112)}},
               {{128, kBufferIn, input}, {136, kBufferOut, Bytes(112)}});
}

// Encodes a valid request and checks that it decodes, then damages the bytes so that the decoder
// has to refuse them.
TEST(WireProtocol, DecodingRejectsTruncatedAndOversizedMessages) {
  ControlRequest request;
  request.code = IOCTL_HX_KEY_REQUEST;
  request.outputSize = 32;
  request.record.assign(104, 7);
  request.buffers.push_back({kBufferIn, {1, 2, 3}});
  request.buffers.push_back({kBufferOut, std::vector<std::uint8_t>(16)});
  auto bytes = EncodeControlRequest(request);
  auto decoded = DecodeControlRequest(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->record, request.record);
  EXPECT_EQ(decoded->buffers[1].data.size(), 16u);
  // Tries all shorter prefixes, from the empty message to one missing its last byte, so the
  // decoder has to check the remaining length before reading any field.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(DecodeControlRequest(std::span(bytes).first(cut))) << cut;
  }
  auto huge = bytes;
  // An output-only buffer travels as its size without contents, so the last four bytes are that
  // size. No bytes are missing from the changed message, so the decoder must limit the declared
  // size itself.
  Put32(huge, static_cast<std::uint32_t>(huge.size() - 4), 0xFFFFFFF0u);  // an output-only area of 4 GiB
  EXPECT_FALSE(DecodeControlRequest(huge));
}

// A reply goes back in a shared-region slot only when ReplyBound says it fits: the
// bound must hold for the longest reply a request can get.
TEST(WireProtocol, ReplyBoundHoldsTheLongestReply) {
  struct Case {
    const char* name;
    std::size_t record;
    std::uint32_t output;
    std::vector<std::pair<std::uint32_t, std::size_t>> buffers;  // flags, size
  };
  const Case cases[] = {
      {"no record, no buffers", 0, 4, {}},
      {"math request", 64, 32, {{kBufferIn, 256}, {kBufferIn, 256}, {kBufferIn, 256}, {kBufferOut, 256}}},
      {"packet request", 40, 32, {{kBufferOut, 20}, {kBufferIn, 24}, {kBufferIn | kBufferOut, 1456}}},
      {"outputs only", 104, 32, {{kBufferOut, 512}, {kBufferOut, 512}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRequest request;
    request.code = IOCTL_HX_MATH_REQUEST;
    request.outputSize = c.output;
    request.record.assign(c.record, 1);
    for (auto [flags, size] : c.buffers) request.buffers.push_back({flags, Bytes(size, 2)});
    ControlReply longest;
    longest.ok = true;
    // Fills the output to the full outputSize and returns the record at full length, to make the
    // reply as long as the request allows.
    longest.output.assign(c.output, 3);
    longest.record = request.record;
    // Asks for equality, not just a limit: a smaller bound would let a reply overrun its slot, and
    // a larger one would turn away replies that fit.
    EXPECT_EQ(EncodeControlReply(longest, request).size(), ReplyBound(request));
  }
}
