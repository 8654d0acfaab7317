#pragma once
// The collections behind the scrapes of /metrics: the host's sample and, when the
// driver answered it, the boards' statistics. They are made on a thread of its own,
// one collection at a time; a scrape that arrives while one runs shares it
// instead of queueing for one of its own. A scrape waits for its collection at most
// kPatience: past it, it answers helixor_up 0 without board series, and the
// collection goes on to its end (a driver that does not answer holds it for the
// call deadline); scrapes meanwhile share it in turn.
//
// A collection that lacks an object the one before had, and that ended quickly (the
// driver answered or was not there, as opposed to held it up), is made once more: an
// extension leaves its object out of the first collection on a driver that
// restarted, and a Prometheus counter may start again, so the scrape gets the new
// driver's counts.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "board_statistics.hpp"
#include "host_session.hpp"
#include "hx/perf/perf_host.hpp"

namespace hx::hxperf {

class ScrapeCollector {
 public:
  static constexpr std::chrono::milliseconds kPatience{1500};
  // A collection that took less than this did not wait for a driver's deadline.
  static constexpr std::chrono::milliseconds kQuickCollection{500};

  // Without a source of board statistics the counters are served alone.
  ScrapeCollector(perf::PerfHost host, std::optional<BoardStatisticsSource> boardStatistics);
  ~ScrapeCollector();  // waits for the collection in progress
  ScrapeCollector(const ScrapeCollector&) = delete;
  ScrapeCollector& operator=(const ScrapeCollector&) = delete;

  // The exposition text of the collection in progress, or of a new one.
  std::string Scrape();

 private:
  void Work();
  std::string Collect();  // on the collecting thread: the exposition text

  // Used by the collecting thread only.
  perf::PerfHost host_;
  std::optional<BoardStatisticsSource> boardStatistics_;
  ProblemReport report_;
  perf::PerfSnapshot previous_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;         // a scrape asked for a collection that has not started
  bool collecting_ = false;     // a collection runs
  std::uint64_t finished_ = 0;  // collections ended
  std::string latest_;          // the text of the last one to end
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace hx::hxperf
