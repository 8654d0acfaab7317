#pragma once
// Reporting through an optional error text: the perf components' functions take a
// std::string* that may be null and return false (or an empty result) on failure.
#include <exception>
#include <string>
#include <utility>

namespace hx::perf {

inline bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

}  // namespace hx::perf

namespace hx::perf {

// Runs work() and returns its result; an exception ends it with `fallback` instead,
// its text in *error. What the perf libraries offer to other components runs this
// way, so that no exception leaves them.
template <typename Result, typename Work>
Result Contained(std::string* error, Result fallback, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    Fail(error, e.what());
  } catch (...) {
    Fail(error, "unexpected failure");
  }
  return fallback;
}

}  // namespace hx::perf
