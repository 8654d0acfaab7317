/*
 * Asks the core for all the named settings in one request, whose entries point straight into the
 * caller's array.
 */
#include "section_texts.hpp"

#include <openssl/params.h>

#include <algorithm>
#include <vector>

namespace hx::provider {

void ReadSectionTexts(OSSL_FUNC_core_get_params_fn* getParams, const OSSL_CORE_HANDLE* handle,
                      std::span<const char* const> names, std::span<const char*> values) {
  std::fill(values.begin(), values.end(), nullptr);
  if (getParams == nullptr) return;
  std::vector<OSSL_PARAM> request;
  request.reserve(names.size() + 1);
  // The configuration's values come as pointers to its strings.
  for (std::size_t i = 0; i < names.size(); ++i) {
    // names and values run in parallel, so values needs at least as many entries as names.
    request.push_back(OSSL_PARAM_construct_utf8_ptr(names[i], const_cast<char**>(&values[i]), 0));
  }
  request.push_back(OSSL_PARAM_construct_end());
  // A failed request may have filled some entries, so all are cleared.
  if (getParams(handle, request.data()) != 1) std::fill(values.begin(), values.end(), nullptr);
}

}  // namespace hx::provider
