// Crypto runs, packets and the packet authentication set-up.
#include <algorithm>

#include "hx/engines/crypto_run.hpp"
#include "hx/engines/packet_engine.hpp"
#include "request_context.hpp"

namespace hx::driver {

using devaccess::HxResult;

namespace {

// The two kinds of request report in opposite senses, so a handler must pass its own constant to
// BeginOperation and Failed: a packet failing with 0 would read as a success.
constexpr std::uint32_t kCryptoFailure = 0;     // crypto runs succeed with 1
constexpr std::uint32_t kPacketFailure = 0x20;  // packets succeed with 0

// Counts whole 8-byte blocks, so 24 bytes add 3 blocks and 192 bits. Both products are cut to 32
// bits before they reach the board's counters.
void CountCiphered(Board& board, bool encrypted, std::uint64_t bytes) {
  board.Count(encrypted ? Board::BlocksEncrypted : Board::BlocksDecrypted, static_cast<std::uint32_t>(bytes / 8));
  board.Count(encrypted ? Board::BitsEncrypted : Board::BitsDecrypted, static_cast<std::uint32_t>(bytes * 8));
}

// Failures found after BeginOperation return through here, so that the board's error count and the
// failed reply stay together.
wire::ControlReply Failed(const wire::ControlRequest& request, Board& board, Failure failure, std::uint32_t value) {
  board.Count(Board::CryptoErrs);
  return ResultReply(request, FailureResult(failure, value));
}

wire::ControlReply Succeeded(const wire::ControlRequest& request, std::uint32_t value, const Elapsed& elapsed) {
  HxResult result{};
  result.result = value;
  result.elapsed = elapsed.Nanoseconds();
  return ResultReply(request, result);
}

}  // namespace

wire::ControlReply HandleCryptoRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request) {
  using namespace devaccess;
  // When an early reply is set the request ends with it; op.board is dereferenced only past this
  // test.
  auto op = BeginOperation(boards, session, request, Board::CryptoErrs, kCryptoFailure);
  if (op.early) return *op.early;
  Elapsed elapsed;
  RequestView view(request);
  const std::uint32_t mode = view.U32(wire::kCryptoMode);
  const std::uint32_t packets = view.U32(wire::kCryptoPacketCount);
  const std::uint32_t inputLength = view.U32(wire::kCryptoInputLength);
  const std::uint32_t outputLength = view.U32(wire::kCryptoOutputLength);
  // Lengths, packet count and mode are settled before any area is asked for or the engine runs. An
  // output length of 0 passes here, since a run may need no output.
  if (inputLength == 0 || inputLength > kMaxCryptoBytes || outputLength > kMaxCryptoBytes ||
      packets > kMaxCryptoPackets ||
      engines::CryptoRunCheck(mode, inputLength, packets) != engines::CryptoRunStatus::Ok)
    return Failed(request, *op.board, Failure::BadRequest, kCryptoFailure);
  // The size comes from the mode and input, not from the caller, whose output length is only an
  // upper limit. If 64 bytes are required, a stated 100 yields an area of 64, and a stated 56
  // fails with Capacity.
  auto required = engines::CryptoRunOutputSize(mode, inputLength, packets);
  auto input = view.Area(view.U32(wire::kCryptoInput), inputLength, wire::kBufferIn);
  if (view.bad() || input.empty() || !required) return Failed(request, *op.board, Failure::BadRequest, kCryptoFailure);
  if (*required > outputLength) return Failed(request, *op.board, Failure::Capacity, kCryptoFailure);
  auto output = view.Area(view.U32(wire::kCryptoOutput), static_cast<std::uint32_t>(*required), wire::kBufferOut);
  if (view.bad() || (output.empty() && *required > 0))
    return Failed(request, *op.board, Failure::BadRequest, kCryptoFailure);

  const auto& rec = view.record();
  // The three fixed-size spans take record bytes 0-7, 8-31 and 32-95, so the record must hold at
  // least 96 bytes; building a span from a pointer checks nothing.
  auto run = engines::CryptoRun(mode, std::span<const std::uint8_t, 8>(rec.data(), 8),
                                std::span<const std::uint8_t, 24>(rec.data() + 8, 24),
                                std::span<const std::uint8_t, 64>(rec.data() + 32, 64), input, packets);
  // The output area is exactly *required bytes long, so a run of any other size must stop here:
  // the copy below writes as many bytes as the run produced.
  if (!run.ok() || run.output.size() != *required) return Failed(request, *op.board, Failure::NoResult, kCryptoFailure);
  std::copy(run.output.begin(), run.output.end(), output.begin());
  // An injected corruption comes after a good run and changes no status: the reply still reports a
  // pass and the bytes are still counted.
  if (op.fault == Fault::Corrupt) Corrupt(output);
  // Modes with neither DES flag leave the cipher counters alone. Encoding counts the input length,
  // decoding the length of the output.
  const bool ciphered = (mode & (HX_CRYPTO_DES | HX_CRYPTO_3DES)) != 0;
  if (ciphered) {
    const bool encode = (mode & HX_CRYPTO_ENCODE) != 0;
    CountCiphered(*op.board, encode, encode ? inputLength : run.output.size());
  }
  return Succeeded(request, kResultPassed, elapsed);
}

wire::ControlReply HandlePacketRequest(BoardSet& boards, const Session& session, wire::ControlRequest& request) {
  using namespace devaccess;
  auto op = BeginOperation(boards, session, request, Board::CryptoErrs, kPacketFailure);
  if (op.early) return *op.early;
  Elapsed elapsed;
  RequestView view(request);
  const std::uint32_t operation = view.U32(wire::kPacketOperation);
  const std::uint32_t dataLen = view.U32(wire::kPacketDataLen);
  const std::uint32_t packetLen = view.U32(wire::kPacketPacketLen);
  // The packet must be whole 8-byte blocks inside the data area: with 100 bytes of data a packet
  // of 96 passes, while 100 fails because 4 bytes are left over. An empty data area is refused
  // too, since packetLen must be at least 1.
  if (dataLen > kMaxCryptoBytes || packetLen == 0 || packetLen > dataLen || packetLen % 8 != 0 ||
      (operation != kPacketEncrypt && operation != kPacketDecrypt))
    return Failed(request, *op.board, Failure::BadRequest, kPacketFailure);
  auto digest = view.Area(view.U32(wire::kPacketDigest), kPacketDigestSize, wire::kBufferOut);
  auto key = view.Area(view.U32(wire::kPacketKey), kPacketKeySize, wire::kBufferIn);
  auto iv = view.Area(view.U32(wire::kPacketIv), kPacketIvSize, wire::kBufferIn);
  auto state = view.Area(view.U32(wire::kPacketMacState), kPacketMacStateSize, wire::kBufferIn);
  // The packet is read and returned through this one area; the engine is given only its first
  // packetLen bytes.
  auto data = view.Area(view.U32(wire::kPacketData), dataLen, wire::kBufferIn | wire::kBufferOut);
  // All five areas are judged together before their pointers become fixed-size spans, which would
  // not notice a missing area.
  if (view.bad() || digest.empty() || key.empty() || iv.empty() || state.empty() || data.empty())
    return Failed(request, *op.board, Failure::BadRequest, kPacketFailure);
  const auto status = engines::PacketOperation(
      operation, std::span<const std::uint8_t, kPacketKeySize>(key.data(), kPacketKeySize),
      std::span<const std::uint8_t, kPacketIvSize>(iv.data(), kPacketIvSize),
      std::span<const std::uint8_t, kPacketMacStateSize>(state.data(), kPacketMacStateSize), data.first(packetLen),
      std::span<std::uint8_t, kPacketDigestSize>(digest.data(), kPacketDigestSize));
  if (status != engines::PacketStatus::Ok) return Failed(request, *op.board, Failure::NoResult, kPacketFailure);
  if (op.fault == Fault::Corrupt) Corrupt(digest);
  CountCiphered(*op.board, operation == kPacketEncrypt, packetLen);
  return Succeeded(request, kResultOk, elapsed);
}

// Unlike the two handlers above, this one reports failure as a failed call with an error code, not
// as a result record, and adds nothing to CryptoErrs itself.
wire::ControlReply HandlePacketSetup(BoardSet& boards, const Session& session, wire::ControlRequest& request) {
  using namespace devaccess;
  Board* board = OperationBoard(boards, session);
  if (!board || board->TakeFault(true, request.code) == Fault::Refuse) return FailCall(kErrorGenFailure);
  RequestView view(request);
  auto key = view.Area(view.U32(wire::kSetupMacKey), kPacketMacKeySize, wire::kBufferIn);
  auto state = view.Area(view.U32(wire::kSetupMacState), kPacketMacStateSize, wire::kBufferOut);
  if (view.bad() || key.empty() || state.empty()) return FailCall(kErrorInvalidParameter);
  const auto prepared =
      engines::PacketSetup(std::span<const std::uint8_t, kPacketMacKeySize>(key.data(), kPacketMacKeySize));
  std::copy(prepared.begin(), prepared.end(), state.begin());
  // The prepared state travels back in its own area; the reply's record is simply the request's.
  wire::ControlReply reply;
  reply.ok = true;
  reply.record = request.record;
  return reply;
}

}  // namespace hx::driver
