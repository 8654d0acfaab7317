#include "board_statistics.hpp"

#include <array>
#include <cstring>

#include "board_instance_text.hpp"
#include "hx/devaccess/driver_file.hpp"

namespace hx::hxperf {

namespace {

// The board's location as its location id holds it: bus in the high half (0xFFFF for
// -1, a board in a slot), device or slot in the low half; none for a board the
// library could not locate.
std::optional<devaccess::HxLocation> LocationOf(const TmxPhyHx& board) {
  const std::size_t nameLength = strnlen(board.name, sizeof board.name);
  if (std::string_view(board.name, nameLength) == TMX_NAME_NOT_FOUND) return std::nullopt;
  devaccess::HxLocation location{};
  location.bus = static_cast<std::int16_t>(board.locationId >> 16);
  location.device = static_cast<std::int32_t>(board.locationId & 0xFFFFu);
  return location;
}

template <typename Fn>
bool Bind(const platform::SuiteLibrary& library, const char* name, Fn*& target) {
  target = library.Function<Fn>(name);
  return target != nullptr;
}

}  // namespace

std::string ModelText(std::uint32_t model) {
  switch (model) {
    case TMX_MODEL_HX600: return "HX600";
    case TMX_MODEL_HX350: return "HX350";
    case TMX_MODEL_HX610: return "HX610";
    default: return kUnknownText;
  }
}

std::optional<BoardStatisticsSource> BoardStatisticsSource::Load(std::string* error) {
  std::string reason;
  auto library = platform::SuiteLibrary::Load(kManagementLibrary, &reason);
  if (!library) {
    if (error) *error = reason;
    return std::nullopt;
  }
  BoardStatisticsSource source(std::move(*library));
  const platform::SuiteLibrary& bound = source.library_;
  if (!Bind(bound, "TmxInitializeHx", source.initialize_) || !Bind(bound, "TmxUninitializeHx", source.uninitialize_) ||
      !Bind(bound, "TmxGetNumPhyHx", source.getNumPhy_) || !Bind(bound, "TmxGetAllPhyHx", source.getAllPhy_) ||
      !Bind(bound, "TmxGetHxStatistics", source.getStatistics_)) {
    if (error) *error = bound.path() + " lacks an export of the management library";
    return std::nullopt;
  }
  return source;
}

std::optional<BoardCollection> BoardStatisticsSource::Collect() {
  // The library starts its event delivery with the board list; this reader wants no
  // events, so it stops it again at the end and holds no event wait at the driver
  // between collections (a held one would make the server's stop wait the call
  // deadline for a stopped driver, for a saving of about a millisecond a scrape).
  struct EventsStopped {
    TmxUninitializeHxFn* uninitialize;
    ~EventsStopped() { uninitialize(); }
  } stopped{uninitialize_};
  if (initialize_() == TMX_STATUS_NO_DEVICE) return std::nullopt;  // 40 still fills the list
  std::uint32_t count = 0;
  getNumPhy_(&count);
  std::array<TmxPhyHx, TMX_MAX_BOARDS> records{};
  if (count > records.size()) count = static_cast<std::uint32_t>(records.size());
  getAllPhy_(records.data(), count);

  BoardCollection collection;
  for (std::uint32_t n = 0; n < count; ++n) {
    BoardStatistics board;
    board.number = n + 1;
    board.instance = perf::BoardInstanceText(LocationOf(records[n]));
    board.model = ModelText(records[n].model);
    getStatistics_(records[n].locationId, &board.counters);
    collection.boards.push_back(std::move(board));
  }
  // Still answering: the statistics above are the driver's, not the zeros of requests
  // that failed because it went away or stopped answering meanwhile.
  if (initialize_() == TMX_STATUS_NO_DEVICE) return std::nullopt;
  collection.driverVersion = devaccess::ReadDriverFileVersion(devaccess::DriverFilePath()).value_or(kUnknownText);
  return collection;
}

}  // namespace hx::hxperf
