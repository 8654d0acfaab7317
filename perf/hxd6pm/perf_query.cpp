/*
 * Sorts a query by the words it contains and searches a list for one title index, working on views
 * without copying the text.
 */
#include "perf_query.hpp"

#include <limits>
#include <optional>

namespace hx::perf::hxd6pm {

namespace {

std::optional<std::uint32_t> DecimalToken(std::u16string_view token) {
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : token) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the token is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

QueryKind ClassifyQuery(std::u16string_view query) {
  // Tested before "Global", so a text with both words selects nothing.
  if (query.find(u"Foreign") != std::u16string_view::npos || query.find(u"Costly") != std::u16string_view::npos)
    return QueryKind::Nothing;
  if (query.find(u"Global") != std::u16string_view::npos) return QueryKind::Global;
  return QueryKind::List;
}

bool ListNamesIndex(std::u16string_view query, std::uint32_t index) {
  while (!query.empty()) {
    const std::size_t space = query.find(u' ');
    const std::u16string_view token = query.substr(0, space);
    // An empty result equals no index, not even 0, so bad tokens and the empty ones between double
    // spaces are passed over.
    if (DecimalToken(token) == index) return true;
    if (space == std::u16string_view::npos) break;
    query.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace hx::perf::hxd6pm
