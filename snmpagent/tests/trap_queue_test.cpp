// The 21-slot trap ring and the building of a trap from a queued event.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "trap_builder.hpp"
#include "trap_channel.hpp"
#include "trap_queue.hpp"

namespace hx::snmpagent {
namespace {

std::unique_ptr<TrapEntry> Entry(std::uint32_t code) {
  auto entry = std::make_unique<TrapEntry>();
  entry->eventCode = code;
  return entry;
}

// Of 25 pushes, codes 1 to 20 are taken and 21 to 25 refused, so a full queue turns away the
// newest. A successful Push takes ownership and leaves the caller's pointer null.
TEST(TrapQueue, HoldsTwentyAndKeepsTheOldest) {
  TrapQueue queue;
  EXPECT_EQ(queue.Pop(), nullptr);
  for (std::uint32_t code = 1; code <= 25; ++code) {
    auto entry = Entry(code);
    const bool queued = queue.Push(entry);
    EXPECT_EQ(queued, code <= 20) << code;
    EXPECT_EQ(entry == nullptr, queued);  // a refused entry stays with the caller
  }
  for (std::uint32_t code = 1; code <= 20; ++code) {
    auto entry = queue.Pop();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->eventCode, code);
  }
  EXPECT_EQ(queue.Pop(), nullptr);
}

// 350 entries pass through with at most 7 waiting at once, so every push must succeed while the
// slots are used many times over.
TEST(TrapQueue, WrapsAroundItsSlots) {
  TrapQueue queue;
  std::uint32_t next = 0, expected = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 7; ++i) {
      auto entry = Entry(next++);
      ASSERT_TRUE(queue.Push(entry));
    }
    for (int i = 0; i < 7; ++i) {
      auto entry = queue.Pop();
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->eventCode, expected++);
    }
  }
}

// The text repeats the code, so an entry seen half written would show as a mismatch between the
// two.
TEST(TrapQueue, OneProducerAndOneConsumerSeeEveryEntryWholeAndInOrder) {
  TrapQueue queue;
  constexpr std::uint32_t kCount = 100000;
  std::thread producer([&] {
    for (std::uint32_t code = 0; code < kCount;) {
      auto entry = Entry(code);
      std::snprintf(entry->text.data(), entry->text.size(), "event %u", code);
      // The code advances only after a successful push. A refused one is built again and retried,
      // so the consumer can expect every number without a gap.
      if (queue.Push(entry)) {
        ++code;
      } else {
        std::this_thread::yield();
      }
    }
  });
  // Counts only entries received, so an empty queue just means another try.
  for (std::uint32_t expected = 0; expected < kCount;) {
    auto entry = queue.Pop();
    if (!entry) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(entry->eventCode, expected);
    ASSERT_EQ(std::string(entry->text.data()), "event " + std::to_string(expected));
    ++expected;
  }
  producer.join();
}

// The text is read back as a C string, so the shortened copy of the 200 characters must still be
// terminated.
TEST(TrapChannel, PostCopiesAtMost79CharactersAndSetsTheEvent) {
  TrapChannel channel;
  ASSERT_TRUE(channel.valid());
  const std::string longText(200, 'x');
  EXPECT_TRUE(channel.Post(2, longText.c_str()));
  auto entry = channel.Take();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::string(entry->text.data()), std::string(79, 'x'));
  // A full queue drops the newest but still sets the event.
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(channel.Post(1, "t"));
  // Post returned true for all 25, yet only 20 are here: its result does not tell whether the
  // entry was queued.
  int queued = 0;
  while (channel.Take()) ++queued;
  EXPECT_EQ(queued, 20);
}

// BuildTrap writes through the pointers it is given. The enterprise and the bindings then belong
// to the caller, who frees them at the end.
TEST(TrapBuilder, EnterpriseSpecificTrapWithTwoBindings) {
  TrapEntry entry;
  entry.eventCode = 2;
  std::snprintf(entry.text.data(), entry.text.size(), "Helixor device in bus 3 dev 7");
  AsnObjectIdentifier enterprise{};
  // Neither -1 is a value expected below, so the checks prove that both were written.
  AsnInteger32 generic = -1, specific = -1;
  AsnTimeticks stamp = 0;
  SnmpVarBindList bindings{};
  ASSERT_TRUE(BuildTrap(entry, 1234, {&enterprise, &generic, &specific, &stamp, &bindings}));
  EXPECT_EQ(std::vector<UINT>(enterprise.ids, enterprise.ids + enterprise.idLength),
            (std::vector<UINT>{1, 3, 6, 1, 4, 1, 28807, 4, 2}));
  EXPECT_EQ(generic, 6);
  // The specific number stays 1 although the event code is 2; the code travels in the second
  // binding instead.
  EXPECT_EQ(specific, 1);
  EXPECT_EQ(stamp, 1234u);
  ASSERT_EQ(bindings.len, 2u);
  const SnmpVarBind& name = bindings.list[0];
  EXPECT_EQ(std::vector<UINT>(name.name.ids, name.name.ids + name.name.idLength),
            (std::vector<UINT>{1, 3, 6, 1, 4, 1, 28807, 4, 2, 1}));
  // The string is checked by its length, which must cover the text alone.
  ASSERT_EQ(name.value.asnType, ASN_OCTETSTRING);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(name.value.asnValue.string.stream), name.value.asnValue.string.length),
      "Helixor device in bus 3 dev 7");  // no terminator
  const SnmpVarBind& cause = bindings.list[1];
  EXPECT_EQ(std::vector<UINT>(cause.name.ids, cause.name.ids + cause.name.idLength),
            (std::vector<UINT>{1, 3, 6, 1, 4, 1, 28807, 4, 2, 2}));
  ASSERT_EQ(cause.value.asnType, ASN_INTEGER);
  EXPECT_EQ(cause.value.asnValue.number, 2);
  SnmpUtilOidFree(&enterprise);
  SnmpUtilVarBindListFree(&bindings);
}

}  // namespace
}  // namespace hx::snmpagent
