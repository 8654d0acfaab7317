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
    case EPERM:
      return kAccessDenied;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
      return kNotEnoughMemory;
    default:
      return kGenFailure;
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
  std::uint32_t openError = kSuccess;
  if (!device_) {
    device_ = devaccess::OpenLibraryDevice(/*overlapped=*/false, /*mainFamilyOnly=*/true);
    if (!device_) openError = devaccess::LastError() != 0 ? devaccess::LastError() : kGenFailure;
  }
  if (!shared_) return attachError_;
  return SetUpOnce(openError);
}

std::uint32_t PerfProvider::SetUpOnce(std::uint32_t openError) {
  const auto lock = shared_->Lock();
  if (!lock) return kGenFailure;
  PerfShared& shared = shared_->data();
  if (shared.initDone != 0) return kSuccess;
  shared.initDone = 1;

  const bool deviceFound = device_.valid();
  if (deviceFound) EnumerateBoards(shared, device_);
  const TitleIndices titles = ReadTitleIndices();
  if (titles.status == kSuccess) RebaseTitleIndices(shared.objectTemplate, titles.firstCounter, titles.firstHelp);
  // Collections in other processes answer only once the board list and the indices are complete.
  if (deviceFound) shared_->PublishDeviceReady();
  if (titles.status != kSuccess) return titles.status;
  return deviceFound ? kSuccess : openError;
}

std::uint32_t PerfProvider::Collect(const char16_t* query, void** data, std::uint32_t* bytes,
                                    std::uint32_t* objects) {
  if (data == nullptr || bytes == nullptr || objects == nullptr) return kInvalidParameter;
  const std::uint32_t room = *bytes;
  *bytes = 0;
  *objects = 0;
  if (!shared_ || !shared_->DeviceReady()) return kSuccess;
  const PerfShared& shared = shared_->data();
  if (!QuerySelectsObject(query, ObjectNameIndex(shared.objectTemplate))) return kSuccess;

  const std::uint32_t boards = shared_->BoardCount();
  const std::uint32_t need = ObjectBytes(boards);
  if (room < need) return kMoreData;
  if (*data == nullptr) return kInvalidParameter;

  const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(*data), need);
  const DefinitionBytes definition = out.first<kDefinitionLength>();
  std::copy(std::begin(shared.objectTemplate), std::end(shared.objectTemplate), definition.begin());
  SetObjectSize(definition, boards);
  WriteInstances(out.subspan(kDefinitionLength), boards);

  *data = out.data() + need;
  *bytes = need;
  *objects = 1;
  return kSuccess;
}

void PerfProvider::WriteInstances(std::span<std::uint8_t> out, std::uint32_t boards) {
  const PerfShared& shared = shared_->data();
  std::lock_guard lock(deviceMutex_);
  for (std::uint32_t i = 0; i <= boards; ++i) {
    const InstanceBytes instance = out.subspan(i * kInstanceSize).first<kInstanceSize>();
    WriteInstance(instance, NameSlot(shared.instanceName[i]), shared.instanceNameBytes[i]);
    // Instance 0 asks for the totals over all boards, the others by the board's location.
    std::uint32_t allBoards = 0;
    devaccess::HxStatsQuery location = shared.boardLocation[i];
    void* input = i == 0 ? static_cast<void*>(&allBoards) : static_cast<void*>(&location);
    const std::uint32_t inputSize = i == 0 ? sizeof allBoards : sizeof location;
    const auto stats = StatsArea(instance);
    if (!devaccess::DeviceIoControl(device_, devaccess::IOCTL_HX_GET_STATISTICS, input, inputSize, stats.data(),
                                    static_cast<std::uint32_t>(stats.size())))
      std::fill(stats.begin(), stats.end(), std::uint8_t{0});
  }
}

std::uint32_t PerfProvider::Close() {
  std::lock_guard lock(deviceMutex_);
  device_.Close();
  return kSuccess;
}

}  // namespace hx::perf::hxd6pm
