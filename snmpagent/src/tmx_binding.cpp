/*
 * Loading runs in stages, each of which can refuse: the library, its ordinal lookup function, the
 * seven entry points, then the version. Only a binding that passed them all is returned, so its
 * function pointers are non-null.
 */
#include "tmx_binding.hpp"

namespace hx::snmpagent {

bool VersionAtLeast(const TmxVersion& version, const TmxVersion& minimum) {
  // The parts compare as numbers, not text: 1.3.10 passes against 1.3.3 because 10 > 3, while
  // 1.2.99 fails at the minor number.
  return version >= minimum;  // lexicographic: major, then minor, then build
}

std::optional<TmxBinding> TmxBinding::Load(std::string* error) {
  std::string reason;
  auto library = platform::SuiteLibrary::Load("libtmx_hx.so", &reason);
  if (!library) {
    if (error) *error = reason;
    return std::nullopt;
  }
  auto* byOrdinal = library->Function<TmxProcByOrdinalFn>("TmxProcByOrdinal");
  if (byOrdinal == nullptr) {
    if (error) *error = library->path() + " has no ordinal table";
    return std::nullopt;
  }
  // The binding takes over the library first, so that the pointers bound below stay with the
  // object that keeps their code loaded.
  TmxBinding tmx(std::move(*library));
  bool complete = true;
  // Fn is deduced from the member, which gives each ordinal its signature; one missing ordinal
  // keeps complete false whatever follows.
  auto bind = [&]<typename Fn>(Fn*& target, std::uint32_t ordinal) {
    target = reinterpret_cast<Fn*>(byOrdinal(ordinal));
    complete = complete && target != nullptr;
  };
  bind(tmx.initialize, TMX_ORDINAL_INITIALIZE);
  bind(tmx.uninitialize, TMX_ORDINAL_UNINITIALIZE);
  bind(tmx.getNumPhy, TMX_ORDINAL_GET_NUM_PHY);
  bind(tmx.getAllPhy, TMX_ORDINAL_GET_ALL_PHY);
  bind(tmx.getStatistics, TMX_ORDINAL_GET_STATISTICS);
  bind(tmx.registerEvent, TMX_ORDINAL_REGISTER_EVENT);
  bind(tmx.getVersion, TMX_ORDINAL_GET_VERSION);
  if (!complete) {
    if (error) *error = tmx.library_.path() + " lacks an export the sub-agent needs";
    return std::nullopt;
  }
  // Has to follow the completeness check, since getVersion is itself one of the bound pointers.
  TmxVersion version{};
  tmx.getVersion(&version[0], &version[1], &version[2]);
  if (!VersionAtLeast(version, kMinimumTmxVersion)) {
    if (error) {
      *error = tmx.library_.path() + " is version " + std::to_string(version[0]) + "." + std::to_string(version[1]) +
               "." + std::to_string(version[2]) + "; the sub-agent needs 1.3.3 or later";
    }
    return std::nullopt;
  }
  return tmx;
}

}  // namespace hx::snmpagent
