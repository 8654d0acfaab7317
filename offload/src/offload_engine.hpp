#pragma once
// The offload library's behaviour behind its exports: the switches, the routing of
// each request to the board's plain or CRT exponentiation, the key's own CRT numbers
// sent as they are, and the single key request per call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "async_crt_call.hpp"
#include "board_device.hpp"
#include "crt_params.hpp"

namespace hx::offload {

class OffloadEngine {
 public:
  // `board` is asked for the device under the lock on every call.
  OffloadEngine(std::unique_ptr<BoardSource> board, bool xpOrLater, DebugSink debug);

  // result <- base^exponent mod modulus on the board: 1 on success, 0 when nothing
  // was computed (result untouched). Never throws.
  int OffloadModExpo(const std::uint8_t* base, const std::uint8_t* exponent, std::uint32_t exponentBytes,
                     const std::uint8_t* modulus, std::uint32_t modulusBytes, std::uint8_t* result,
                     const void* reserved) noexcept;

  // result <- base^d mod n by the key's own CRT numbers, each `numbers.bytes` long:
  // one key request, nothing derived. 1 on success, 0 when nothing was computed
  // (result untouched). Never throws.
  struct KeyCrtNumbers {
    const std::uint8_t* p;
    const std::uint8_t* q;
    const std::uint8_t* dP;
    const std::uint8_t* dQ;
    const std::uint8_t* qInv;
    std::uint32_t bytes;
  };
  int OffloadModExpoCrt(const std::uint8_t* base, std::uint32_t modulusBytes, const KeyCrtNumbers& numbers,
                        std::uint8_t* result) noexcept;

  // The same without waiting for the board: the call, with its own copies of the
  // operands, once its key request is on its way (or, when it could not go without
  // waiting, answered already). Null when nothing is to be computed on the board
  // (refusals as OffloadModExpoCrt's, the breaker open, the driver gone). Never throws.
  std::unique_ptr<AsyncCrtCall> StartModExpoCrt(const std::uint8_t* base, std::uint32_t modulusBytes,
                                                const KeyCrtNumbers& numbers) noexcept;

  int EnableHWAccel(int on) noexcept;  // stores and returns 1 or 0
  bool hwAccelEnabled() const noexcept { return hwAccelEnabled_.load(std::memory_order_relaxed) != 0; }
  int EnableHWAccelPublicKey(int on) noexcept;  // same, for public exponents

  CrtState& crtState() { return crt_; }

  // Around fork(): the library's lock, then the board source's, are held across it,
  // so that a child inherits them free and what they guard whole (a thread of the
  // parent's in the middle of a call is not in the child to give them back). The
  // fork waits for a derivation under way, whose requests each wait their patience
  // at the most.
  void LockForFork();
  void UnlockAfterFork();

  // The board source opens its device again, under the library's lock, after the
  // process's settings changed (OffloadConfigure).
  void Reconfigure() noexcept;

  // The open device, asked for under the library's lock (which fork() waits for);
  // null when there is none. For the requests of the other exports (dh_offload.hpp).
  std::shared_ptr<BoardDevice> Device();
  void Debug(std::string_view text) noexcept;
  // body(), or `refused` with `text` on the debug output channel when body throws:
  // no exception leaves an export.
  template <typename Result, typename Body>
  Result Guarded(Result refused, std::string_view text, const Body& body) noexcept {
    try {
      return body();
    } catch (...) {
      Debug(text);
      return refused;
    }
  }

 private:
  int ModExpo(const std::uint8_t* base, const std::uint8_t* exponent, std::uint32_t exponentBytes,
              const std::uint8_t* modulus, std::uint32_t modulusBytes, std::uint8_t* result, const void* reserved);
  int ModExpoCrt(const std::uint8_t* base, std::uint32_t modulusBytes, const KeyCrtNumbers& numbers,
                 std::uint8_t* result);
  std::unique_ptr<AsyncCrtCall> StartCrt(const std::uint8_t* base, std::uint32_t modulusBytes,
                                         const KeyCrtNumbers& numbers);
  // Whether the board takes a CRT exponentiation of these arguments while the switch
  // is on.
  bool CrtCallFits(const std::uint8_t* base, std::uint32_t modulusBytes, const KeyCrtNumbers& numbers) const;
  // The key request of a CRT exponentiation by the key's own numbers, but for its
  // input and output.
  static void CrtKeyRequest(devaccess::HxKeyRequest& request, const KeyCrtNumbers& numbers);
  // Sends `request`, its input and output set here to base and a buffer of ours of
  // modulusBytes; on the board's success copies the answer into result. 1 or 0.
  static int Submit(BoardDevice& device, devaccess::HxKeyRequest& request, const std::uint8_t* base,
                    std::uint32_t modulusBytes, std::uint8_t* result);

  std::unique_ptr<BoardSource> board_;
  CrtState crt_;
  std::atomic<std::uint32_t> hwAccelEnabled_{1};
  std::atomic<std::uint32_t> hwAccelPublicKeyEnabled_{1};
};

}  // namespace hx::offload
