#pragma once
// A JSON document written in one pass: objects and arrays are opened and closed in
// order, and the writer puts the commas and escapes the strings. Numbers are unsigned
// 64-bit integers (every figure hxboardctl prints is a count).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hx::driver::ctl {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // A member's name; the next value written is its value.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view value);
  JsonWriter& Number(std::uint64_t value);

  // The document so far, with a final newline once every object and array is closed.
  std::string Finish() const;

 private:
  // Before a value or a key: the comma that separates it from its predecessor.
  void Separate();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  // One entry per open object or array: whether it has a member yet.
  std::vector<bool> hasMember_;
  bool afterKey_ = false;
};

}  // namespace hx::driver::ctl
