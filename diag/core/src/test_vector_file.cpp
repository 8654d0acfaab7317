// The two tag tables, reading a test-vector file line by line, and read_tagged_values.
#include "hx/diag/test_vector_file.hpp"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "hx/devaccess/records.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/platform/system_error_text.hpp"

namespace hx::diag {

namespace {

using devaccess::HX_MATH_MOD_ADD;
using devaccess::HX_MATH_MOD_EXP;
using devaccess::HX_MATH_MOD_INV;
using devaccess::HX_MATH_MOD_MUL;
using devaccess::HX_MATH_MOD_REM;
using devaccess::HX_MATH_MOD_SUB;

// KeySlot and MessageSlot under names short enough to keep one table row to a line. Both give an
// index into the slots of a VectorSet.
constexpr int K(int i) { return KeySlot(i); }
constexpr int M(int i) { return MessageSlot(i); }
constexpr int kDh = kTypeDiffieHellman, kRsa = kTypeRsa, kDsa = kTypeDsa, kMsg = kTypeMessage;

// Order matters: a tag that begins with another tag comes first ("# DH k'" before
// "# DH k", "# DSA H(m)" before "# DSA H", "# RSAP pinv" before "# RSAP p", "# RSAP dp"
// and "# RSAP dq" before "# RSAP d").
// clang-format off
constexpr TagEntry kPublicKeyTags[] = {
    {"# DH n", K(0), kDh}, {"# DH g", K(1), kDh}, {"# DH x", K(2), kDh}, {"# DH y", K(3), kDh},
    {"# DH X", K(4), kDh}, {"# DH Y", K(5), kDh}, {"# DH k'", K(7), kDh}, {"# DH k", K(6), kDh},
    {"# DHP n", K(0), kDh}, {"# DHP g", K(1), kDh}, {"# DHP x", K(2), kDh}, {"# DHP y", K(3), kDh},
    {"# DHP X", K(4), kDh}, {"# DHP Y", K(5), kDh}, {"# DHP k'", K(7), kDh}, {"# DHP k", K(6), kDh},
    {"# RSA Public.Exponent", K(0), kRsa},
    {"# RSA Modulus", K(1), kRsa},
    {"# RSA Private.Prime[0]", K(2), kRsa},
    {"# RSA Private.Prime[1]", K(3), kRsa},
    {"# RSA Private.PrivateExponent", K(4), kRsa},
    {"# RSA Private.PrimeExponent[0]", K(5), kRsa},
    {"# RSA Private.PrimeExponent[1]", K(6), kRsa},
    {"# RSA Private.Coefficient", K(7), kRsa},
    {"# RSA Plain,Cipher", M(0), kMsg},
    {"# RSAP dp", K(6), kRsa}, {"# RSAP dq", K(5), kRsa}, {"# RSAP pinv", K(7), kRsa},
    {"# RSAP e", K(0), kRsa}, {"# RSAP n", K(1), kRsa}, {"# RSAP d", K(4), kRsa},
    {"# RSAP c", M(1), kMsg},
    {"# RSAP q", K(2), kRsa}, {"# RSAP p", K(3), kRsa},
    {"# RSAP m", M(0), kMsg},
    {"# DSA p", K(0), kDsa}, {"# DSA q", K(1), kDsa}, {"# DSA g", K(2), kDsa}, {"# DSA x", K(3), kDsa},
    {"# DSA y", K(4), kDsa}, {"# DSA H(m)", K(5), kDsa}, {"# DSA H", K(5), kDsa}, {"# DSA k", K(6), kDsa},
    {"# DSA r", K(8), kDsa}, {"# DSA s", K(9), kDsa}, {"# DSA m", K(7), kDsa}, {"# DSA v", K(10), kDsa},
    {"# DSASU p", K(0), kDsa}, {"# DSASU q", K(1), kDsa}, {"# DSASU g", K(2), kDsa}, {"# DSASU x", K(3), kDsa},
    {"# DSASU y", K(4), kDsa}, {"# DSASU H(m)", K(5), kDsa}, {"# DSASU H", K(5), kDsa}, {"# DSASU k", K(6), kDsa},
    {"# DSASU r", K(8), kDsa}, {"# DSASU s", K(9), kDsa}, {"# DSASU m", K(7), kDsa}, {"# DSASU v", K(10), kDsa},
};
// clang-format on

// Key 0 the modulus N, key 4 the expected result C, keys 2 and 3 the operands; the
// ModInv E (the multiplier) alone in key 1.
// clang-format off
constexpr TagEntry kMathTags[] = {
    {"# ModAdd A", K(2), HX_MATH_MOD_ADD}, {"# ModAdd B", K(3), HX_MATH_MOD_ADD},
    {"# ModAdd N", K(0), HX_MATH_MOD_ADD}, {"# ModAdd C", K(4), HX_MATH_MOD_ADD},
    {"# ModSub A", K(2), HX_MATH_MOD_SUB}, {"# ModSub B", K(3), HX_MATH_MOD_SUB},
    {"# ModSub N", K(0), HX_MATH_MOD_SUB}, {"# ModSub C", K(4), HX_MATH_MOD_SUB},
    {"# ModMul A", K(2), HX_MATH_MOD_MUL}, {"# ModMul B", K(3), HX_MATH_MOD_MUL},
    {"# ModMul N", K(0), HX_MATH_MOD_MUL}, {"# ModMul C", K(4), HX_MATH_MOD_MUL},
    {"# ModExp M", K(2), HX_MATH_MOD_EXP}, {"# ModExp E", K(3), HX_MATH_MOD_EXP},
    {"# ModExp N", K(0), HX_MATH_MOD_EXP}, {"# ModExp C", K(4), HX_MATH_MOD_EXP},
    {"# ModRem M", K(2), HX_MATH_MOD_REM}, {"# ModRem N", K(0), HX_MATH_MOD_REM},
    {"# ModRem C", K(4), HX_MATH_MOD_REM},
    {"# ModInv M", K(2), HX_MATH_MOD_INV}, {"# ModInv E", K(1), HX_MATH_MOD_INV},
    {"# ModInv N", K(0), HX_MATH_MOD_INV}, {"# ModInv C", K(4), HX_MATH_MOD_INV},
};
// clang-format on

// A blank line: one whose first character is a carriage return, a space or a line feed.
bool IsBlank(const std::string& line) { return line.empty() || line[0] == '\r' || line[0] == ' ' || line[0] == '\n'; }

// Without a line feed, find gives npos and substr keeps the whole line. The view points into the
// string, so it is valid only until that string changes.
std::string_view CutAtLineFeed(const std::string& line) {
  const std::string_view view(line);
  return view.substr(0, view.find('\n'));
}

// The first matching entry wins, which is why the order of the table counts. Case is ignored and
// just the tag's own length is compared, so "# dh n (1024)" finds "# DH n". The result points into
// the table.
const TagEntry* FindTag(std::span<const TagEntry> table, std::string_view line) {
  for (const auto& entry : table) {
    const std::size_t length = std::strlen(entry.tag);
    // The length test comes first: the view need not end in a null character, and strncasecmp must
    // not read past it.
    if (line.size() >= length && strncasecmp(entry.tag, line.data(), length) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

// Both spans refer to constant arrays with static storage, so they and the entries found in them
// stay valid throughout the run.
std::span<const TagEntry> PublicKeyTagTable() { return kPublicKeyTags; }
std::span<const TagEntry> MathTagTable() { return kMathTags; }

std::optional<TestVectorFile> TestVectorFile::Open(const std::string& path, const LogSink& log) {
  UniqueFile file = OpenFile(path, "r");
  if (!file) {
    // Saved first, since building the message may change errno.
    const int error = errno;
    log(Format("Error %s opening file %s", platform::SystemErrorText(error).c_str(), path.c_str()));
    return std::nullopt;
  }
  return TestVectorFile(std::move(file), path);
}

// Delivers one line with its line feed, if it has one, and at most kLineBuffer - 1 characters. A
// longer line arrives in pieces over several calls. Characters read before the end of the file or
// an error still count as a line; End or Error is reported by a call that gets no character at
// all.
TestVectorFile::Read TestVectorFile::ReadLine(std::string& line) {
  line.clear();
  std::FILE* file = file_.get();
  while (line.size() < kLineBuffer - 1) {
    int c = std::getc(file);
    if (c == EOF) {
      // The first error number is kept, because errno may have changed by the time ReportReadError
      // prints it.
      if (std::ferror(file) && readError_ == 0) readError_ = errno;
      break;
    }
    // A carriage return directly before a line feed is dropped: "12\r\n" arrives as "12\n". One
    // standing alone stays in the line, and the character after it goes back to the stream.
    if (c == '\r') {
      const int next = std::getc(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        (void)std::ungetc(next, file);  // one character pushed back after a read always fits
      }
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (!line.empty()) return Read::Line;
  return failed() ? Read::Error : Read::End;
}

// The stream's error flag stays set once a read has failed, so this also holds for later calls.
bool TestVectorFile::failed() const { return std::ferror(file_.get()) != 0; }

// Returns true when there was a read error and it has been logged. EIO stands in when no error
// number was recorded.
bool TestVectorFile::ReportReadError(const LogSink& log) const {
  if (!failed()) return false;
  log(Format("Error %s reading file %s", platform::SystemErrorText(readError_ != 0 ? readError_ : EIO).c_str(),
             path_.c_str()));
  return true;
}

// Reads one block: a tag line, then one hexadecimal value per line until a blank line or the end
// of the file. Returns the tag's type, 0 when the file ends before a tag, or -1 on an error. The
// values go to consecutive slots from the tag's target, so three lines after "# DH x" fill K(2),
// K(3) and K(4). After -1, values already parsed remain in the set.
int read_tagged_values(TestVectorFile& file, std::span<const TagEntry> table, VectorSet& set, const LogSink& log) {
  std::string line;
  // 1. Blank lines between the blocks are skipped.
  for (;;) {
    const auto read = file.ReadLine(line);
    if (read == TestVectorFile::Read::End) return 0;
    // No message is logged for a read error; the caller can get one from ReportReadError.
    if (read == TestVectorFile::Read::Error) return -1;
    if (!IsBlank(line)) break;
  }
  // 2.
  const std::string_view tagLine = CutAtLineFeed(line);
  const TagEntry* entry = FindTag(table, tagLine);
  if (entry == nullptr) {
    log(Format("Unrecognized tag \"%.*s\".", static_cast<int>(tagLine.size()), tagLine.data()));
    return -1;
  }
  // 3.
  const std::size_t slotsLeft = set.slots.size() - static_cast<std::size_t>(entry->target);
  // A message tag takes up to two values, another tag up to twelve, and neither more than the
  // slots from its target to the end. With 14 slots and a target of 10, the limit would be 4. The
  // target must lie within the slots, because the subtraction is unsigned.
  const std::size_t limit = std::min<std::size_t>(entry->type == kTypeMessage ? 2 : 12, slotsLeft);
  std::size_t count = 0;
  std::size_t slot = static_cast<std::size_t>(entry->target);
  for (;;) {
    // 4. The end of the file ends the list, even before a value.
    const auto read = file.ReadLine(line);
    if (read == TestVectorFile::Read::End) return entry->type;
    if (read == TestVectorFile::Read::Error) return -1;
    // Tested before the limit, so a list of exactly the allowed length is accepted when a blank
    // line follows it.
    if (IsBlank(line)) {
      if (count > 0) return entry->type;
      log(Format("No value given for %s!!", entry->tag));
      return -1;
    }
    // 5.
    if (count == limit) {
      // Reached by one line too many, for example a third value after "# RSAP m"; the size of a
      // single number plays no part here.
      log(Format("Value too big for %s!!", entry->tag));
      return -1;
    }
    // 6.
    if (parse_hex_BigInt(CutAtLineFeed(line), set.slots[slot], log) != 0) {
      log(Format("Error reading value for %s.", entry->tag));
      return -1;
    }
    // 7.
    ++count;
    ++slot;
  }
}

// Tells a caller's loop when to stop. A bad tag or value also gives -1, but the stream is still
// readable then, so reading may go on; a read error would come back on each further try.
bool ReadingEnds(int result, const TestVectorFile& file) { return result == 0 || (result == -1 && file.failed()); }

}  // namespace hx::diag
