/*
 * Loads the library and fills the function pointers through its ordinal lookup, throwing at the
 * first one missing, so a constructed object has them all bound.
 */
#include "loaded_tmx_hx.hpp"

#include <stdexcept>
#include <string>

namespace hx::mgmt::testing {

LoadedTmxHx::LoadedTmxHx() {
  std::string error;
  library_ = platform::SuiteLibrary::Load("libtmx_hx.so", &error);
  if (!library_) throw std::runtime_error("libtmx_hx.so does not load: " + error);
  auto* byOrdinal = library_->Function<TmxProcByOrdinalFn>("TmxProcByOrdinal");
  if (byOrdinal == nullptr) throw std::runtime_error("libtmx_hx.so has no ordinal table");
  // The function type comes from the member passed in, and the cast checks nothing: pairing a
  // member with the wrong ordinal would compile and then call through the wrong signature.
  auto bind = [&]<typename Fn>(Fn*& target, std::uint32_t ordinal) {
    target = reinterpret_cast<Fn*>(byOrdinal(ordinal));
    if (target == nullptr) throw std::runtime_error("no export with ordinal " + std::to_string(ordinal));
  };
  bind(Initialize, TMX_ORDINAL_INITIALIZE);
  bind(Uninitialize, TMX_ORDINAL_UNINITIALIZE);
  bind(GetNumPhy, TMX_ORDINAL_GET_NUM_PHY);
  bind(GetAllPhy, TMX_ORDINAL_GET_ALL_PHY);
  bind(GetStatistics, TMX_ORDINAL_GET_STATISTICS);
  bind(RegisterEvent, TMX_ORDINAL_REGISTER_EVENT);
  bind(UnregisterEvent, TMX_ORDINAL_UNREGISTER_EVENT);
  bind(GetVersion, TMX_ORDINAL_GET_VERSION);
}

}  // namespace hx::mgmt::testing
