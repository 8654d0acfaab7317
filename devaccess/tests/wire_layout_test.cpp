// The documented 32-bit record layouts as the transport carries them.
#include <gtest/gtest.h>

#include <cstring>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/wire_layout.hpp"

using namespace hx::devaccess;
using namespace hx::devaccess::wire;

TEST(WireLayout, ControlCodes) {
  EXPECT_EQ(IOCTL_HX_KEY_REQUEST, 0x222007u);
  EXPECT_EQ(IOCTL_HX_GET_STATISTICS, 0x22201Fu);
  EXPECT_EQ(IOCTL_HX_PACKET_SETUP, 0x222037u);
  EXPECT_EQ(IOCTL_HX_GET_LOCATION, 0x222043u);
  EXPECT_EQ(IOCTL_HX_CANCEL_EVENT, 0x22204Fu);
  EXPECT_EQ(ControlCodeName(0x22200B), "IOCTL_HX_SELF_TEST");
}

TEST(WireLayout, KeyRequestSlotsOpcodeAndWriteBack) {
  std::uint8_t base[128] = {1}, modulus[128] = {3}, exponent[3] = {1, 0, 1}, output[128] = {};
  HxKeyRequest request{};
  request.opcode = HX_OP_RSA_MOD_EXP;
  request.rsa.output = {1024, output};
  request.rsa.input = {1024, base};
  request.rsa.modulus = {1024, modulus};
  request.rsa.exponent = {17, exponent};
  Marshaller m(IOCTL_HX_KEY_REQUEST, &request, kHxKeyRequestSize, kHxResultSize);
  auto wire = m.Marshal();
  ASSERT_TRUE(wire);
  ASSERT_EQ(wire->record.size(), 104u);
  EXPECT_EQ(Get32(wire->record, 92), 0x22u);
  EXPECT_EQ(Get32(wire->record, 12), 1024u);  // output capacity
  EXPECT_EQ(Get32(wire->record, 36), 17u);    // exponent length
  ASSERT_EQ(wire->buffers.size(), 4u);
  const std::uint32_t outputRef = Get32(wire->record, 16);
  EXPECT_EQ(wire->buffers[outputRef - 1].flags, kBufferOut);
  EXPECT_EQ(wire->buffers[Get32(wire->record, 40) - 1].data, std::vector<std::uint8_t>(exponent, exponent + 3));
  for (std::uint32_t offset : {44u, 52u, 60u, 68u, 76u, 84u, 96u, 100u}) EXPECT_EQ(Get32(wire->record, offset), 0u);

  // The driver writes 992 back and fills the area.
  ControlReply reply;
  reply.ok = true;
  reply.record = wire->record;
  Put32(reply.record, 12, 992);
  Put32(reply.record, 20, 5);  // an input length the driver has no business changing
  reply.outBuffers = {std::vector<std::uint8_t>(128, 0x5A)};
  ASSERT_TRUE(m.Unmarshal(reply));
  EXPECT_EQ(request.rsa.output.bits, 992u);
  EXPECT_EQ(request.rsa.input.bits, 1024u);
  EXPECT_EQ(output[127], 0x5A);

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
  EXPECT_EQ(Get32(wire->record, 12), 1u);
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
  rng.length = 61;
  rng.output = area;
  rng.mode = 1;
  auto wire = Marshaller(IOCTL_HX_RNG_GENERATE, &rng, kKeyRequestBufferSize, 32).Marshal();
  ASSERT_TRUE(wire);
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
  crypto.inputLength = 0x7FFFFFFF;
  EXPECT_FALSE(Marshaller(IOCTL_HX_CRYPTO_REQUEST, &crypto, kHxCryptoRequestSize, 32).Marshal());
}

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
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(DecodeControlRequest(std::span(bytes).first(cut))) << cut;
  }
  auto huge = bytes;
  Put32(huge, huge.size() - 4, 0xFFFFFFF0u);  // an output-only area of 4 GiB
  EXPECT_FALSE(DecodeControlRequest(huge));
}
