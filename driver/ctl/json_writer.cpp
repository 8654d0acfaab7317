/*
 * Appends JSON to one string in a single pass. Every key and value first passes through Separate,
 * which decides on a comma from a stack with one flag per open bracket. Callers must balance the
 * brackets and follow each key with a value, since nothing here checks it.
 */
#include "json_writer.hpp"

namespace hx::driver::ctl {

// For {"a":1,"b":2}: key a finds no member and sets the flag, its value only clears afterKey_, and
// key b finds the flag set and puts the comma.
void JsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    if (hasMember_.back()) out_ += ',';
    hasMember_.back() = true;
  }
}

void JsonWriter::Open(char bracket) {
  // This must come before the push, so that the comma is judged at the enclosing level.
  Separate();
  out_ += bracket;
  hasMember_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  out_ += bracket;
  hasMember_.pop_back();
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  String(name);
  out_ += ':';
  // Set after String, whose own Separate would otherwise use it up.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  Separate();
  out_ += '"';
  for (const char c : value) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          // The other control characters: \u00XX.
          constexpr char kHexDigits[] = "0123456789abcdef";
          out_ += "\\u00";
          out_ += kHexDigits[static_cast<unsigned char>(c) >> 4];
          out_ += kHexDigits[static_cast<unsigned char>(c) & 0xf];
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}

std::string JsonWriter::Finish() const { return hasMember_.empty() ? out_ + "\n" : out_; }

}  // namespace hx::driver::ctl
