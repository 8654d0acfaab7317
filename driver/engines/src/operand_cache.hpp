#pragma once
// A small cache, one per thread, of what the engines prepare from a request's operands
// (Montgomery contexts, CRT keys), so that a board asked again and again with the same
// operands prepares them once. Entries are found by their key's bytes, the most
// recently used first; a full cache drops its least recently used entry.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "hx/engines/bytes.hpp"

namespace hx::engines::detail {

template <typename Value>
class OperandCache {
 public:
  explicit OperandCache(std::size_t capacity) : capacity_(capacity) {}

  std::shared_ptr<const Value> Find(ByteView key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (std::equal(it->key.begin(), it->key.end(), key.begin(), key.end())) {
        std::rotate(entries_.begin(), it, it + 1);
        return entries_.front().value;
      }
    }
    return nullptr;
  }

  // Throws std::bad_alloc when out of memory.
  void Insert(ByteView key, std::shared_ptr<const Value> value) {
    if (entries_.size() >= capacity_) entries_.pop_back();
    entries_.insert(entries_.begin(), Entry{Bytes(key.begin(), key.end()), std::move(value)});
  }

 private:
  struct Entry {
    Bytes key;
    std::shared_ptr<const Value> value;
  };
  std::size_t capacity_;
  std::vector<Entry> entries_;  // the most recently used first
};

}  // namespace hx::engines::detail
