#pragma once
// The library's view of the board: one math request, one key request, and where the
// open device comes from. The real board sits behind the driver's device
// (library_board.hpp); tests put a software board in its place.
#include <memory>

#include "hx/devaccess/records.hpp"

namespace hx::offload {

using devaccess::HxKeyRequest;
using devaccess::HxMathRequest;
using devaccess::HxResult;

class MathDevice {
 public:
  virtual ~MathDevice() = default;
  // One IOCTL_HX_MATH_REQUEST with the 64-byte record. False when the call itself
  // fails; otherwise reply holds the board's answer and the record its write-backs.
  virtual bool SubmitMath(HxMathRequest& request, HxResult& reply) = 0;
  // False while the board is left alone because a call went unanswered: a failed
  // request then says nothing about its operands, and the next one would fail too.
  virtual bool answering() const { return true; }
};

// A key request sent without waiting (BoardDevice::StartKey), until it ends. One
// thread at a time uses it; dropped while still out, it is given up on.
class PendingKey {
 public:
  virtual ~PendingKey() = default;
  // Readable once Finish has something to say: the answer is in, or the call's
  // patience ran out, or the driver went away.
  virtual int descriptor() const = 0;
  enum class State { kPending, kAnswered, kFailed };
  // Never blocks; kAnswered: the reply and the record hold the board's answer.
  virtual State Finish() = 0;
};

class BoardDevice : public MathDevice {
 public:
  // One IOCTL_HX_KEY_REQUEST with the 104-byte record. Safe to call from many
  // threads at once.
  virtual bool SubmitKey(HxKeyRequest& request, HxResult& reply) = 0;
  // The same without waiting: the request, every buffer it names and the reply stay
  // as they are until the pending request ends. Null when the call is over already:
  // it failed (*failed), or it was sent by SubmitKey, which waits (a device that
  // cannot send without waiting, or has no room for it now), and reply holds the answer.
  virtual std::unique_ptr<PendingKey> StartKey(HxKeyRequest& request, HxResult& reply, bool* failed) {
    *failed = !SubmitKey(request, reply);
    return nullptr;
  }
};

class BoardSource {
 public:
  virtual ~BoardSource() = default;
  // The open device, opening it first when none is open (or the open one lost its
  // driver); null when it does not open. Called with the library's lock held.
  virtual std::shared_ptr<BoardDevice> Acquire() = 0;
  // Around fork(), with the library's lock held: the locks of the source's own
  // state are held across it, so that the child inherits them free.
  virtual void LockForFork() {}
  virtual void UnlockAfterFork() {}
  // After a change of the process's settings, with the library's lock held: the next
  // call finds the device they name.
  virtual void Reconfigure() {}
};

}  // namespace hx::offload
