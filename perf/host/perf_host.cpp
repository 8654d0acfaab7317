// Loading the registered extensions together and sampling them.
#include "hx/perf/perf_host.hpp"
#include "error_text.hpp"

#include <algorithm>

namespace hx::perf {

namespace {

// Falls back to the index in decimal, so an object or counter without a title text still has a
// visible name, such as "1848".
std::string TitleOr(const std::string& text, std::uint32_t index) {
  return text.empty() ? std::to_string(index) : text;
}

}  // namespace

// Loads the named services, or every registered one when the list is empty. A service that fails
// adds a text to problems_ and the others still load, so a host is returned in any case.
PerfHost PerfHost::Open(const std::vector<std::string>& services) {
  std::string failure;
  PerfHost opened = Contained(&failure, PerfHost{}, [&]() -> PerfHost {
    PerfHost host;
    std::vector<PerfRegistration> registrations;
    if (services.empty()) {
      registrations = FindRegistrations(&host.problems_);
      // Only when the search itself met no problem; otherwise the reasons are already in the list.
      if (registrations.empty() && host.problems_.empty())
        host.problems_.push_back("no performance extension is registered (run hxperf install)");
    } else {
      for (const std::string& service : services) {
        std::string error;
        if (auto registration = ReadRegistration(service, &error)) {
          registrations.push_back(std::move(*registration));
        } else {
          host.problems_.push_back(error);
        }
      }
    }
    for (const PerfRegistration& registration : registrations) host.Load(registration, &host.problems_);
    host.titles_ = PerfTitles::Read();
    return host;
  });
  // Reached with a text only after an exception, in which case `opened` is the empty fallback host
  // and the problems gathered before are gone.
  if (!failure.empty()) opened.problems_.push_back("cannot open the performance host: " + failure);
  return opened;
}

// Keeps the extension, or reports why it didn't load. A registration whose open failed is also put
// in pending_ for the next Sample; one whose library or entry points are missing is not.
void PerfHost::Load(const PerfRegistration& registration, std::vector<std::string>* problems) {
  std::string error;
  PerfExtension::LoadFailure failure = PerfExtension::LoadFailure::None;
  if (auto extension = PerfExtension::Load(registration, &error, &failure)) {
    extensions_.push_back(std::move(extension));
    return;
  }
  if (failure == PerfExtension::LoadFailure::Open) pending_.push_back(registration);
  if (problems != nullptr) problems->push_back(error);
}

PerfHost::PerfHost(PerfHost&&) noexcept = default;
PerfHost& PerfHost::operator=(PerfHost&&) noexcept = default;
PerfHost::~PerfHost() = default;

// Retries the pending extensions, collects from each loaded one and fills in the titles that Open
// read. An extension that fails is left out of this snapshot but stays loaded for the next.
PerfSnapshot PerfHost::Sample(std::vector<std::string>* problems) {
  std::string failure;
  PerfSnapshot sampled = Contained(&failure, PerfSnapshot{}, [&]() -> PerfSnapshot {
    PerfSnapshot snapshot;
    std::vector<PerfRegistration> retry;
    // Load may add to pending_ again, so the list is moved out first; looping over pending_ itself
    // would break when it grows.
    retry.swap(pending_);
    for (const PerfRegistration& registration : retry) Load(registration, problems);
    for (const auto& extension : extensions_) {
      std::string error;
      auto objects = extension->Collect(u"Global", &error);
      if (!objects) {
        if (problems != nullptr) problems->push_back(error);
        continue;
      }
      for (PerfObject& object : *objects) {
        object.name = TitleOr(titles_.Name(object.nameIndex), object.nameIndex);
        object.help = titles_.Help(object.helpIndex);
        for (PerfCounter& counter : object.counters) {
          counter.name = TitleOr(titles_.Name(counter.nameIndex), counter.nameIndex);
          counter.help = titles_.Help(counter.helpIndex);
        }
        snapshot.objects.push_back(std::move(object));
      }
    }
    // One moment for all the snapshot's values: the end of its collections.
    snapshot.time = std::chrono::steady_clock::now();
    // Rates are computed from the steady time above, which can't jump when the system clock is
    // set; this one only tells the time of day.
    snapshot.wallTime = std::chrono::system_clock::now();
    return snapshot;
  });
  if (!failure.empty() && problems != nullptr) problems->push_back("cannot sample: " + failure);
  return sampled;
}

}  // namespace hx::perf
