#include "hx/diag/same_file.hpp"

#include <system_error>

namespace hx::diag {

namespace fs = std::filesystem;

bool SameFile(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  std::error_code ignored;
  const fs::path fullA = fs::weakly_canonical(fs::absolute(a, ignored), ignored);
  const fs::path fullB = fs::weakly_canonical(fs::absolute(b, ignored), ignored);
  return !fullA.empty() && fullA == fullB;
}

}  // namespace hx::diag
