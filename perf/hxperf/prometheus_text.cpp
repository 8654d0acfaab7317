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

bool HasBoardsObject(const perf::PerfSnapshot& snapshot) {
  for (const perf::PerfObject& object : snapshot.objects) {
    if (object.name == kHelixorObjectName) return true;
  }
  return false;
}

struct Family {
  std::string help;
  bool counter = false;
  std::vector<std::string> lines;
  std::set<std::string> labelSets;
};

}  // namespace

bool IsRunningTotal(const perf::PerfObject& object, const perf::PerfCounter& counter) {
  return counter.kind() == perf::CounterKind::Rate || IsHelixorRunningTotal(object.name, counter.name);
}

std::string MetricName(const perf::PerfCounter& counter, bool runningTotal) {
  std::string_view name = counter.name;
  if (EndsWith(name, kRateSuffix)) name.remove_suffix(kRateSuffix.size());
  std::string metric = std::string(kPrefix) + SnakeCase(name);
  if (metric.size() == kPrefix.size()) metric += "counter_" + std::to_string(counter.nameIndex);
  if (runningTotal && !EndsWith(metric, "_total")) metric += "_total";
  return metric;
}

std::string Exposition(const perf::PerfSnapshot& snapshot) {
  std::map<std::string, Family> families;
  for (const perf::PerfObject& object : snapshot.objects) {
    for (std::size_t c = 0; c < object.counters.size(); ++c) {
      const perf::PerfCounter& counter = object.counters[c];
      const bool runningTotal = IsRunningTotal(object, counter);
      const std::string name = MetricName(counter, runningTotal);
      Family& family = families[name];
      if (family.lines.empty() && family.help.empty()) {
        family.help = counter.help.empty() ? counter.name : counter.help;
        family.counter = runningTotal;
      }
      std::size_t number = 0;  // the board's place, "_Total" not counted
      for (const perf::PerfInstance& instance : object.instances) {
        if (object.hasInstances && instance.name == kTotalInstance) continue;
        ++number;
        if (c >= instance.values.size()) continue;
        const std::string labels = object.hasInstances ? "{board=\"" + EscapeLabel(instance.name) +
                                                             "\",board_number=\"" + std::to_string(number) + "\"}"
                                                       : std::string();
        if (!family.labelSets.insert(labels).second) continue;  // one series per label set
        family.lines.push_back(name + labels + " " + std::to_string(instance.values[c]));
      }
    }
  }
  Family& up = families[std::string(kUpMetric)];
  up.help = kUpHelp;
  up.lines = {std::string(kUpMetric) + (HasBoardsObject(snapshot) ? " 1" : " 0")};
  std::string text;
  for (const auto& [name, family] : families) {
    text += "# HELP " + name + " " + EscapeHelp(family.help) + "\n";
    text += "# TYPE " + name + (family.counter ? " counter\n" : " gauge\n");
    for (const std::string& line : family.lines) text += line + "\n";
  }
  return text;
}

}  // namespace hx::hxperf
