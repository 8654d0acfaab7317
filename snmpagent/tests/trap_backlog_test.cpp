// The traps that wait for snmpd: in order, at most the capacity, the oldest
// dropped for the newest, and the drops counted.
#include <gtest/gtest.h>

#include "trap_backlog.hpp"

namespace hx::agentx {
namespace {

Trap Numbered(std::uint32_t n) {
  Trap trap;
  trap.timeStamp = n;
  return trap;
}

TEST(TrapBacklogTest, KeepsTheOrderAndDropsTheOldestWhenFull) {
  TrapBacklog backlog;
  const std::size_t capacity = TrapBacklog::kCapacity;
  EXPECT_EQ(backlog.capacity(), capacity);
  for (std::uint32_t n = 0; n < capacity; ++n) EXPECT_FALSE(backlog.Push(Numbered(n)));
  for (std::uint32_t n = capacity; n < capacity + 5; ++n) EXPECT_TRUE(backlog.Push(Numbered(n)));
  EXPECT_EQ(backlog.size(), capacity);
  EXPECT_EQ(backlog.TakeDropped(), 5u);
  EXPECT_EQ(backlog.TakeDropped(), 0u);
  for (std::uint32_t n = 5; n < capacity + 5; ++n) {
    const std::optional<Trap> trap = backlog.Pop();
    ASSERT_TRUE(trap.has_value());
    ASSERT_EQ(trap->timeStamp, n);
  }
  EXPECT_TRUE(backlog.empty());
  EXPECT_FALSE(backlog.Pop().has_value());
  // Room again: nothing is dropped.
  EXPECT_FALSE(backlog.Push(Numbered(7)));
  EXPECT_EQ(backlog.Pop()->timeStamp, 7u);
}

}  // namespace
}  // namespace hx::agentx
