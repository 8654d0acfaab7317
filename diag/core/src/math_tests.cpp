// The math tests of the board test page: one test-vector file read with the math tag
// table and its arithmetic operation run on the selected board against the expected
// result.
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"

namespace hx::diag {

namespace {

using namespace devaccess;

const char* MathTitle(int operation) {
  switch (operation) {
    case HX_MATH_MOD_ADD: return "ModAdd test ";
    case HX_MATH_MOD_SUB: return "ModSub test ";
    case HX_MATH_MOD_MUL: return "ModMul test ";
    case HX_MATH_MOD_EXP: return "ModExp test ";
    case HX_MATH_MOD_REM: return "ModRem test ";
    case HX_MATH_MOD_INV: return "ModInv test ";
    default: return nullptr;
  }
}

// What the board is promised for a result: the expected result's length, and for an
// expected zero (no length) one word, so that the board has room to write its result.
constexpr std::int32_t kZeroResultPromiseBits = 32;

}  // namespace

bool CDiagPage::run_math_file(const std::string& name) {
  const LogSink log = logSink();
  // 1.
  auto file = TestVectorFile::Open(name, log);
  if (!file) return false;
  // 2. The operation of the last block read.
  free_BigInts(vectorSet_.keys());
  int operation = 0;
  for (;;) {
    const int t = read_tagged_values(*file, MathTagTable(), vectorSet_, log);
    if (ReadingEnds(t, *file)) break;
    operation = t;
  }
  // A file that cannot be read to its end sends nothing to the board.
  if (file->ReportReadError(log)) return false;
  // 3.
  if (const char* title = MathTitle(operation)) {
    AppendLog(title);
  } else {
    AppendLog(Format("Don't know which test do do (%s)", name.c_str()));
  }
  AppendLog(Format("(%s) ", name.c_str()));
  // 4. Also for an unknown operation, which the board rejects.
  const bool passed = run_math_test(static_cast<std::uint32_t>(operation)) == kStatusOk;
  AppendLog(passed ? kPassedLine : kFailedLine);
  // 5. The file closes with `file`.
  return passed;
}

int CDiagPage::run_math_test(std::uint32_t operation) {
  const LogSink log = logSink();
  auto keys = vectorSet_.keys();
  const BigInt &n = keys[0], &x = keys[1], &a = keys[2], &b = keys[3], &c = keys[4];
  // 1. The area as long as C (at least 1024 bits); C's length promised.
  BigInt result;
  const std::int32_t promised = c.bits != 0 ? c.bits : kZeroResultPromiseBits;
  if (!InitResult(result, ResultCapacityFor(c.bits), promised, log)) return kStatusFailed;
  // 2. Empty slots go to the board as zero-length, null operands.
  const int status = math_accelerate(operation, n.in(), x.in(), a.in(), b.in(), result.data(), result.bits);
  if (status != kStatusOk) {
    AppendLog(Format("Math acceleration returned status=%d", status));
    return status;
  }
  // 3.
  if (compare_BigInt(result, c) != 0) {
    AppendLog("Output values disagree!!");
    AppendLog("Math expected result:");
    print_BigInt(c, log);
    AppendLog("Actual result:");
    print_BigInt(result, log);
    free_BigInts(keys);
    return kStatusFailed;
  }
  // 4.
  free_BigInts(keys);
  return kStatusOk;
}

}  // namespace hx::diag
