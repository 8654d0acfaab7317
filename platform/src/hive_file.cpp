// Hive files on disk. Readers open the file and parse it; they take no lock, because
// writers never change a hive file in place: a writer holds an exclusive flock on the
// hive's lock file while it re-reads the hive, applies its change, writes the result
// to a temporary file in the same folder, syncs it, renames it over the hive file and
// syncs the folder. A reader sees the old file or the new one; a writer killed at any
// point leaves the old one (and perhaps a temporary file, which the next writer
// removes: while it holds the lock no other writer can be using one).
#include "hive_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "hive_text.hpp"
#include "hx/platform/registry_hive.hpp"
#include "hx/platform/system_error_text.hpp"
#include "hx/platform/unique_fd.hpp"
#include "registry_limits.hpp"

namespace hx::platform::detail {
namespace {

namespace fs = std::filesystem;

std::string SystemError(const std::string& what, const fs::path& path, int errorNumber) {
  return what + " " + path.string() + ": " + SystemErrorText(errorNumber);
}

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

std::string LockFileName(Hive hive) { return "." + std::string(HiveName(hive)) + ".lock"; }
std::string TempFilePrefix(Hive hive) { return "." + std::string(HiveName(hive)) + ".tmp."; }
// New hive files: the machine hive is readable by all, a user's hive only by its owner.
mode_t NewFileMode(Hive hive) { return hive == Hive::LocalMachine ? 0644 : 0600; }

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const fs::path& path, std::string* contents, std::string* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return ReadResult::Missing;
    Fail(error, SystemError("cannot open registry hive", path, errno));
    return ReadResult::Failed;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    Fail(error, SystemError("cannot examine registry hive", path, errno));
    return ReadResult::Failed;
  }
  if (!S_ISREG(info.st_mode)) {
    Fail(error, "registry hive " + path.string() + " is not a regular file");
    return ReadResult::Failed;
  }
  contents->clear();
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Fail(error, SystemError("cannot read registry hive", path, errno));
      return ReadResult::Failed;
    }
    if (got == 0) return ReadResult::Ok;
    if (contents->size() + static_cast<std::size_t>(got) > kMaxHiveFileBytes) {
      Fail(error,
           "registry hive " + path.string() + " is larger than " + std::to_string(kMaxHiveFileBytes >> 20) + " MiB");
      return ReadResult::Failed;
    }
    contents->append(buffer, static_cast<std::size_t>(got));
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool SyncFolder(const fs::path& folder, std::string* error) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    return Fail(error, SystemError("cannot sync registry folder", folder, errno));
  }
  return true;
}

// Writes the new hive contents beside the hive file and renames them over it.
bool ReplaceFile(Hive hive, const fs::path& target, std::string_view contents, mode_t mode, std::string* error) {
  const fs::path folder = target.parent_path();
  std::string tempPath = (folder / (TempFilePrefix(hive) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
  if (!fd.valid()) return Fail(error, SystemError("cannot create a temporary file in", folder, errno));
  auto fail = [&](const std::string& what) {
    const int saved = errno;
    fd.Reset();
    ::unlink(tempPath.c_str());
    return Fail(error, SystemError(what, tempPath, saved));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of");
  if (!WriteAll(fd.get(), contents)) return fail("cannot write");
  if (::fsync(fd.get()) != 0) return fail("cannot sync");
  if (::close(fd.Release()) != 0) {  // a failed close can mean a lost write
    const int saved = errno;
    ::unlink(tempPath.c_str());
    return Fail(error, SystemError("cannot close", tempPath, saved));
  }
  if (::rename(tempPath.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(tempPath.c_str());
    return Fail(error, SystemError("cannot rename " + tempPath + " to", target, saved));
  }
  return SyncFolder(folder, error);
}

void RemoveStaleTempFiles(Hive hive, const fs::path& folder) {
  const std::string prefix = TempFilePrefix(hive);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) ::unlink(it->path().c_str());
  }
}

// An exclusive flock on the hive's lock file, released when it goes out of scope
// (and by the kernel when the process dies).
class HiveLock {
 public:
  bool Acquire(Hive hive, const fs::path& folder, std::string* error) {
    const fs::path path = folder / LockFileName(hive);
    fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, NewFileMode(hive)));
    if (!fd_.valid()) return Fail(error, SystemError("cannot open registry lock file", path, errno));
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Fail(error, SystemError("cannot lock", path, errno));
    }
    return true;
  }

 private:
  UniqueFd fd_;
};

std::optional<HiveKey> ReadHiveFile(const fs::path& path, std::string* error) {
  std::string contents;
  switch (ReadWholeFile(path, &contents, error)) {
    case ReadResult::Missing: return HiveKey{};
    case ReadResult::Failed: return std::nullopt;
    case ReadResult::Ok: break;
  }
  std::string fault;
  std::optional<HiveKey> root = ParseHiveText(contents, &fault);
  if (!root) Fail(error, "registry hive " + path.string() + " is damaged (" + fault + ")");
  return root;
}

}  // namespace

std::optional<HiveKey> ReadHive(Hive hive, std::string* error) { return ReadHiveFile(RegHiveFile(hive), error); }

bool UpdateHive(Hive hive, const std::function<bool(HiveKey&)>& change, std::string* error) {
  const fs::path target = RegHiveFile(hive);
  const fs::path folder = target.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail(error, "cannot create registry folder " + folder.string() + ": " + ec.message());

  HiveLock lock;
  if (!lock.Acquire(hive, folder, error)) return false;
  RemoveStaleTempFiles(hive, folder);

  std::string readError;
  std::optional<HiveKey> root = ReadHiveFile(target, &readError);
  if (!root) return Fail(error, readError + "; it was not changed");
  if (!change(*root)) return true;

  const std::string contents = FormatHive(*root);
  if (contents.size() > kMaxHiveFileBytes) {
    return Fail(error, "registry hive " + target.string() + " would grow beyond " +
                           std::to_string(kMaxHiveFileBytes >> 20) + " MiB; it was not changed");
  }
  mode_t mode = NewFileMode(hive);
  if (struct stat info{}; ::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;
  return ReplaceFile(hive, target, contents, mode, error);
}

}  // namespace hx::platform::detail
