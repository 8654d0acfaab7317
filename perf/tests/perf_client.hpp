#pragma once
// Test support for libhxd6pm: a process that has the library loaded (hxd6pm_client),
// a private name for the shared block, and the boards' registration in the registry.
#include <cstdint>
#include <string>
#include <vector>

#include "piped_process.hpp"
#include "scoped_env.hpp"

namespace hx::perf::testing {

// What one call of the collect entry point did.
struct Collected {
  std::uint32_t status = 0;
  std::uint32_t bytes = 0;
  std::uint32_t objects = 0;
  long long advanced = 0;          // how far the data pointer moved
  bool queryKept = false;          // the query text is as it was given
  std::vector<std::uint8_t> data;  // the whole room offered, 0xCD where nothing was written
};

class PerfClient {
 public:
  PerfClient();  // started with the test's environment as it is now
  ~PerfClient();
  PerfClient(const PerfClient&) = delete;
  PerfClient& operator=(const PerfClient&) = delete;

  std::uint32_t Open();
  // The two halves of Open, so that several processes can open at the same moment.
  void SendOpen();
  std::uint32_t ReadStatus();

  Collected Collect(std::uint32_t room, const std::string& query = "Global");
  Collected CollectWithNullQuery(std::uint32_t room);
  std::uint32_t Close();

 private:
  Collected ReadCollected();
  PipedProcess process_;
};

// Gives the shared block a name of its own (HX_PERF_SHM_NAME) for the object's
// lifetime, and removes the block at the end if a process left it behind.
class PrivatePerfBlock {
 public:
  PrivatePerfBlock();
  ~PrivatePerfBlock();
  const std::string& name() const { return name_; }  // the base of the block's name

 private:
  std::string name_;
  platform::testing::ScopedEnv env_;
};

// The boards' Performance key with these title indices, as hxperf install writes it.
void RegisterTitleIndices(std::uint32_t firstCounter, std::uint32_t firstHelp, const std::string& service = "HXD6W2K");

// Little-endian words of collected data.
std::uint32_t U32(const std::vector<std::uint8_t>& data, std::size_t offset);

}  // namespace hx::perf::testing
