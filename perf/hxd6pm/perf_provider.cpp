#include "perf_provider.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "board_setup.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/platform/debug_output.hpp"
#include "perf_query.hpp"
#include "title_indices.hpp"

namespace hx::perf::hxd6pm {

namespace {

std::uint32_t SystemErrorOf(const platform::SharedMemoryError& error) {
  switch (error.code) {
    case EACCES:
    case EPERM: return kAccessDenied;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE: return kNotEnoughMemory;
    default: return kGenFailure;
  }
}

// Whether the query asks for the object: "Global", or a list that holds its name index.
bool QuerySelectsObject(const char16_t* query, std::uint32_t objectNameIndex) {
  const std::u16string_view text = query != nullptr ? std::u16string_view(query) : std::u16string_view();
  switch (ClassifyQuery(text)) {
    case QueryKind::Nothing: return false;
    case QueryKind::Global: return true;
    case QueryKind::List: return ListNamesIndex(text, objectNameIndex);
  }
  return false;
}

}  // namespace

PerfProvider::PerfProvider() {
  platform::SharedMemoryError error;
  shared_ = SharedBlock::Attach(&error);
  if (!shared_) {
    attachError_ = SystemErrorOf(error);
    platform::DebugOutput("hxd6pm: no performance data: " + error.message);
  }
}

std::uint32_t PerfProvider::Open() {
  std::lock_guard lock(deviceMutex_);
  wanted_ = true;
  const std::uint32_t openError = EnsureDevice();
  if (!shared_) return attachError_;
  const std::optional<std::uint32_t> setUp = SetUpOnce();
  if (device_ && device_.sessionGeneration() != listGeneration_) RefreshBoardList();
  // A process after the first one only opens its handle.
  if (!setUp) return kSuccess;
  return *setUp != kSuccess ? *setUp : openError;
}

std::uint32_t PerfProvider::EnsureDevice() {
  if (device_ || !wanted_) return kSuccess;
  device_ = devaccess::OpenLibraryDevice(/*overlapped=*/false, /*mainFamilyOnly=*/true);
  listGeneration_ = 0;  // a new handle: its driver's board list is still to be read
  if (device_) return kSuccess;
  return devaccess::LastError() != 0 ? devaccess::LastError() : kGenFailure;
}

std::optional<std::uint32_t> PerfProvider::SetUpOnce() {
  const auto lock = shared_->Lock();
  if (!lock) return kGenFailure;
  PerfShared& shared = shared_->data();
  if (shared.initDone != 0) return std::nullopt;
  shared.initDone = 1;
  const TitleIndices titles = ReadTitleIndices();
  if (titles.status != kSuccess) return titles.status;
  RebaseTitleIndices(shared.objectTemplate, titles.firstCounter, titles.firstHelp);
  return kSuccess;
}

bool PerfProvider::RefreshBoardList() {
  // The driver is asked without the shared lock: a driver that does not answer holds
  // up no other process.
  const auto list = ReadBoardList(device_);
  if (!list) return false;
  const std::uint64_t generation = device_.sessionGeneration();
  const auto lock = shared_->Lock();
  if (!lock) return false;
  StoreBoardList(shared_->data(), *list);
  // Collections in other processes answer once a board list is there.
  shared_->PublishDeviceReady();
  listGeneration_ = generation;
  return true;
}

std::uint32_t PerfProvider::Collect(const char16_t* query, void** data, std::uint32_t* bytes, std::uint32_t* objects) {
  if (data == nullptr || bytes == nullptr || objects == nullptr) return kInvalidParameter;
  const std::uint32_t room = *bytes;
  *bytes = 0;
  *objects = 0;
  if (!shared_) return kSuccess;

  std::lock_guard deviceLock(deviceMutex_);
  EnsureDevice();
  // No driver to open, or a handle on a driver whose boards this process has not read
  // yet that does not answer: no data. (A handle closed by HxClosePerf collects zeros.)
  if ((wanted_ && !device_) || (device_ && device_.sessionGeneration() != listGeneration_ && !RefreshBoardList())) {
    lastCollected_ = false;
    return kSuccess;
  }
  if (!shared_->DeviceReady()) return kSuccess;
  // Once with the board list as it is; again when the driver turned out to have
  // restarted and no collection before it has counts to compare with.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PerfShared list{};
    {
      const auto lock = shared_->Lock();
      if (!lock) return kGenFailure;
      list = shared_->data();
    }
    if (!QuerySelectsObject(query, ObjectNameIndex(list.objectTemplate))) return kSuccess;
    const std::uint32_t boards = BoardCount(list);
    const std::uint32_t need = ObjectBytes(boards);
    if (room < need) return kMoreData;
    if (*data == nullptr) return kInvalidParameter;

    const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(*data), need);
    const DefinitionBytes definition = out.first<kDefinitionLength>();
    std::copy(std::begin(list.objectTemplate), std::end(list.objectTemplate), definition.begin());
    SetObjectSize(definition, boards);
    const Collection collected = WriteInstances(out.subspan(kDefinitionLength), list);
    if (collected == Collection::Done) {
      lastCollected_ = true;
      *data = out.data() + need;
      *bytes = need;
      *objects = 1;
      return kSuccess;
    }
    // Otherwise what was written counts for nothing: no bytes, no object.
    if (collected == Collection::NoAnswer || !RefreshBoardList() || lastCollected_) break;
  }
  lastCollected_ = false;
  return kSuccess;
}

PerfProvider::Collection PerfProvider::WriteInstances(std::span<std::uint8_t> out, const PerfShared& list) {
  const std::uint32_t boards = BoardCount(list);
  for (std::uint32_t i = 0; i <= boards; ++i) {
    const InstanceBytes instance = out.subspan(i * kInstanceSize).first<kInstanceSize>();
    WriteInstance(instance, NameSlot(list.instanceName[i]), list.instanceNameBytes[i]);
    // Instance 0 asks for the totals over all boards, the others by the board's location.
    std::uint32_t allBoards = 0;
    devaccess::HxStatsQuery location = list.boardLocation[i];
    void* input = i == 0 ? static_cast<void*>(&allBoards) : static_cast<void*>(&location);
    const std::uint32_t inputSize = i == 0 ? sizeof allBoards : sizeof location;
    const auto stats = StatsArea(instance);
    if (!devaccess::DeviceIoControl(device_, devaccess::IOCTL_HX_GET_STATISTICS, input, inputSize, stats.data(),
                                    static_cast<std::uint32_t>(stats.size()))) {
      // A driver that does not answer costs the collection one deadline, not one per instance.
      if (DriverDidNotAnswer(devaccess::LastError())) return Collection::NoAnswer;
      std::fill(stats.begin(), stats.end(), std::uint8_t{0});
    }
  }
  // The first call found the driver gone and opened the session again on the one
  // that serves now: these counts are that driver's, and its boards may differ.
  if (device_ && device_.sessionGeneration() != listGeneration_) return Collection::DriverRestarted;
  return Collection::Done;
}

std::uint32_t PerfProvider::Close() {
  std::lock_guard lock(deviceMutex_);
  wanted_ = false;
  device_.Close();
  return kSuccess;
}

}  // namespace hx::perf::hxd6pm
