/*
 * Turns a performance snapshot, and the boards' statistics when given, into Prometheus text.
 * Exposition first gathers samples into a map of families keyed by metric name and prints them
 * afterwards, so samples of one metric that come from different objects or boards end up in one
 * block under a single HELP and TYPE line. FamilyOf fixes a family's help and type on first use
 * and AddSample drops repeated label sets, so the order of insertion decides which duplicate
 * survives. The map, passed by reference, is the only state the steps share.
 */
#include "prometheus_text.hpp"

#include <map>
#include <set>

#include "helixor_titles.hpp"

namespace hx::hxperf {

namespace {

constexpr std::string_view kPrefix = "helixor_";
constexpr std::string_view kRateSuffix = "/sec";
constexpr std::string_view kTotalInstance = "_Total";

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Lower-case letters and digits, every other run of characters one "_".
std::string SnakeCase(std::string_view text) {
  std::string out;
  // An underscore is added only after a letter or digit, so none leads, and the loop below strips
  // a trailing one: "% Busy Time" gives "busy_time" and "%" gives an empty string, which
  // MetricName has to handle.
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Help text is not quoted in the format, so double quotes pass unchanged here, unlike in
// EscapeLabel. A raw newline would end the HELP line early.
std::string EscapeHelp(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeLabel(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// helixor_up: whether the boards' object was collected. The extension leaves it out
// when the driver does not answer, and for the one collection that spans a restart.
constexpr std::string_view kUpMetric = "helixor_up";
constexpr std::string_view kUpHelp =
    "1 when the board driver answered the last collection of the boards' counters, 0 when it did not (not "
    "there, or not answering in time).";

// One metric while it is being gathered: lines holds finished sample lines in output order, and
// labelSets the label texts already used. The counter flag selects the TYPE line, gauge being the
// default.
struct Family {
  std::string help;
  bool counter = false;
  std::vector<std::string> lines;
  std::set<std::string> labelSets;
};
using Families = std::map<std::string, Family>;

// {board="NAME",board_number="N"} and any further labels, already formatted.
std::string BoardLabels(std::string_view board, std::size_t number, const std::string& more = {}) {
  // The extra labels go inside the braces after board_number, so a non-empty text must begin with
  // its own comma.
  return "{board=\"" + EscapeLabel(board) + "\",board_number=\"" + std::to_string(number) + "\"" + more + "}";
}

// The family of a metric; the first to name it gives its help and type.
Family& FamilyOf(Families& families, const std::string& name, std::string_view help, bool counter) {
  Family& family = families[name];
  // No lines and no help mark an entry that the lookup above has just created.
  if (family.lines.empty() && family.help.empty()) {
    family.help = help;
    family.counter = counter;
  }
  return family;
}

// A label set the family has already is left out: one series per label set.
void AddSample(Family& family, const std::string& name, const std::string& labels, const std::string& value) {
  // The first value wins. Counters named "Key Errors" and "Key-Errors" both become
  // helixor_key_errors, and for the same board the second sample is dropped.
  if (!family.labelSets.insert(labels).second) return;
  family.lines.push_back(name + labels + " " + value);
}
void AddSample(Family& family, const std::string& name, const std::string& labels, std::uint64_t value) {
  AddSample(family, name, labels, std::to_string(value));
}

// A count of bits in bytes, Prometheus's base unit, exact: "12", "12.125".
std::string BytesOfBits(std::uint64_t bits) {
  // Indexed by the remainder of the division by 8. Eighths end after three decimals, so no
  // floating point or rounding is involved: 97 bits are 12 bytes and remainder 1, "12.125".
  static constexpr const char* kEighths[] = {"", ".125", ".25", ".375", ".5", ".625", ".75", ".875"};
  return std::to_string(bits / 8) + kEighths[bits % 8];
}

// The board statistics that the performance counters do not carry (key operations and
// key errors they do), each a count since the driver started. The driver counts bits;
// they are exposed in bytes.
struct BoardCounter {
  // One row of the table below; the member pointer lets a single loop read each statistic. The
  // fields are 32 bits wide, so a count of bits yields at most 536870911.875 bytes.
  const char* metric = nullptr;
  const char* help = nullptr;
  std::uint32_t TmxHxStatistics::*field = nullptr;
  bool bits = false;
};
constexpr BoardCounter kBoardCounters[] = {
    {"helixor_crypto_errors_total",
     "Bulk-crypto and packet requests that failed on the board since the driver started.",
     &TmxHxStatistics::cryptoErrs},
    {"helixor_self_test_errors_total", "Self tests of the board that failed since the driver started.",
     &TmxHxStatistics::selfTestErrs},
    {"helixor_encrypted_bytes_total", "Bytes the board encrypted since the driver started (its count of bits / 8).",
     &TmxHxStatistics::bitsEncrypted, true},
    {"helixor_decrypted_bytes_total", "Bytes the board decrypted since the driver started (its count of bits / 8).",
     &TmxHxStatistics::bitsDecrypted, true},
    {"helixor_encrypted_blocks_total", "8-byte cipher blocks the board encrypted since the driver started.",
     &TmxHxStatistics::blocksEncrypted},
    {"helixor_decrypted_blocks_total", "8-byte cipher blocks the board decrypted since the driver started.",
     &TmxHxStatistics::blocksDecrypted},
};
constexpr const char* kFailedMetric = "helixor_board_failed";
constexpr const char* kFailedHelp =
    "1 when the driver reports the board failed (its requests fail until it is reset), 0 when it is healthy.";
constexpr const char* kInfoMetric = "helixor_board_info";
constexpr const char* kInfoHelp = "The board's model and the board driver's version as labels; always 1.";

void AddBoardStatistics(Families& families, const BoardCollection& collection) {
  for (const BoardStatistics& board : collection.boards) {
    const std::string labels = BoardLabels(board.instance, board.number);
    for (const BoardCounter& counter : kBoardCounters) {
      const std::uint32_t count = board.counters.*counter.field;
      AddSample(FamilyOf(families, counter.metric, counter.help, true), counter.metric, labels,
                counter.bits ? BytesOfBits(count) : std::to_string(count));
    }
    // Any status other than 0 counts as failed; the status value itself is not exposed.
    AddSample(FamilyOf(families, kFailedMetric, kFailedHelp, false), kFailedMetric, labels,
              board.counters.boardStatus != 0 ? 1 : 0);
    const std::string infoLabels =
        ",driver_version=\"" + EscapeLabel(collection.driverVersion) + "\",model=\"" + EscapeLabel(board.model) + "\"";
    AddSample(FamilyOf(families, kInfoMetric, kInfoHelp, false), kInfoMetric,
              BoardLabels(board.instance, board.number, infoLabels), 1);
  }
}

}  // namespace

bool HasBoardsObject(const perf::PerfSnapshot& snapshot) {
  for (const perf::PerfObject& object : snapshot.objects) {
    if (object.name == kHelixorObjectName) return true;
  }
  return false;
}

bool IsRunningTotal(const perf::PerfObject& object, const perf::PerfCounter& counter) {
  // The counter type alone cannot tell a growing raw count from a current value, so raw counters
  // are looked up by object and counter name.
  return counter.kind() == perf::CounterKind::Rate || IsHelixorRunningTotal(object.name, counter.name);
}

// "Key Operations/sec" as a running total becomes helixor_key_operations_total. A name that
// already ends in "_total" is not given a second one.
std::string MetricName(const perf::PerfCounter& counter, bool runningTotal) {
  std::string_view name = counter.name;
  if (EndsWith(name, kRateSuffix)) name.remove_suffix(kRateSuffix.size());
  std::string metric = std::string(kPrefix) + SnakeCase(name);
  // Nothing but the prefix means the name had no usable character; the title index then keeps such
  // counters apart, as in helixor_counter_12.
  if (metric.size() == kPrefix.size()) metric += "counter_" + std::to_string(counter.nameIndex);
  if (runningTotal && !EndsWith(metric, "_total")) metric += "_total";
  return metric;
}

std::string Exposition(const perf::PerfSnapshot& snapshot, const std::optional<BoardCollection>& boards) {
  Families families;
  for (const perf::PerfObject& object : snapshot.objects) {
    for (std::size_t c = 0; c < object.counters.size(); ++c) {
      const perf::PerfCounter& counter = object.counters[c];
      const bool runningTotal = IsRunningTotal(object, counter);
      const std::string name = MetricName(counter, runningTotal);
      Family& family = FamilyOf(families, name, counter.help.empty() ? counter.name : counter.help, runningTotal);
      std::size_t number = 0;  // the board's place, "_Total" not counted
      for (const perf::PerfInstance& instance : object.instances) {
        // Skipped before the number advances, so instances A, _Total, B are numbered A 1 and B 2.
        // Exposing it would also count each board twice in a sum.
        if (object.hasInstances && instance.name == kTotalInstance) continue;
        ++number;
        // An instance with too few values loses this sample but keeps its number, so the boards
        // after it are labelled alike in every metric.
        if (c >= instance.values.size()) continue;
        AddSample(family, name, object.hasInstances ? BoardLabels(instance.name, number) : std::string(),
                  instance.values[c]);
      }
    }
  }
  const bool up = HasBoardsObject(snapshot);
  // Statistics passed without the boards' object in the snapshot are ignored, which keeps board
  // series from appearing beside helixor_up 0.
  if (up && boards) AddBoardStatistics(families, *boards);
  Family& upFamily = families[std::string(kUpMetric)];
  upFamily.help = kUpHelp;
  // Assigned rather than appended, so there is exactly one sample, even for an empty snapshot.
  upFamily.lines = {std::string(kUpMetric) + (up ? " 1" : " 0")};
  std::string text;
  // The map iterates in name order, so the output order does not depend on the order of
  // collection. A family without samples still prints its two header lines.
  for (const auto& [name, family] : families) {
    text += "# HELP " + name + " " + EscapeHelp(family.help) + "\n";
    text += "# TYPE " + name + (family.counter ? " counter\n" : " gauge\n");
    for (const std::string& line : family.lines) text += line + "\n";
  }
  return text;
}

}  // namespace hx::hxperf
