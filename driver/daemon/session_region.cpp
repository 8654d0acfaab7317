#include "session_region.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstring>

#include "hx/devaccess/device.hpp"
#include "hx/devaccess/futex.hpp"
#include "request_dispatch.hpp"

namespace hx::driver {

namespace shared = devaccess::shared;
namespace wire = devaccess::wire;
using shared::Word;

namespace {

// A client whose doorbell or submitted count moves this often in a row with no request
// to take is ignored (it can only be hostile) until a request is found in its region.
constexpr unsigned kMaxVain = 64;
// What decoding one slot's request may allocate: its buffers and its reply.
constexpr std::size_t kDecodeBudget = 4 * shared::kPayloadBytes;

}  // namespace

struct SessionRegion::SlotWork {
  std::uint32_t slot = 0;
  std::uint32_t sequence = 0;
  wire::Bytes request;  // the copy of the slot's payload
  wire::Bytes reply;
  bool tooLong = false;
  bool notify = false;  // the request asked for the notify descriptor, by the driver's copy of the state
};

std::shared_ptr<SessionRegion> SessionRegion::Create(std::shared_ptr<Session> session, RequestHandler& handler,
                                                     bool notify) {
  auto memory = SealedMemory::Create("hxboardd-session", shared::kRegionBytes, false);
  if (!memory) return nullptr;
  // Non-blocking: a client that never reads its eventfd cannot stall the answering
  // worker (a full count only loses the wake-up it would have had).
  NotifyFds notifyFds;
  for (std::size_t slot = 0; notify && slot < notifyFds.size(); ++slot) {
    notifyFds[slot] = platform::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!notifyFds[slot].valid()) return nullptr;
  }
  void* base = memory->data();
  Word(base, shared::kMagicOffset).store(shared::kRegionMagic);
  Word(base, shared::kVersionOffset).store(shared::kRegionVersion);
  Word(base, shared::kSlotCountOffset).store(shared::kRegionSlots);
  Word(base, shared::kSlotBytesOffset).store(shared::kSlotBytes);
  return std::shared_ptr<SessionRegion>(
      new SessionRegion(std::move(*memory), std::move(notifyFds), std::move(session), handler));
}

SessionRegion::SessionRegion(SealedMemory memory, NotifyFds notify, std::shared_ptr<Session> session,
                             RequestHandler& handler)
    : memory_(std::move(memory)), notify_(std::move(notify)), session_(std::move(session)), handler_(handler) {
  scanned_ = Word(memory_.data(), shared::kSubmittedOffset).load();
  heard_ = Word(memory_.data(), shared::kDoorbellOffset).load();
}

std::vector<platform::UniqueFd> SessionRegion::ShareNotify() const {
  std::vector<platform::UniqueFd> shared;
  if (descriptors() == 0) return shared;
  for (const platform::UniqueFd& fd : notify_) {
    shared.emplace_back(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!shared.back().valid()) return {};
  }
  return shared;
}

std::uint8_t* SessionRegion::Slot(std::uint32_t slot) const {
  return static_cast<std::uint8_t*>(memory_.data()) + shared::SlotOffset(slot);
}

std::uint32_t* SessionRegion::Doorbell() { return shared::WordAt(memory_.data(), shared::kDoorbellOffset); }

void SessionRegion::HeardDoorbell(std::uint32_t value) {
  // Every worker asleep when it rang may find the same ring.
  if (value == heard_) return;
  heard_ = value;
  if (!Pending()) RangInVain();
}

void SessionRegion::RangInVain() {
  if (vain_ < kMaxVain) ++vain_;
}

bool SessionRegion::Ignored() { return vain_ >= kMaxVain; }

bool SessionRegion::Pending() {
  if (closed_.load(std::memory_order_relaxed)) return false;
  return waiting_.load(std::memory_order_relaxed) != 0 ||
         Word(memory_.data(), shared::kSubmittedOffset).load(std::memory_order_seq_cst) !=
             scanned_.load(std::memory_order_relaxed);
}

std::optional<WorkerPool::Job> SessionRegion::Take() {
  if (closed_) return std::nullopt;
  const std::uint32_t submitted = Word(memory_.data(), shared::kSubmittedOffset).load(std::memory_order_acquire);
  std::uint32_t waiting = waiting_.exchange(0);
  if (submitted != scanned_.load()) {
    scanned_ = submitted;
    for (std::uint32_t slot = 0; slot < shared::kRegionSlots; ++slot) {
      // The state first: a slot still busy with its last request is noted by Publish
      // when a new request came meanwhile.
      const std::uint32_t state = Word(Slot(slot), shared::kStateOffset).load(std::memory_order_seq_cst);
      if ((state & shared::kSlotStateMask) == shared::kSlotRequest && !busy_[slot]) waiting |= 1u << slot;
    }
  }
  std::optional<WorkerPool::Job> job;
  while (waiting != 0 && !job) {
    // The slots take turns too: the first waiting one from where the last look ended.
    const std::uint32_t rotated = std::rotr(waiting, static_cast<int>(next_));
    const std::uint32_t slot = (static_cast<std::uint32_t>(std::countr_zero(rotated)) + next_) % shared::kRegionSlots;
    waiting &= ~(1u << slot);
    std::uint8_t* base = Slot(slot);
    const std::uint32_t state = Word(base, shared::kStateOffset).load(std::memory_order_acquire);
    if (busy_[slot] || (state & shared::kSlotStateMask) != shared::kSlotRequest) continue;
    busy_[slot] = true;
    next_ = (slot + 1) % shared::kRegionSlots;
    vain_ = 0;
    // Copied once: the length is bounded before the payload is read, and nothing is
    // read from the slot again.
    auto work = std::make_shared<SlotWork>();
    work->slot = slot;
    work->notify = (state & shared::kSlotNotify) != 0;
    work->sequence = Word(base, shared::kSequenceOffset).load(std::memory_order_relaxed);
    const std::uint32_t length = Word(base, shared::kLengthOffset).load(std::memory_order_relaxed);
    if (length > shared::kPayloadBytes) {
      work->tooLong = true;
    } else {
      work->request.assign(base + shared::kPayloadOffset, base + shared::kPayloadOffset + length);
    }
    auto self = shared_from_this();
    job = WorkerPool::Job{[self, work] {
                            work->reply = work->tooLong ? RefusalReply(devaccess::kErrorInvalidParameter)
                                                        : Answer(work->request, self->handler_, self->session_);
                            if (work->reply.size() > shared::kPayloadBytes)
                              work->reply = RefusalReply(devaccess::kErrorNotEnoughMemory);
                          },
                          [self, work] { self->Publish(*work); }};
  }
  waiting_.fetch_or(waiting);
  return job;
}

wire::Bytes SessionRegion::Answer(std::span<const std::uint8_t> request, RequestHandler& handler,
                                  const std::shared_ptr<Session>& session) {
  try {
    AdmittedRequest admitted = AdmitRequest(request, kDecodeBudget, RequestPath::Slot);
    if (admitted.route == AdmittedRequest::Route::Refused) return std::move(admitted.refusal);
    // Whatever its code, a slot's request is answered here, on the worker that took it.
    return AnswerRequest(handler, session, admitted.request);
  } catch (const std::bad_alloc&) {
    return RefusalReply(devaccess::kErrorNotEnoughMemory);
  }
}

void SessionRegion::Publish(const SlotWork& work) {
  std::uint8_t* base = Slot(work.slot);
  std::memcpy(base + shared::kPayloadOffset, work.reply.data(), work.reply.size());
  Word(base, shared::kLengthOffset).store(static_cast<std::uint32_t>(work.reply.size()), std::memory_order_relaxed);
  Word(base, shared::kSequenceOffset).store(work.sequence, std::memory_order_relaxed);
  const std::uint32_t before =
      Word(base, shared::kStateOffset).exchange(shared::kSlotAnswer, std::memory_order_seq_cst);
  busy_[work.slot] = false;
  if (before & shared::kSlotWaiting) devaccess::FutexWake(shared::WordAt(base, shared::kStateOffset), INT_MAX);
  if (work.notify && descriptors() != 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(notify_[work.slot].get(), &one, sizeof one);
  }
  // The client may have put its next request into the slot already, and a look at the
  // slots meanwhile passed it by as busy.
  if ((Word(base, shared::kStateOffset).load(std::memory_order_seq_cst) & shared::kSlotStateMask) ==
      shared::kSlotRequest)
    waiting_.fetch_or(1u << work.slot);
}

}  // namespace hx::driver
