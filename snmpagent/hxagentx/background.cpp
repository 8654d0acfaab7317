#include "background.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace hx::agentx {

namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The parent's side: "ok" from the child, or its error message, or nothing at all
// when it died first.
[[noreturn]] void AwaitChild(int reportFd, pid_t child) {
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(reportFd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  // The parent runs no thread besides this one: exit() is safe here.
  if (report == "ok") std::exit(0);  // NOLINT(concurrency-mt-unsafe)
  if (report.empty()) {
    int status = 0;
    ::waitpid(child, &status, 0);
    report = "hxagentx: ended while starting";
  }
  (void)std::fprintf(stderr, "%s\n", report.c_str());  // nothing more to do when stderr is gone
  std::exit(1);                                        // NOLINT(concurrency-mt-unsafe)
}

}  // namespace

Background Background::Detach() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child > 0) {
    ::close(fds[1]);
    AwaitChild(fds[0], child);
  }
  ::close(fds[0]);
  ::setsid();
  if (::chdir("/") != 0) {
    // Staying in the start folder does no harm.
  }
  return Background(fds[1]);
}

Background::Background(Background&& other) noexcept : reportFd_(std::exchange(other.reportFd_, -1)) {}

Background::~Background() {
  if (reportFd_ >= 0) ::close(reportFd_);
}

void Background::Ready() {
  if (reportFd_ < 0) return;
  WriteAll(reportFd_, "ok");
  ::close(std::exchange(reportFd_, -1));
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
}

void Background::Failed(const std::string& message) {
  if (reportFd_ < 0) return;
  WriteAll(reportFd_, message);
  ::close(std::exchange(reportFd_, -1));
}

}  // namespace hx::agentx
