#pragma once
// One emulated board: its identity, health, statistics and injected faults.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "config.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::driver {

// Faults a test can inject into a board.
enum class Fault {
  None,
  FailResult,  // operations answer a failing result
  Corrupt,     // operations succeed with wrong output
  Refuse,      // calls addressed to the board fail
};

class Board {
 public:
  Board(const BoardConfig& config, int number) : config_(config), number_(number) {}

  const BoardConfig& config() const { return config_; }
  int number() const { return number_; }  // 1-based, within its family
  std::string location() const { return devaccess::LocationText(config_.bus, config_.device); }

  bool failed() const { return failed_.load(); }
  void SetFailed(bool failed) { failed_.store(failed); }

  // Counters, each wrapping at 2^32.
  enum Counter {
    BlocksEncrypted,
    BlocksDecrypted,
    BitsEncrypted,
    BitsDecrypted,
    KeyOps,
    CryptoErrs,
    KeyErrs,
    Unused7,
    SelfTestErrs,
    kCounterCount
  };
  // kCounterCount counts nothing.
  void Count(Counter counter, std::uint32_t amount = 1) {
    if (counter < kCounterCount) counters_[counter].fetch_add(amount);
  }
  devaccess::HxStatsReply Statistics() const;
  void SetStatistics(const devaccess::HxStatsReply& stats);

  // count 0: until cleared. code 0: every call meets the fault; otherwise only calls
  // with that control code do.
  void Inject(Fault fault, std::uint32_t count, std::uint32_t code = 0);
  // The fault the next call with control code `code` meets (one use of a counted
  // fault is spent here).
  Fault TakeFault(bool refuseOnly, std::uint32_t code);
  Fault PendingFault(std::uint32_t code) const;

 private:
  BoardConfig config_;
  int number_;
  std::atomic<bool> failed_{false};
  std::atomic<std::uint32_t> counters_[kCounterCount]{};
  mutable std::mutex faultMutex_;
  Fault fault_ = Fault::None;
  std::uint32_t faultCount_ = 0;  // uses left; 0 = unlimited
  std::uint32_t faultCode_ = 0;   // the only control code it applies to; 0 = all
};

}  // namespace hx::driver
