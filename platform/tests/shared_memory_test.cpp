// Shared memory blocks: one initialization per lifetime, the lifetime bound to the
// attached processes, refusal of blocks that are not ours, and the cross-process lock.
#include "hx/platform/shared_memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace hx::platform::testing {
namespace {

constexpr std::size_t kSize = 4096;

// The process id keeps parallel test runs apart and the counter keeps names within one run apart.
// Call it before forking: a child has its own copy of the counter and another process id, so it
// could not arrive at the parent's name.
std::string PrivateName() {
  static int counter = 0;
  return "hxtest-shm-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Asks the system directly, since an Attach would create the very block being looked for. Any
// failure to open counts as absent.
bool NameExists(const std::string& name) {
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Removes a name a test created by hand, whatever happened.
class NameCleanup {
 public:
  explicit NameCleanup(std::string name) : name_(std::move(name)) {}
  ~NameCleanup() { ::shm_unlink(("/" + name_).c_str()); }

 private:
  std::string name_;
};

// The index counts 32-bit words, so index 2 is byte offset 8. Nothing checks the range: with kSize
// it must stay below 1024, and the reference is good only while the block stays attached.
std::uint32_t& Word(const SharedMemory& block, std::size_t index) {
  return reinterpret_cast<std::uint32_t*>(block.bytes().data())[index];
}

// An initializer that stamps the block and counts its runs in a file.
SharedMemory::Initializer Stamp(const std::filesystem::path& log, std::uint32_t stamp) {
  // Captures by value, so the initializer does not depend on the arguments of Stamp still being
  // alive.
  return [log, stamp](std::span<std::byte> block) {
    reinterpret_cast<std::uint32_t*>(block.data())[0] = stamp;
    // A file is used because a counter variable would be copied by fork and miss the runs in other
    // processes. Appending keeps the earlier lines.
    std::ofstream(log, std::ios::app) << ::getpid() << "\n";
  };
}

// A file that was never created gives 0, which means that no initializer ran.
int Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Children that wait at a gate until the test opens it, so that they start together.
class Gate {
 public:
  // No byte is ever sent: the signal is end-of-file on the pipe, which comes once every process
  // has closed its copy of the write end. A gate therefore opens only after the parent's Open and
  // after each child that inherited it has reached Wait or exited.
  Gate() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
  }
  ~Gate() {
    Open();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  void Wait() const {  // in a child
    // The child's inherited write end has to go first, or its own copy would hold off the
    // end-of-file it waits for.
    char c;
    ::close(fds_[1]);
    // End-of-file makes read return 0 and ends the loop; only an interrupted read is repeated.
    while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void Open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // Marks the end as closed, so that the destructor's call after an explicit Open does not close
    // a reused descriptor number.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(PlatformSharedMemory, NamesAreSingleFileNames) {
  for (const char* good : {"helixor-hxd6pm-1000", "a", "A.b_c-9"}) EXPECT_TRUE(SharedMemory::ValidName(good)) << good;
  for (const char* bad : {"", ".", "..", "/helixor", "a/b", "a b", "a\nb", "ä"})
    EXPECT_FALSE(SharedMemory::ValidName(bad)) << bad;
  EXPECT_FALSE(SharedMemory::ValidName(std::string(201, 'a')));
  // The error code tells a refused name (EINVAL) from a refused block, which gives EACCES further
  // down.
  SharedMemoryError error;
  EXPECT_FALSE(SharedMemory::Attach("../etc", kSize, {}, &error));
  EXPECT_EQ(error.code, EINVAL);
}

TEST(PlatformSharedMemory, FirstAttachInitializesAndLaterOnesShareTheBlock) {
  TempDir dir;
  const auto log = dir.path() / "init.log";
  const std::string name = PrivateName();
  auto first = SharedMemory::Attach(name, kSize, Stamp(log, 0x1111), nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(Word(*first, 0), 0x1111u);
  EXPECT_EQ(Word(*first, 1), 0u);  // the rest comes zeroed
  Word(*first, 1) = 42;

  // Another process attaches: no initialization, same memory.
  const int status = RunInChild([&] {
    auto second = SharedMemory::Attach(name, kSize, Stamp(log, 0x2222), nullptr);
    // Reported through the exit status, because an EXPECT failing in the child would be recorded
    // only in the child's copy of the test state.
    if (!second || Word(*second, 0) != 0x1111u || Word(*second, 1) != 42) return 1;
    Word(*second, 1) = 43;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The child has detached by now, yet its write is visible here and the block lives on, because
  // first still holds it.
  EXPECT_EQ(Word(*first, 1), 43u);
  EXPECT_EQ(Lines(log), 1);
}

TEST(PlatformSharedMemory, LastDetachEndsTheBlock) {
  TempDir dir;
  const auto log = dir.path() / "init.log";
  const std::string name = PrivateName();
  {
    auto a = SharedMemory::Attach(name, kSize, Stamp(log, 1), nullptr);
    auto b = SharedMemory::Attach(name, kSize, Stamp(log, 2), nullptr);
    ASSERT_TRUE(a && b);
    Word(*a, 1) = 7;
    a.reset();
    EXPECT_TRUE(NameExists(name));  // b still has it
    EXPECT_EQ(Word(*b, 1), 7u);
  }
  EXPECT_FALSE(NameExists(name));
  auto again = SharedMemory::Attach(name, kSize, Stamp(log, 3), nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(Word(*again, 0), 3u);
  EXPECT_EQ(Word(*again, 1), 0u);
  // Stamps 1 and 3 were run; b joined a live block, so stamp 2 was not.
  EXPECT_EQ(Lines(log), 2);
}

TEST(PlatformSharedMemory, BlockOfAProcessThatDiedIsStartedAfresh) {
  TempDir dir;
  const auto log = dir.path() / "init.log";
  const std::string name = PrivateName();
  NameCleanup cleanup(name);
  const int status = RunInChild([&] {
    auto block = SharedMemory::Attach(name, kSize, Stamp(log, 1), nullptr);
    if (!block) return 1;
    Word(*block, 1) = 99;
    ::_exit(0);  // ends without detaching
  });
  ASSERT_EQ(status, 0);
  // The name outlives the dead child, so the fresh contents below come from Attach and not from
  // the system having removed the block.
  ASSERT_TRUE(NameExists(name));
  auto block = SharedMemory::Attach(name, kSize, Stamp(log, 2), nullptr);
  ASSERT_TRUE(block);
  EXPECT_EQ(Word(*block, 0), 2u);
  EXPECT_EQ(Word(*block, 1), 0u);
}

TEST(PlatformSharedMemory, ForkedCopyDoesNotEndTheParentsBlock) {
  const std::string name = PrivateName();
  auto block = SharedMemory::Attach(name, kSize, {}, nullptr);
  ASSERT_TRUE(block);
  Word(*block, 1) = 5;
  EXPECT_EQ(RunInChild([&] {
              // After the fork this is the child's own copy of the object, so the parent's block
              // variable stays set.
              block.reset();  // the child's copy detaches
              return 0;
            }),
            0);
  EXPECT_TRUE(NameExists(name));
  auto other = SharedMemory::Attach(name, kSize, {}, nullptr);
  ASSERT_TRUE(other);
  // A restarted block would read 0 here; 5 shows that the second attach joined the existing one.
  EXPECT_EQ(Word(*other, 1), 5u);
}

TEST(PlatformSharedMemory, ConcurrentFirstAttachesInitializeOnce) {
  constexpr int kChildren = 6;
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    const auto log = dir.path() / "init.log";
    const std::string name = PrivateName();
    NameCleanup cleanup(name);
    Gate start, finish;
    int attached[2];
    ASSERT_EQ(::pipe(attached), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
      children.push_back(StartChild([&, i] {
        start.Wait();
        // Each child offers its own stamp, 100 to 105, and any of them may win. A failed attach
        // leaves 0, which is outside that range and becomes exit code 1.
        auto block = SharedMemory::Attach(name, kSize, Stamp(log, 100 + i), nullptr);
        const std::uint32_t stamp = block ? Word(*block, 0) : 0;
        // Everybody stays attached until all have attached.
        ::write(attached[1], "x", 1);
        finish.Wait();
        return stamp >= 100 && stamp < 100 + kChildren ? 0 : 1;
      }));
    }
    ::close(attached[1]);
    start.Open();
    char c;
    // One byte per child, sent even when its attach failed, so a failure shows up in the exit
    // status and does not stall this loop.
    for (int i = 0; i < kChildren; ++i) ASSERT_EQ(::read(attached[0], &c, 1), 1);
    ::close(attached[0]);
    // Has to come before the waiting below, since the children stay blocked on this gate until
    // then.
    finish.Open();
    for (pid_t child : children) EXPECT_EQ(WaitForChild(child), 0);
    EXPECT_EQ(Lines(log), 1) << "round " << round;
  }
}

TEST(PlatformSharedMemory, ExclusiveLockSerializesProcesses) {
  const std::string name = PrivateName();
  // The parent stays attached throughout, so the counter survives the last child's detach and can
  // be read at the end.
  auto block = SharedMemory::Attach(name, kSize, {}, nullptr);
  ASSERT_TRUE(block);
  constexpr int kChildren = 4, kIncrements = 300;
  Gate gate;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(StartChild([&] {
      auto own = SharedMemory::Attach(name, kSize, {}, nullptr);
      if (!own) return 1;
      gate.Wait();
      // Volatile forces a real load and a real store in each round, so the compiler cannot merge
      // the increments.
      volatile std::uint32_t* counter = &Word(*own, 2);
      for (int n = 0; n < kIncrements; ++n) {
        // Held until the end of this loop round, so it covers both the read and the write. Without
        // it two children could both read 10 and both store 11, losing one increment; the yield in
        // between makes that likelier.
        auto lock = own->Exclusive();
        if (!lock) return 2;
        const std::uint32_t seen = *counter;  // a read-modify-write that only the lock protects
        ::sched_yield();
        *counter = seen + 1;
      }
      return 0;
    }));
  }
  gate.Open();
  for (pid_t child : children) EXPECT_EQ(WaitForChild(child), 0);
  // The word starts at zero, so 4 children with 300 increments each must leave exactly 1200.
  EXPECT_EQ(Word(*block, 2), static_cast<std::uint32_t>(kChildren * kIncrements));
}

TEST(PlatformSharedMemory, RefusesBlocksThatAreNotPrivateOrHaveAnotherSize) {
  const std::string name = PrivateName();
  NameCleanup cleanup(name);
  // Open to others: refused even though it is ours.
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Set explicitly because the umask can strip bits from a mode given at creation.
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  SharedMemoryError error;
  EXPECT_FALSE(SharedMemory::Attach(name, kSize, {}, &error));
  EXPECT_EQ(error.code, EACCES);
  EXPECT_NE(error.message.find("not used"), std::string::npos) << error.message;

  if (::geteuid() == 0) {  // only root can hand a block to another user
    // Back to a private mode first, so that the foreign owner is the only reason left to refuse.
    ASSERT_EQ(::fchmod(fd, 0600), 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    EXPECT_FALSE(SharedMemory::Attach(name, kSize, {}, &error));
    EXPECT_EQ(error.code, EACCES);
  }
  ::close(fd);
  ::shm_unlink(("/" + name).c_str());

  // In use by a process that expects another size.
  auto small = SharedMemory::Attach(name, kSize, {}, nullptr);
  ASSERT_TRUE(small);
  // The live 4096-byte block is held by small, so a request for 8192 is refused and does not
  // restart it.
  EXPECT_FALSE(SharedMemory::Attach(name, kSize * 2, {}, &error));
  EXPECT_EQ(error.code, EACCES);
}

}  // namespace
}  // namespace hx::platform::testing
