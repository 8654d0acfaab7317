#pragma once
// Test-vector files of the public-key and math tests: plain text in which a tag line
// names a value and the lines after it give it (and the values of the next slots) in
// hexadecimal, most significant digit first; blank lines separate the blocks.
//
// The values of one file land in a VectorSet, fourteen consecutive BigInt slots: two
// message slots followed by twelve key slots. A tag table gives each tag its first
// slot and its test type; the reader takes the first entry whose tag begins the line
// (case ignored), so a tag that begins with another one comes before it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hx/diag/big_int.hpp"
#include "hx/diag/unique_file.hpp"

namespace hx::diag {

struct VectorSet {
  static constexpr std::size_t kMessageSlots = 2;
  static constexpr std::size_t kKeySlots = 12;
  std::array<BigInt, kMessageSlots + kKeySlots> slots;

  std::span<BigInt, kMessageSlots> messages() { return std::span(slots).first<kMessageSlots>(); }
  std::span<BigInt, kKeySlots> keys() { return std::span(slots).subspan<kMessageSlots, kKeySlots>(); }
};

// Slot numbers in VectorSet::slots.
constexpr int MessageSlot(int i) { return i; }
constexpr int KeySlot(int i) { return static_cast<int>(VectorSet::kMessageSlots) + i; }

// Test types of the public-key table; the math table's types are the math operations.
inline constexpr int kTypeMessage = 1;  // message values, accepted within any test
inline constexpr int kTypeDiffieHellman = 2;
inline constexpr int kTypeRsa = 3;
inline constexpr int kTypeDsa = 4;

struct TagEntry {
  const char* tag;
  int target;  // first slot the values fill (MessageSlot, KeySlot)
  int type;
};

std::span<const TagEntry> PublicKeyTagTable();
std::span<const TagEntry> MathTagTable();

// A test-vector file read as text, line by line, as into a buffer of 17000 characters:
// a line ends after its line feed; a longer line comes in pieces of 16999 characters
// (the buffer's last character is the terminating zero), each piece a line of its own.
// A carriage return before a line feed reads as the line feed alone (text mode).
class TestVectorFile {
 public:
  static constexpr std::size_t kLineBuffer = 17000;
  enum class Read { Line, End, Error };

  // Opens the file for reading; nothing, after "Error %s opening file %s" (the system's
  // text for the error, the path), when it cannot be opened.
  static std::optional<TestVectorFile> Open(const std::string& path, const LogSink& log);

  Read ReadLine(std::string& line);
  // A read error (not the end of the file) happened: the file cannot be read further.
  bool failed() const;
  // After a read error: "Error %s reading file %s" (the system's text for the error, the
  // path) and true; false, saying nothing, when the file read well.
  bool ReportReadError(const LogSink& log) const;

 private:
  TestVectorFile(UniqueFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  UniqueFile file_;
  std::string path_;
  int readError_ = 0;  // errno of the read that failed
};

// The runners' verdict lines (the DSA test's "Passed" has no full stop).
inline constexpr const char* kPassedLine = "Passed.";
inline constexpr const char* kFailedLine = "Failed.";

// Reads the next tag line of the file and its values into the slots the table names.
// Returns the entry's type, 0 at the end of the file, -1 after a message for a tag
// the table does not know, a value missing, bad or beyond the tag's limit (2 values
// for a type-1 tag, 12 for the others, never past the last key slot), or a read error.
int read_tagged_values(TestVectorFile& file, std::span<const TagEntry> table, VectorSet& set, const LogSink& log);

// True when a result of read_tagged_values ends the reading of the file: its end, or a
// read error (not a bad value, after which reading goes on).
bool ReadingEnds(int result, const TestVectorFile& file);

}  // namespace hx::diag
