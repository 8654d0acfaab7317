// The recent answer times per kind of call, and the patience they give.
#include "answer_times.hpp"

#include <algorithm>
#include <climits>

namespace hx::offload {

namespace {

// The entry followed for `kind` in `kinds`, or null.
template <typename Kinds>
auto* FindKind(Kinds& kinds, const CallKind& kind) {
  // A free entry's kind is all zeros, so without the lastUsed test an all-zero kind would match
  // it.
  const auto found =
      std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.lastUsed != 0 && k.kind == kind; });
  return found == kinds.end() ? nullptr : &*found;
}

}  // namespace

AnswerTimes::Duration AnswerTimes::Patience(const CallKind& kind, Duration deadline) const {
  Duration patience = kUnseenPatience;
  {
    const std::lock_guard lock(mutex_);
    const auto* k = FindKind(kinds_, kind);
    if (k != nullptr && k->count >= kLeastSamples) {
      // Until the ring wraps, only the first count slots are filled. A longest answer of 20000 us
      // gives 80 ms; one of 5000 us gives 20 ms, raised to the 50 ms floor.
      const std::uint32_t longest = *std::max_element(k->micros.begin(), k->micros.begin() + k->count);
      patience = std::max(kFloor, Duration(std::int64_t{longest} * kPatienceFactor));
    }
  }
  return std::min(patience, deadline);
}

void AnswerTimes::Answered(const CallKind& kind, Duration took) {
  const auto micros = static_cast<std::uint32_t>(std::clamp<std::int64_t>(took.count(), 0, UINT32_MAX));
  const std::lock_guard lock(mutex_);
  auto* k = FindKind(kinds_, kind);
  if (k == nullptr) {
    // Free entries have lastUsed 0 and so are taken before a followed kind is dropped with its
    // samples.
    k = &*std::min_element(kinds_.begin(), kinds_.end(),
                           [](const Kind& a, const Kind& b) { return a.lastUsed < b.lastUsed; });
    *k = Kind{kind};
  }
  // Incremented first, so that the first use stores 1, not the 0 that marks a free entry.
  k->lastUsed = ++uses_;
  k->micros[k->next] = micros;
  k->next = (k->next + 1) % kSamples;
  k->count = std::min(k->count + 1, kSamples);
}

}  // namespace hx::offload
