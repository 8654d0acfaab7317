// The text form of a hive file, for example:
//
//   helixor-registry 1
//   key "Software"
//   key "Software\\Tarvell"
//   key "Software\\Tarvell\\Helixor\\hxdiag"
//     value "TestTools" sz "yes"
//     value "Mask" dword 0x000000ff
//     value "Blob" binary "00ff7f"
//   end
//
// One line per key, by full path, parents before children, subkeys in creation order;
// a key's values follow its line in the order they were first set. Values of the root
// key follow a line `key ""`. Names and text are quoted: backslash, double quote, tab,
// newline and carriage return are escaped as \\ \" \t \n \r, every other byte below
// 0x20 or above 0x7e as \xHH, so the file is plain ASCII whatever the names hold.
// Binary data is a quoted string of hex digits. The closing `end` line tells a whole
// file from a cut-off one; the reader accepts nothing else.
#include "hive_text.hpp"

#include <cstdint>
#include <unordered_set>

#include "ascii_case.hpp"
#include "registry_limits.hpp"

namespace hx::platform::detail {
namespace {

// Turns a hive tree into text and back, both directions keeping to one strict line format.
// FormatHive walks the tree depth first and appends to a single string. ParseHiveText gives the
// text to a fresh HiveParser, which cuts it into lines, has a LineReader take the tokens of a
// line, and adds the results to a growing tree. A value line belongs to the key line last seen, so
// the order of lines carries meaning. The first fault ends the parse, and no partial tree is
// returned.
constexpr std::string_view kHeaderLine = "helixor-registry 1";
constexpr std::string_view kEndLine = "end";
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // The cast keeps a byte above 0x7f from being negative where char is signed, which would spoil
    // both the range test and the digit index below. Byte 0x1b gives the digits 1 and b, written
    // as \x1b.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte > 0x7e) {
          out += "\\x";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string_view TypeWord(RegType type) {
  switch (type) {
    case RegType::Sz: return "sz";
    case RegType::Dword: return "dword";
    case RegType::Binary: return "binary";
  }
  return "?";
}

void AppendValue(std::string& out, const RegEntry& entry) {
  out += "  value ";
  AppendQuoted(out, entry.name);
  out += ' ';
  out += TypeWord(entry.value.type);
  out += ' ';
  const std::vector<std::uint8_t>& data = entry.value.data;
  switch (entry.value.type) {
    case RegType::Sz:
      AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      break;
    case RegType::Dword: out += entry.value.DwordText(); break;
    case RegType::Binary: {
      out += '"';
      std::size_t at = out.size();
      out.resize(at + 2 * data.size());
      for (std::uint8_t byte : data) {
        out[at++] = kHexDigits[byte >> 4];
        out[at++] = kHexDigits[byte & 0xf];
      }
      out += '"';
      break;
    }
  }
  out += '\n';
}

// Calls itself for the subkeys after writing the key's own lines, so a parent's line comes first,
// as OpenKey demands. Values go out before subkeys because the reader attaches them to the key
// line last seen. The path passed down is unescaped: Software and Tarvell join with one backslash,
// which AppendQuoted doubles.
void AppendKey(std::string& out, const HiveKey& key, const std::string& path) {
  out += "key ";
  AppendQuoted(out, path);
  out += '\n';
  for (const RegEntry& entry : key.values) AppendValue(out, entry);
  for (const HiveKey& subkey : key.subkeys) {
    AppendKey(out, subkey, path.empty() ? subkey.name : path + '\\' + subkey.name);
  }
}

// Accepts both cases although the writer uses lower case, and gives -1 for other characters, which
// callers test before shifting. For c the result is 99 - 97 + 10 = 12.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Any byte but the quote, the backslash and control characters stands for itself.
bool IsPlainQuotedChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c != '"' && c != '\\' && byte >= 0x20 && byte != 0x7f;
}

// Reads the tokens of one line; every method returns false on a malformed token and
// leaves a description in error().
class LineReader {
 public:
  // Indentation is dropped once, here; after that a separator must be read by an explicit Space
  // call. The reader holds a view, so the line's text must outlive it.
  explicit LineReader(std::string_view line) : rest_(line) {
    while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t')) rest_.remove_prefix(1);
  }

  const std::string& error() const { return error_; }

  bool Word(std::string* word) {
    // Stops before the space and leaves it for Space to take. A rest that starts with a space, as
    // after a doubled separator, gives an empty word and fails.
    const std::size_t end = rest_.find(' ');
    *word = std::string(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    if (word->empty()) return Fail("expected a word");
    return true;
  }

  bool Space() {
    if (rest_.empty() || rest_.front() != ' ') return Fail("expected a space");
    rest_.remove_prefix(1);
    return true;
  }

  // Decodes into *text while consuming the token, so on failure *text may hold the part decoded so
  // far. The input a\x41b between quotes yields aAb: a plain run, an escape, then another plain
  // run.
  bool Quoted(std::string* text) {
    text->clear();
    if (rest_.empty() || rest_.front() != '"') return Fail("expected a quoted string");
    rest_.remove_prefix(1);
    while (!rest_.empty()) {
      // Plain characters are taken in one piece up to the next quote, escape or fault.
      std::size_t plain = 0;
      while (plain < rest_.size() && IsPlainQuotedChar(rest_[plain])) ++plain;
      text->append(rest_.data(), plain);
      rest_.remove_prefix(plain);
      if (rest_.empty()) break;
      const char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return true;
      if (c != '\\') return Fail("control character inside a quoted string");
      if (rest_.empty()) break;
      const char escape = rest_.front();
      rest_.remove_prefix(1);
      switch (escape) {
        case '\\': *text += '\\'; break;
        case '"': *text += '"'; break;
        case 't': *text += '\t'; break;
        case 'n': *text += '\n'; break;
        case 'r': *text += '\r'; break;
        case 'x': {
          const int high = rest_.size() >= 2 ? HexValue(rest_[0]) : -1;
          const int low = rest_.size() >= 2 ? HexValue(rest_[1]) : -1;
          if (high < 0 || low < 0) return Fail("\\x needs two hex digits");
          *text += static_cast<char>(high << 4 | low);
          rest_.remove_prefix(2);
          break;
        }
        default: return Fail("unknown escape in a quoted string");
      }
    }
    return Fail("unterminated quoted string");
  }

  bool End() {
    if (!rest_.empty()) return Fail("unexpected text at the end of the line");
    return true;
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

 private:
  std::string_view rest_;
  std::string error_;
};

bool ParseDword(std::string_view word, std::uint32_t* number) {
  // Fixing the length at ten leaves eight digits, exactly 32 bits, so the shifts below cannot push
  // a digit out. The word 0x000000ff ends as 255.
  if (word.size() != 10 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) return false;
  std::uint32_t value = 0;
  for (char c : word.substr(2)) {
    const int digit = HexValue(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  *number = value;
  return true;
}

bool ParseHexBytes(std::string_view hex, std::vector<std::uint8_t>* bytes) {
  // An even length keeps hex[i + 1] in range. An empty string passes and means a value with no
  // bytes.
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

// Splits a key path as written in the file: every component must be non-empty.
bool SplitStoredPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  // An empty path names the root and gives no parts. A trailing backslash is refused: after the
  // last cut the rest is empty, and so is the next part. SplitKeyPath, by contrast, skips empty
  // parts.
  if (path.empty()) return true;
  while (true) {
    const std::size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    if (part.empty()) return false;
    parts->push_back(part);
    if (cut == std::string_view::npos) return true;
    path.remove_prefix(cut + 1);
  }
}

// Builds one tree from one text. Parse moves the tree out at the end and resets nothing, so an
// instance serves a single call.
class HiveParser {
 public:
  std::optional<HiveKey> Parse(std::string_view text, std::string* error) {
    std::size_t lineNumber = 0;
    bool ended = false;
    while (!text.empty()) {
      ++lineNumber;
      const std::size_t newline = text.find('\n');
      // Requiring a newline on the last line too means that even a file cut right after the word
      // end is refused.
      if (newline == std::string_view::npos) return Fail(error, lineNumber, "the last line has no line end");
      const std::string_view line = text.substr(0, newline);
      text.remove_prefix(newline + 1);
      if (ended) return Fail(error, lineNumber, "text after the \"end\" line");
      if (lineNumber == 1) {
        if (line != kHeaderLine) return Fail(error, lineNumber, "not a helixor registry hive (bad first line)");
        continue;
      }
      // Compares the raw line, before LineReader strips indentation, so an indented end is not
      // taken as the closing line.
      if (line == kEndLine) {
        ended = true;
        continue;
      }
      std::string fault;
      if (!ParseLine(line, &fault)) return Fail(error, lineNumber, fault);
    }
    if (lineNumber == 0) return Fail(error, 0, "the file is empty");
    if (!ended) return Fail(error, lineNumber, "the file ends before its \"end\" line");
    return std::move(root_);
  }

 private:
  bool ParseLine(std::string_view line, std::string* fault) {
    LineReader reader(line);
    std::string keyword;
    if (!reader.Word(&keyword)) return Report(reader, fault);
    if (keyword == "key") {
      std::string path;
      if (!reader.Space() || !reader.Quoted(&path) || !reader.End()) return Report(reader, fault);
      return OpenKey(path, fault);
    }
    if (keyword == "value") {
      std::string name;
      std::string type;
      if (!reader.Space() || !reader.Quoted(&name) || !reader.Space() || !reader.Word(&type) || !reader.Space()) {
        return Report(reader, fault);
      }
      RegValue value;
      if (type == "sz") {
        std::string text;
        if (!reader.Quoted(&text)) return Report(reader, fault);
        value = RegValue::String(text);
      } else if (type == "dword") {
        std::string word;
        std::uint32_t number = 0;
        if (!reader.Word(&word)) return Report(reader, fault);
        if (!ParseDword(word, &number)) return Set(fault, "a dword is written as 0x and eight hex digits");
        value = RegValue::Dword(number);
      } else if (type == "binary") {
        std::string hex;
        value.type = RegType::Binary;
        if (!reader.Quoted(&hex)) return Report(reader, fault);
        if (!ParseHexBytes(hex, &value.data)) return Set(fault, "binary data must be pairs of hex digits");
      } else {
        return Set(fault, "unknown value type \"" + type + "\"");
      }
      if (!reader.End()) return Report(reader, fault);
      return AddValue(std::move(name), std::move(value), fault);
    }
    return Set(fault, "unknown line (expected key, value or end)");
  }

  bool OpenKey(std::string_view path, std::string* fault) {
    std::vector<std::string_view> parts;
    if (!SplitStoredPath(path, &parts)) return Set(fault, "key path with an empty name");
    // Refusing deep paths here bounds the nesting of a parsed tree, and with it the recursion of
    // code that walks or destroys that tree.
    if (parts.size() > kMaxKeyDepth) return Set(fault, "key nested too deeply");
    valueNames_.clear();
    if (parts.empty()) {
      // The root exists from the start, so a lookup cannot reveal a repeated line for it; this
      // flag does.
      if (rootOpened_) return Set(fault, "root key listed twice");
      rootOpened_ = true;
      current_ = &root_;
      return true;
    }
    HiveKey* parent = &root_;
    // Stops one short of the last part: for A\B\C it finds A, then B under it, and leaves C to be
    // created.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      parent = parent->FindSubkey(parts[i]);
      if (parent == nullptr) return Set(fault, "key listed before its parent");
    }
    // Without this test SubkeyOrCreate would return the existing key and quietly merge the two
    // listings. Names that differ just in case count as the same key.
    if (parent->FindSubkey(parts.back()) != nullptr) return Set(fault, "key listed twice");
    // Adding a key can move its siblings in memory, so an older pointer into the tree may dangle.
    // For that reason current_ is replaced on every accepted key line, and values are added
    // through it just until the next one.
    current_ = &parent->SubkeyOrCreate(parts.back());
    return true;
  }

  bool AddValue(std::string name, RegValue value, std::string* fault) {
    if (current_ == nullptr) return Set(fault, "value before any key line");
    // The set keeps the duplicate test quick for a key with many values, where a scan per line
    // would cost time growing with the square of their number. Folding the case matches how
    // HiveKey compares names.
    if (!valueNames_.insert(FoldCase(name)).second) return Set(fault, "value listed twice in one key");
    current_->values.push_back(RegEntry{std::move(name), std::move(value)});
    return true;
  }

  static bool Report(const LineReader& reader, std::string* fault) { return Set(fault, reader.error()); }
  static bool Set(std::string* fault, std::string message) {
    *fault = std::move(message);
    return false;
  }
  static std::optional<HiveKey> Fail(std::string* error, std::size_t line, const std::string& message) {
    if (error != nullptr) *error = line == 0 ? message : "line " + std::to_string(line) + ": " + message;
    return std::nullopt;
  }

  HiveKey root_;
  HiveKey* current_ = nullptr;
  bool rootOpened_ = false;
  std::unordered_set<std::string> valueNames_;
};

}  // namespace

std::string FormatHive(const HiveKey& root) {
  std::string out;
  out += kHeaderLine;
  out += '\n';
  // The root's line is written just when it has values to carry; the reader starts with an empty
  // root, so leaving the line out loses nothing.
  if (!root.values.empty()) {
    out += "key \"\"\n";
    for (const RegEntry& entry : root.values) AppendValue(out, entry);
  }
  // The path of a top-level key is its bare name; a leading backslash would make SplitStoredPath
  // see an empty part and refuse the file.
  for (const HiveKey& subkey : root.subkeys) AppendKey(out, subkey, subkey.name);
  out += kEndLine;
  out += '\n';
  return out;
}

std::optional<HiveKey> ParseHiveText(std::string_view text, std::string* error) {
  return HiveParser().Parse(text, error);
}

}  // namespace hx::platform::detail
