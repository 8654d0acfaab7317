/*
 * Converts the driver's plain text answers into JSON documents. Each converter cuts the text into
 * lines, checks every line strictly and feeds a local JsonWriter as it goes. The first line that
 * does not fit returns nullopt, and the half-written document is dropped with the writer, so a
 * caller never sees partial output. An empty answer is valid and gives an empty array or object.
 */
#include "json_output.hpp"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "hx/devaccess/management_data.hpp"
#include "json_writer.hpp"

namespace hx::driver::ctl {

namespace {

namespace mgmt = hx::devaccess::management;

// The text's lines, without their newlines (a final newline ends the last line).
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\nb\n" gives two lines,
  // while an empty line in the middle is kept, so the converters refuse it.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Empty fields are kept: n separators give n + 1 fields, and an empty line gives one empty field.
// The callers' exact field counts rely on this to notice a doubled separator.
std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto end = line.find(separator);
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

// The whole text must be decimal digits that fit 64 bits. An empty text, "12a", "-1" and an
// overflowing number all give nullopt, not a partial value.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "NAME VALUE" lines (the statistics and the daemon's load) as the members of an
// object that the writer has open.
bool WriteFigures(JsonWriter& json, std::string_view text) {
  // On false the members already written stay in the object, so the caller must give up the
  // document.
  for (const auto line : Lines(text)) {
    const auto fields = Split(line, ' ');
    if (fields.size() != 2 || fields[0].empty()) return false;
    const auto value = Number(fields[1]);
    if (!value) return false;
    json.Key(fields[0]).Number(*value);
  }
  return true;
}

}  // namespace

std::optional<std::string> ListJson(std::string_view text) {
  // FAMILY:N <TAB> model <TAB> location <TAB> state
  JsonWriter json;
  json.BeginObject().Key("boards").BeginArray();
  for (const auto line : Lines(text)) {
    const auto fields = Split(line, '\t');
    if (fields.size() != 4) return std::nullopt;
    // The board field serves three members: "main:1" is written whole as board, then as family
    // "main" and number 1.
    const auto colon = fields[0].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto number = Number(fields[0].substr(colon + 1));
    if (!number) return std::nullopt;
    json.BeginObject()
        .Key("board")
        .String(fields[0])
        .Key("family")
        .String(fields[0].substr(0, colon))
        .Key("number")
        .Number(*number)
        .Key("model")
        .String(fields[1])
        .Key("location")
        .String(fields[2])
        .Key("state")
        .String(fields[3])
        .EndObject();
  }
  json.EndArray().EndObject();
  return json.Finish();
}

std::optional<std::string> StatsJson(std::string_view board, std::string_view text) {
  JsonWriter json;
  // The board is written as the user typed it; the writer escapes it.
  json.BeginObject().Key("board").String(board).Key("statistics").BeginObject();
  if (!WriteFigures(json, text)) return std::nullopt;
  json.EndObject().EndObject();
  return json.Finish();
}

std::optional<std::string> StatusJson(std::string_view text) {
  JsonWriter json;
  json.BeginObject();
  if (!WriteFigures(json, text)) return std::nullopt;
  json.EndObject();
  return json.Finish();
}

std::optional<std::string> DeviceInformationJson(std::string_view text) {
  JsonWriter json;
  json.BeginObject().Key("instances").BeginArray();
  for (const auto line : Lines(text)) {
    const auto info = mgmt::ParseDeviceInformation(line);
    if (!info) return std::nullopt;
    json.BeginObject().Key("path").String(info->Path()).Key("InstanceName").String(info->instanceName);
    const auto values = info->Values();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Values and property names are paired by position alone, so Values() must keep the order of
      // kInformationProperties and not be longer.
      const std::string_view property = mgmt::kInformationProperties[i];
      json.Key(property);
      // Every property but the name is a counter or the status word.
      if (property == "hxDevName") {
        json.String(values[i]);
      } else if (const auto value = Number(values[i])) {
        json.Number(*value);
      } else {
        return std::nullopt;
      }
    }
    json.EndObject();
  }
  json.EndArray().EndObject();
  return json.Finish();
}

}  // namespace hx::driver::ctl
