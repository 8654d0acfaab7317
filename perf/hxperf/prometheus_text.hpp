#pragma once
// Counters in the Prometheus text exposition format. Each counter becomes a metric
// named "helixor_" and its registered name in lower case with other characters as
// "_" (a trailing "/sec" dropped): counts shown as rates, and the boards' raw counts
// that only grow (key errors), are exposed as their raw count, a counter named with
// "_total"; current values as gauges. Each instance is one series labelled
// board="NAME" and board_number="N", N its place among the object's instances from 1,
// so that boards of the same name stay apart. The "_Total" instance is left out:
// sum() over the boards gives it. The gauge helixor_up is 1 when the snapshot holds the
// boards' object (the driver answered its collection), 0 otherwise.
//
// Beside them, the boards' statistics from the management library, with the same
// board labels: the counters helixor_crypto_errors_total,
// helixor_self_test_errors_total, helixor_encrypted_bytes_total,
// helixor_decrypted_bytes_total (the driver's bits / 8, in Prometheus's base unit),
// helixor_encrypted_blocks_total and
// helixor_decrypted_blocks_total; the gauge helixor_board_failed (1 failed, 0
// healthy); and helixor_board_info, always 1, with the labels model and
// driver_version. Like the counters' board series they are there only when
// helixor_up is 1.
#include <optional>
#include <string>

#include "board_statistics.hpp"
#include "hx/perf/perf_host.hpp"

namespace hx::hxperf {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// True when the snapshot holds the boards' object: the driver answered its collection
// (helixor_up 1). Only then are the boards' statistics worth collecting.
bool HasBoardsObject(const perf::PerfSnapshot& snapshot);
// True when the counter of `object` counts up from a start: a Prometheus counter.
bool IsRunningTotal(const perf::PerfObject& object, const perf::PerfCounter& counter);
std::string MetricName(const perf::PerfCounter& counter, bool runningTotal);
std::string Exposition(const perf::PerfSnapshot& snapshot, const std::optional<BoardCollection>& boards = std::nullopt);

}  // namespace hx::hxperf
