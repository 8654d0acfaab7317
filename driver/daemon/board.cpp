/*
 * Holds a board's counters and health in atomics and its injected fault under a mutex. Fault, use
 * count and control code are read and changed together under that lock, so a call never meets a
 * mix of two injections.
 */
#include "board.hpp"

namespace hx::driver {

devaccess::HxStatsReply Board::Statistics() const {
  // Each counter is loaded on its own, so operations running meanwhile can show in some fields and
  // not in others.
  devaccess::HxStatsReply stats{};
  stats.blocksEncrypted = counters_[BlocksEncrypted].load();
  stats.blocksDecrypted = counters_[BlocksDecrypted].load();
  stats.bitsEncrypted = counters_[BitsEncrypted].load();
  stats.bitsDecrypted = counters_[BitsDecrypted].load();
  stats.keyOps = counters_[KeyOps].load();
  stats.cryptoErrs = counters_[CryptoErrs].load();
  stats.keyErrs = counters_[KeyErrs].load();
  stats.unused7 = counters_[Unused7].load();
  stats.selfTestErrs = counters_[SelfTestErrs].load();
  stats.boardStatus = failed() ? 1 : 0;
  return stats;
}

void Board::SetStatistics(const devaccess::HxStatsReply& stats) {
  counters_[BlocksEncrypted] = stats.blocksEncrypted;
  counters_[BlocksDecrypted] = stats.blocksDecrypted;
  counters_[BitsEncrypted] = stats.bitsEncrypted;
  counters_[BitsDecrypted] = stats.bitsDecrypted;
  counters_[KeyOps] = stats.keyOps;
  counters_[CryptoErrs] = stats.cryptoErrs;
  counters_[KeyErrs] = stats.keyErrs;
  counters_[Unused7] = stats.unused7;
  counters_[SelfTestErrs] = stats.selfTestErrs;
  // The status word also sets the health flag; no event is raised here.
  SetFailed(stats.boardStatus != 0);
}

void Board::Inject(Fault fault, std::uint32_t count, std::uint32_t code) {
  std::lock_guard lock(faultMutex_);
  fault_ = fault;
  faultCount_ = count;
  faultCode_ = code;
}

Fault Board::TakeFault(bool refuseOnly, std::uint32_t code) {
  std::lock_guard lock(faultMutex_);
  if (fault_ == Fault::None || (refuseOnly && fault_ != Fault::Refuse)) return Fault::None;
  if (faultCode_ != 0 && faultCode_ != code) return Fault::None;
  const Fault fault = fault_;
  // A count of 2 drops to 1, then to 0, which clears the fault after its second use. A count of 0
  // skips the decrement, so the fault stays.
  if (faultCount_ > 0 && --faultCount_ == 0) fault_ = Fault::None;
  return fault;
}

Fault Board::PendingFault(std::uint32_t code) const {
  std::lock_guard lock(faultMutex_);
  return faultCode_ == 0 || faultCode_ == code ? fault_ : Fault::None;
}

}  // namespace hx::driver
