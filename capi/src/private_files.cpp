// Owner-only files and folders with POSIX calls: modes are set at creation, links
// are not followed, and replacement goes through rename.
#include "private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace hx::capi::detail {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// A file descriptor closed on destruction.
class Fd {
 public:
  // Takes ownership of the descriptor; the -1 of a failed open is accepted and shows as !valid().
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and says whether the close succeeded (it reports late write errors).
  bool Close() {
    const int fd = fd_;
    // Given up before the close, so the destructor cannot close the same number again, even when
    // this close reports an error.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads errno, so it has to run directly after the failed call, before anything else can change
// it.
FileOutcome FromErrno() {
  if (errno == EEXIST) return FileOutcome::Exists;
  if (errno == ENOENT) return FileOutcome::Missing;
  return FileOutcome::Failed;
}

// A write may take only part of the bytes, so the rest is offered again. An interrupted call is
// repeated; a write of zero bytes counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// Syncing a file does not make its directory entry durable; a create or rename needs the folder
// synced too.
bool SyncFolder(const fs::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

// A new temporary file beside `file`, created exclusively with mode 0600.
int CreateTemporary(const fs::path& file, std::string& name) {
  // The same folder means the same file system, which rename needs to be atomic. "a.key" gives
  // ".a.key.XXXXXX"; mkostemp replaces the X's in `name` itself, so the caller gets the real name.
  name = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file with mode 0600 (a umask can only narrow it).
  return ::mkostemp(name.data(), O_CLOEXEC);
}

}  // namespace

FileOutcome EnsurePrivateFolder(const fs::path& folder) {
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    // For /a/b the steps are "/", "/a" and "/a/b". EEXIST does not prove that a folder is there,
    // but a plain file in the way fails at the next step or at the check after the loop.
    if (::mkdir(partial.c_str(), kFolderMode) == 0 || errno == EEXIST) continue;
    std::error_code ec;
    // mkdir can fail for another reason, such as a read-only file system, on a parent that already
    // exists; that is no obstacle.
    if (!fs::is_directory(partial, ec)) return FileOutcome::Failed;
  }
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link to a folder is refused, as is a folder
  // owned by another user.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return FileOutcome::Failed;
  }
  if ((info.st_mode & 0777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) return FileOutcome::Failed;
  return FileOutcome::Done;
}

FileOutcome CreatePrivateFile(const fs::path& file) {
  // O_EXCL makes the existence test and the creation one step: of two callers at once, one creates
  // the file and the other gets Exists.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd.valid()) return FromErrno();
  if (::fsync(fd.get()) != 0 || !fd.Close() || !SyncFolder(file.parent_path())) return FileOutcome::Failed;
  return FileOutcome::Done;
}

FileOutcome ReplacePrivateFile(const fs::path& file, std::span<const std::uint8_t> contents) {
  std::string temporary;
  Fd fd(CreateTemporary(file, temporary));
  if (!fd.valid()) return FileOutcome::Failed;
  // The order matters: the contents must be on disk before the rename, or a crash could leave the
  // final name on incomplete data. The first step that fails skips the rest, and the temporary
  // file is removed.
  const bool written = WriteAll(fd.get(), contents) && ::fsync(fd.get()) == 0 && fd.Close() &&
                       ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!written) {
    ::unlink(temporary.c_str());
    return FileOutcome::Failed;
  }
  // Failed here comes after the rename, so the new contents are already under the final name.
  return SyncFolder(file.parent_path()) ? FileOutcome::Done : FileOutcome::Failed;
}

FileOutcome ReadPrivateFile(const fs::path& file, SecretBytes& contents) {
  const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return FromErrno();
  struct stat info {};
  // Asked of the open descriptor, not the path, so the file checked is the one that is read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileOutcome::Failed;
  SecretBytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileOutcome::Failed;
    if (got == 0) break;  // shorter than it was a moment ago
    filled += static_cast<std::size_t>(got);
  }
  // Drops the unfilled zero bytes when the file ended early. `contents` is assigned only after a
  // complete read, so a failure leaves the caller's buffer as it was.
  bytes.Truncate(filled);
  contents = std::move(bytes);
  return FileOutcome::Done;
}

FileOutcome CheckPrivateFile(const fs::path& file) {
  struct stat info {};
  // With lstat a symbolic link is not a regular file and gives Failed, in line with
  // ReadPrivateFile, which does not open one.
  if (::lstat(file.c_str(), &info) != 0) return FromErrno();
  return S_ISREG(info.st_mode) ? FileOutcome::Done : FileOutcome::Failed;
}

FileOutcome RemovePrivateFile(const fs::path& file) {
  return ::unlink(file.c_str()) == 0 ? FileOutcome::Done : FromErrno();
}

}  // namespace hx::capi::detail
