#pragma once
// Going into the background the way a daemon does, without losing start-up errors:
// the parent stays until the child reports that it is serving (the parent exits 0)
// or that it could not start (the parent prints why and exits 1).
#include <string>

namespace hx::agentx {

class Background {
 public:
  // Forks; returns in the child only (in its own session, in /). Throws
  // std::runtime_error when the fork fails.
  static Background Detach();
  Background(Background&& other) noexcept;
  ~Background();

  // The child serves now: the parent exits 0, and stdin, stdout and stderr go to /dev/null.
  void Ready();
  // The child cannot start: the parent prints the message and exits 1.
  void Failed(const std::string& message);

 private:
  explicit Background(int reportFd) : reportFd_(reportFd) {}
  int reportFd_ = -1;
};

}  // namespace hx::agentx
