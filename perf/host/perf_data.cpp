// Decoding the performance data layout, with every length and offset checked.
#include "hx/perf/perf_data.hpp"

#include <string_view>

#include "error_text.hpp"
#include "perf_layout.hpp"

namespace hx::perf {

namespace {

namespace obj = layout::object;
namespace ctr = layout::counter;
namespace ins = layout::instance;

using Bytes = std::span<const std::uint8_t>;

// Writes one code point as one to four UTF-8 bytes, with six bits in each byte after the first.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16LE up to the first zero unit; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(Bytes bytes) {
  std::string out;
  // An odd byte at the end is dropped, so unit() can read two bytes for every index below units.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u == 0) break;
    // The test of i + 1 comes before unit(i + 1), so a high surrogate at the very end is not read
    // past; it falls to the next branch and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // low half is then skipped, or it would be seen again as unpaired.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// Walks the definitions from the end of the header by their own stated lengths. The caller has to
// ensure headerLength <= definitionLength <= object.size(), since the unsigned subtractions below
// rely on it.
bool DecodeCounters(Bytes object, std::uint32_t headerLength, std::uint32_t definitionLength, std::uint32_t count,
                    PerfObject& result, std::string* error) {
  std::uint32_t at = headerLength;
  for (std::uint32_t k = 0; k < count; ++k) {
    // `at` never passes definitionLength, so the difference can't wrap. A count that is too large
    // ends here once the definitions are used up; nothing is allocated from the count beforehand.
    if (definitionLength - at < ctr::kSize) return Fail(error, "counter definitions run past the definition length");
    const Bytes definition = object.subspan(at);
    const std::uint32_t length = layout::Get32(definition, ctr::kByteLength);
    // The lower bound keeps the fixed fields inside the definition and makes the loop advance. A
    // longer definition is accepted, and its extra bytes are skipped.
    if (length < ctr::kSize || length > definitionLength - at) return Fail(error, "bad counter definition length");
    PerfCounter counter;
    counter.nameIndex = layout::Get32(definition, ctr::kCounterNameTitleIndex);
    counter.helpIndex = layout::Get32(definition, ctr::kCounterHelpTitleIndex);
    counter.defaultScale = static_cast<std::int32_t>(layout::Get32(definition, ctr::kDefaultScale));
    counter.detailLevel = layout::Get32(definition, ctr::kDetailLevel);
    counter.type = layout::Get32(definition, ctr::kCounterType);
    counter.size = layout::Get32(definition, ctr::kCounterSize);
    counter.offset = layout::Get32(definition, ctr::kCounterOffset);
    result.counters.push_back(std::move(counter));
    at += length;
  }
  return true;
}

// The counter block at `at`: its values appended to `values`, and its length; empty
// when it does not fit.
std::optional<std::uint32_t> DecodeBlock(Bytes object, std::uint32_t at, const std::vector<PerfCounter>& counters,
                                         std::vector<std::uint64_t>& values, std::string* error) {
  // Needs at <= object.size(); the callers keep to this by checking each length before they add it
  // to their position.
  if (object.size() - at < layout::block::kSize) {
    Fail(error, "counter block runs past the object");
    return std::nullopt;
  }
  const std::uint32_t length = layout::Get32(object, at + layout::block::kByteLength);
  if (length < layout::block::kSize || length > object.size() - at) {
    Fail(error, "bad counter block length");
    return std::nullopt;
  }
  const Bytes block = object.subspan(at, length);
  // One value is appended for each counter, in the order of the definitions, so values[c] belongs
  // to counters[c]. A counter whose size is neither 4 nor 8 gets 0 to hold its place, and its
  // offset isn't checked.
  for (const PerfCounter& counter : counters) {
    std::uint64_t value = 0;
    if (counter.size == 4 || counter.size == 8) {
      // The offset is compared first so that the subtraction can't wrap. In a block of 12 bytes a
      // counter at offset 8 fits with size 4, but with size 8 it is refused, as only 4 bytes
      // remain. Offsets count from the start of the block, its length field included.
      if (counter.offset > length || length - counter.offset < counter.size) {
        Fail(error, "counter lies outside its counter block");
        return std::nullopt;
      }
      value = counter.size == 4 ? layout::Get32(block, counter.offset) : layout::Get64(block, counter.offset);
    }
    values.push_back(value);
  }
  return length;
}

// Reads what follows the definitions: a single counter block for an object without instances,
// otherwise pairs of an instance definition and its counter block. DecodeCounters must have run
// before, because the blocks are read through result.counters.
bool DecodeInstances(Bytes object, std::uint32_t definitionLength, std::int32_t count, PerfObject& result,
                     std::string* error) {
  std::uint32_t at = definitionLength;
  // This test has to come before the one for negative counts, as the marker is itself -1. The
  // values go into one unnamed instance, so readers can loop over instances either way. A count of
  // 0 instead leaves hasInstances as it was and the list empty.
  if (count == layout::kPerfNoInstances) {
    result.hasInstances = false;
    PerfInstance single;
    if (!DecodeBlock(object, at, result.counters, single.values, error)) return false;
    result.instances.push_back(std::move(single));
    return true;
  }
  if (count < 0) return Fail(error, "negative instance count");
  for (std::int32_t i = 0; i < count; ++i) {
    if (object.size() - at < ins::kSize) return Fail(error, "instance definitions run past the object");
    const Bytes definition = object.subspan(at);
    const std::uint32_t length = layout::Get32(definition, ins::kByteLength);
    const std::uint32_t nameOffset = layout::Get32(definition, ins::kNameOffset);
    const std::uint32_t nameLength = layout::Get32(definition, ins::kNameLength);
    if (length < ins::kSize || length > object.size() - at) return Fail(error, "bad instance definition length");
    // The name must lie inside its own definition, not just inside the object. With a length of 32
    // and a name offset of 24, up to 8 bytes of name are accepted.
    if (nameOffset > length || length - nameOffset < nameLength)
      return Fail(error, "instance name lies outside its definition");
    PerfInstance instance;
    instance.name = Utf16ToUtf8(definition.subspan(nameOffset, nameLength));
    // The counter block starts right where the stated definition length ends, so any padding after
    // the name has to be counted in that length.
    at += length;
    const auto blockLength = DecodeBlock(object, at, result.counters, instance.values, error);
    if (!blockLength) return false;
    at += *blockLength;
    result.instances.push_back(std::move(instance));
  }
  return true;
}

}  // namespace

// Matches whole type values, not single bits of them, so a type that isn't listed is Unsupported
// even when it differs from a listed one in a single flag.
CounterKind KindOf(std::uint32_t counterType) {
  switch (counterType) {
    case layout::kPerfCounterCounter:
    case layout::kPerfCounterBulkCount: return CounterKind::Rate;
    case layout::kPerfCounterRawcount:
    case layout::kPerfCounterLargeRawcount:
    case layout::kPerfCounterRawcountHex:
    case layout::kPerfCounterLargeRawcountHex: return CounterKind::Raw;
    default: return CounterKind::Unsupported;
  }
}

// Decodes objectCount objects laid end to end, each starting where the total length of the one
// before ends. It is all or nothing: one bad object gives an empty result, with a text that names
// the object by its number from 1. Bytes after the last object are not looked at.
std::optional<std::vector<PerfObject>> DecodePerfData(std::span<const std::uint8_t> data, std::uint32_t objectCount,
                                                      std::string* error) {
  return Contained(error, std::optional<std::vector<PerfObject>>{}, [&]() -> std::optional<std::vector<PerfObject>> {
    std::vector<PerfObject> objects;
    std::size_t at = 0;
    for (std::uint32_t n = 0; n < objectCount; ++n) {
      const std::string which = "object " + std::to_string(n + 1) + ": ";
      if (data.size() - at < obj::kSize) {
        Fail(error, which + "header runs past the data");
        return std::nullopt;
      }
      const Bytes header = data.subspan(at);
      const std::uint32_t total = layout::Get32(header, obj::kTotalByteLength);
      const std::uint32_t definitionLength = layout::Get32(header, obj::kDefinitionLength);
      const std::uint32_t headerLength = layout::Get32(header, obj::kHeaderLength);
      // Together these give 64 <= header <= definitions <= total <= remaining bytes. The decoders
      // below rely on that order for their subtractions, and a total of at least 64 makes `at`
      // advance. For example, a header of 64 and two counter definitions of 40 bytes need a
      // definition length of at least 144.
      if (total > data.size() - at || definitionLength > total || headerLength < obj::kSize ||
          headerLength > definitionLength) {
        Fail(error, which + "lengths do not fit (total " + std::to_string(total) + ", definitions " +
                        std::to_string(definitionLength) + ", header " + std::to_string(headerLength) + ")");
        return std::nullopt;
      }
      // Cut to the object's own total, so that no later check can reach into the next object.
      const Bytes object = data.subspan(at, total);
      PerfObject result;
      result.nameIndex = layout::Get32(object, obj::kObjectNameTitleIndex);
      result.helpIndex = layout::Get32(object, obj::kObjectHelpTitleIndex);
      result.detailLevel = layout::Get32(object, obj::kDetailLevel);
      result.defaultCounter = static_cast<std::int32_t>(layout::Get32(object, obj::kDefaultCounter));
      // The decoders write their text here first, so that the object's number can be put in front
      // of it.
      std::string detail;
      if (!DecodeCounters(object, headerLength, definitionLength, layout::Get32(object, obj::kNumCounters), result,
                          &detail) ||
          !DecodeInstances(object, definitionLength,
                           static_cast<std::int32_t>(layout::Get32(object, obj::kNumInstances)), result, &detail)) {
        Fail(error, which + detail);
        return std::nullopt;
      }
      objects.push_back(std::move(result));
      at += total;
    }
    return objects;
  });
}

}  // namespace hx::perf
