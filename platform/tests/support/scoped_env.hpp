#pragma once
// Sets or clears one environment variable for a scope and restores it afterwards.
#include <optional>
#include <string>

namespace hx::platform::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);  // nullopt clears it
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace hx::platform::testing
