#pragma once
// The collection query: "Foreign" or "Costly" anywhere asks for objects this library
// does not have; "Global" anywhere asks for every object; any other text is a list
// of decimal title indices separated by spaces. The text is only read.
#include <cstdint>
#include <string_view>

namespace hx::perf::hxd6pm {

enum class QueryKind { Nothing, Global, List };

QueryKind ClassifyQuery(std::u16string_view query);

// A token of the list is exactly `index` written in decimal. Tokens that are not
// numbers select nothing.
bool ListNamesIndex(std::u16string_view query, std::uint32_t index);

}  // namespace hx::perf::hxd6pm
