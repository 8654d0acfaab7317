// Reading test-vector files: tag matching and the order of the two tables, value
// counts and limits, the blank-line rules, the end of the file and the line buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hx/diag/test_vector_file.hpp"
#include "test_daemon.hpp"  // TempDir

namespace hx::diag::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TestVectorReading : public ::testing::Test {
 protected:
  // Reads `text` as a file with `table`; the return value of each call until the end.
  std::vector<int> ReadAll(const std::string& text, std::span<const TagEntry> table = PublicKeyTagTable()) {
    const auto path = dir_.path() / "vectors.txt";
    std::ofstream(path, std::ios::binary) << text;
    auto file = TestVectorFile::Open(path.string(), sink_);
    EXPECT_TRUE(file.has_value());
    std::vector<int> results;
    for (int guard = 0; guard < 100; ++guard) {
      const int t = read_tagged_values(*file, table, set_, sink_);
      if (t == 0) break;
      results.push_back(t);
    }
    return results;
  }
  // Slot i's value as hexadecimal digits, most significant first ("" when empty).
  std::string Hex(int slot) const {
    const BigInt& b = set_.slots[static_cast<std::size_t>(slot)];
    std::string hex;
    for (std::size_t i = (static_cast<std::size_t>(b.bits) + 7) / 8; i-- > 0;) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", b.data()[i]);
      hex += pair;
    }
    return hex;
  }

  hx::testing::TempDir dir_;
  VectorSet set_;
  std::vector<std::string> log_;
  LogSink sink_ = [this](std::string_view line) { log_.emplace_back(line); };
};

TEST_F(TestVectorReading, EveryTagReachesItsOwnEntry) {
  // No entry is shadowed by an earlier one that begins like it: a tag line finds its
  // own entry, except the Diffie-Hellman x/X and y/Y, which differ only in case.
  for (auto table : {PublicKeyTagTable(), MathTagTable()}) {
    for (const auto& entry : table) {
      const TagEntry* found = nullptr;
      for (const auto& candidate : table) {
        if (strncasecmp(candidate.tag, entry.tag, std::strlen(candidate.tag)) == 0 &&
            std::strlen(entry.tag) >= std::strlen(candidate.tag)) {
          found = &candidate;
          break;
        }
      }
      const bool caseTwin = strcasecmp(found->tag, entry.tag) == 0;
      EXPECT_TRUE(found == &entry || caseTwin) << entry.tag << " is taken by " << found->tag;
    }
  }
}

TEST_F(TestVectorReading, PrefixTagsFillTheirOwnSlots) {
  const struct {
    const char* tag;
    int slot;
    int type;
  } cases[] = {
      {"# DH k'", KeySlot(7), kTypeDiffieHellman},
      {"# DH k", KeySlot(6), kTypeDiffieHellman},
      {"# DSA H(m)", KeySlot(5), kTypeDsa},
      {"# DSA H", KeySlot(5), kTypeDsa},
      {"# RSAP pinv", KeySlot(7), kTypeRsa},
      {"# RSAP p", KeySlot(3), kTypeRsa},
      {"# RSAP dp", KeySlot(6), kTypeRsa},
      {"# RSAP dq", KeySlot(5), kTypeRsa},
      {"# RSAP d", KeySlot(4), kTypeRsa},
      {"# RSAP c", MessageSlot(1), kTypeMessage},
      {"# RSA Private.Prime[0]", KeySlot(2), kTypeRsa},
      {"# RSA Private.Prime[1]", KeySlot(3), kTypeRsa},
      {"# DSASU v", KeySlot(10), kTypeDsa},
  };
  for (const auto& c : cases) {
    free_BigInts(set_.slots);
    EXPECT_THAT(ReadAll(std::string(c.tag) + "\n0123\n"), ElementsAre(c.type)) << c.tag;
    EXPECT_EQ(Hex(c.slot), "0123") << c.tag;
  }
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(TestVectorReading, TagsMatchWithoutRegardToCaseAndIgnoreTextAfterThem) {
  EXPECT_THAT(ReadAll("# dh N  the modulus\nC3\n\n# DSA h(M)\n0A\n"), ElementsAre(kTypeDiffieHellman, kTypeDsa));
  EXPECT_EQ(Hex(KeySlot(0)), "C3");
  EXPECT_EQ(Hex(KeySlot(5)), "0A");
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(TestVectorReading, FollowingValuesFillTheNextSlots) {
  EXPECT_THAT(ReadAll("# RSA Plain,Cipher\n01\n02\n"), ElementsAre(kTypeMessage));
  EXPECT_EQ(Hex(MessageSlot(0)), "01");
  EXPECT_EQ(Hex(MessageSlot(1)), "02");
  EXPECT_THAT(ReadAll("# DSA p\n01\n02\n03\n"), ElementsAre(kTypeDsa));
  EXPECT_EQ(Hex(KeySlot(2)), "03");
}

TEST_F(TestVectorReading, ValueCountLimits) {
  const struct {
    std::string text;
    std::span<const TagEntry> table;
    std::string message;
  } cases[] = {
      // A message tag takes two values.
      {"# RSA Plain,Cipher\n01\n02\n03\n", PublicKeyTagTable(), "Value too big for # RSA Plain,Cipher!!"},
      // In the math table the ModAdd tags are type 1.
      {"# ModAdd A\n01\n02\n03\n", MathTagTable(), "Value too big for # ModAdd A!!"},
      // No values past the last key slot: key 10 and key 11 only.
      {"# DSA v\n01\n02\n03\n", PublicKeyTagTable(), "Value too big for # DSA v!!"},
      // Twelve values from key 0, and no thirteenth.
      {"# DH n\n01\n02\n03\n04\n05\n06\n07\n08\n09\n0A\n0B\n0C\n0D\n", PublicKeyTagTable(),
       "Value too big for # DH n!!"},
  };
  for (const auto& c : cases) {
    log_.clear();
    EXPECT_THAT(ReadAll(c.text, c.table), ElementsAre(-1)) << c.text;
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.front(), c.message);
  }
  EXPECT_THAT(ReadAll("# ModSub A\n01\n02\n03\n", MathTagTable()), ElementsAre(devaccess::HX_MATH_MOD_SUB));
  free_BigInts(set_.slots);
  EXPECT_THAT(ReadAll("# DSA y\n01\n02\n03\n04\n05\n06\n07\n"), ElementsAre(kTypeDsa)) << "keys 4 to 10";
  EXPECT_EQ(Hex(KeySlot(11)), "") << "key 11 untouched";
}

TEST_F(TestVectorReading, BlankLineRules) {
  // A tag directly followed by a blank line has no value.
  EXPECT_THAT(ReadAll("# DH n\n\n# DH g\n02\n"), ElementsAre(-1, kTypeDiffieHellman));
  EXPECT_THAT(log_, ElementsAre("No value given for # DH n!!"));
  // Lines starting with a space or a carriage return are blank; blank lines between
  // blocks are skipped.
  log_.clear();
  EXPECT_THAT(ReadAll("\n \n\r\n# DH n\n05\n \n\rnot a tag\n\n# DH g\n02\n"),
              ElementsAre(kTypeDiffieHellman, kTypeDiffieHellman));
  EXPECT_THAT(log_, IsEmpty());
  // A tag line right after a value line is read as a value.
  EXPECT_THAT(ReadAll("# DH n\n05\n# DH g\n02\n"), ElementsAre(-1, -1));
  EXPECT_EQ(log_.at(0), "Error converting hex character # ");
  EXPECT_EQ(log_.at(1), "Bad integer, MSB # not hex!!");
  EXPECT_EQ(log_.at(2), "Error reading value for # DH n.");
}

TEST_F(TestVectorReading, EndOfFile) {
  // A tag as the last line is accepted without a value; a last value needs no line end.
  EXPECT_THAT(ReadAll("# DH n\n05\n\n# DH g"), ElementsAre(kTypeDiffieHellman, kTypeDiffieHellman));
  EXPECT_THAT(ReadAll("# DH g\n0102"), ElementsAre(kTypeDiffieHellman));
  EXPECT_EQ(Hex(KeySlot(1)), "0102");
  EXPECT_THAT(ReadAll(""), IsEmpty());
  EXPECT_THAT(ReadAll("\n\n \n"), IsEmpty());
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(TestVectorReading, UnknownTagsAndBadValues) {
  EXPECT_THAT(ReadAll("# DHX n\n01\n"), ElementsAre(-1, -1));
  EXPECT_EQ(log_.at(0), "Unrecognized tag \"# DHX n\".");
  EXPECT_EQ(log_.at(1), "Unrecognized tag \"01\".") << "the rest of the bad block is read as tags";
  log_.clear();
  BigInt& g = set_.slots[KeySlot(1)];
  ASSERT_EQ(parse_hex_BigInt("07", g, sink_), 0);
  EXPECT_THAT(ReadAll("# DH g\nG0\n"), ElementsAre(-1));
  EXPECT_THAT(log_, ElementsAre("Error converting hex character G0", "Bad integer, MSB G not hex!!",
                                "Error reading value for # DH g."));
  EXPECT_EQ(Hex(KeySlot(1)), "07") << "the slot keeps its value";
}

TEST_F(TestVectorReading, CarriageReturnLineEndsReadAsLineFeeds) {
  EXPECT_THAT(ReadAll("# DH n\r\n0A0B\r\n\r\n# DH g\r\n02\r\n"), ElementsAre(kTypeDiffieHellman, kTypeDiffieHellman));
  EXPECT_EQ(Hex(KeySlot(0)), "0A0B");
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(TestVectorReading, LongLinesComeInPiecesOfTheBuffer) {
  // 16998 digits and the line feed fill the 17000-character buffer exactly.
  const std::string fits(16998, 'A');
  EXPECT_THAT(ReadAll("# RSAP n\n" + fits + "\n"), ElementsAre(kTypeRsa));
  EXPECT_EQ(set_.slots[KeySlot(1)].bits, 16998 * 4);
  // 17000 digits: a piece of 16999 characters (odd), then the rest.
  log_.clear();
  EXPECT_THAT(ReadAll("# RSAP n\n" + std::string(17000, 'A') + "\n"), ElementsAre(-1, -1));
  EXPECT_EQ(log_.at(0), "Bad integer, odd length!!");
}

TEST_F(TestVectorReading, OpeningAMissingFileIsReported) {
  const std::string missing = (dir_.path() / "missing.vec").string();
  EXPECT_FALSE(TestVectorFile::Open(missing, sink_).has_value());
  EXPECT_THAT(log_, ElementsAre("Error No such file or directory opening file " + missing));
}

}  // namespace
}  // namespace hx::diag::testing
