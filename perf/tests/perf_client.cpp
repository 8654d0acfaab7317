/*
 * Drives a child process over pipes: a command line goes out and, for every command but quit, one
 * answering line is read back. Answers carry no mark of their command, so reads must follow sends
 * in order, and a caller of SendOpen owes one ReadStatus. An answer that cannot be read, or the
 * end of the output, becomes a runtime_error. A PrivatePerfBlock must exist before the clients
 * that are to use its block, as they take the environment at their start.
 */
#include "perf_client.hpp"

#include "perf_shared_name.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "hx/platform/registry.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {

namespace {

// The process id keeps test programs that run side by side apart, the counter the blocks within
// one: hxtest-perf-812-1, then hxtest-perf-812-2.
std::string NextBlockName() {
  static int counter = 0;
  return "hxtest-perf-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

PerfClient::PerfClient() : process_({hx::testing::ProgramPath("hxd6pm_client").string()}) {
  const auto first = process_.ReadLine();
  if (!first || *first != "ready") throw std::runtime_error("hxd6pm_client: " + first.value_or("no answer"));
}

PerfClient::~PerfClient() {
  try {
    process_.Send("quit");
  } catch (...) {
  }
  process_.CloseInput();
  process_.Wait();
}

std::uint32_t PerfClient::Open() {
  SendOpen();
  return ReadStatus();
}

void PerfClient::SendOpen() { process_.Send("open"); }

std::uint32_t PerfClient::ReadStatus() {
  const auto line = process_.ReadLine();
  std::istringstream words(line.value_or(""));
  std::string word;
  std::uint32_t status = 0;
  if (!(words >> word >> status) || word != "status")
    throw std::runtime_error("hxd6pm_client: " + line.value_or("ended"));
  return status;
}

Collected PerfClient::Collect(std::uint32_t room, const std::string& query) {
  process_.Send("collect " + std::to_string(room) + " " + query);
  return ReadCollected();
}

Collected PerfClient::CollectWithNullQuery(std::uint32_t room) {
  process_.Send("collect-null " + std::to_string(room));
  return ReadCollected();
}

Collected PerfClient::ReadCollected() {
  const auto line = process_.ReadLine();
  std::istringstream words(line.value_or(""));
  Collected c;
  std::string status, bytes, objects, advanced, kept, data, hex;
  // The labels between the values are only stepped over, so the order of the fields is what
  // counts. A missing line reads as empty text and fails here too.
  if (!(words >> status >> c.status >> bytes >> c.bytes >> objects >> c.objects >> advanced >> c.advanced >> kept >>
        c.queryKept >> data))
    throw std::runtime_error("hxd6pm_client: " + line.value_or("ended"));
  words >> hex;
  c.data = FromHex(hex);
  return c;
}

std::uint32_t PerfClient::Close() {
  process_.Send("close");
  return ReadStatus();
}

PrivatePerfBlock::PrivatePerfBlock() : name_(NextBlockName()), env_("HX_PERF_SHM_NAME", name_) {}

PrivatePerfBlock::~PrivatePerfBlock() {
  // This runs before env_ is destroyed, so the private name is still in force. The result is
  // ignored because the block is usually gone by now.
  if (const auto name = PerfSharedName()) ::shm_unlink(("/" + *name).c_str());
}

void RegisterTitleIndices(std::uint32_t firstCounter, std::uint32_t firstHelp, const std::string& service) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Performance";
  using platform::Hive;
  using platform::RegValue;
  if (!platform::RegSetValue(Hive::LocalMachine, key, "First Counter", RegValue::Dword(firstCounter)) ||
      !platform::RegSetValue(Hive::LocalMachine, key, "First Help", RegValue::Dword(firstHelp)))
    throw std::runtime_error("cannot write the test registry");
}

std::uint32_t U32(const std::vector<std::uint8_t>& data, std::size_t offset) {
  if (offset + 4 > data.size()) throw std::out_of_range("offset " + std::to_string(offset) + " past the data");
  // The top byte is widened first, since 0x80 or more shifted by 24 would not fit an int. Bytes 10
  // 27 00 00 give 0x2710, or 10000.
  return data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) | (std::uint32_t{data[offset + 3]} << 24);
}

}  // namespace hx::perf::testing
