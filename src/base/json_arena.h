// Memory for the tree of values that one reading of a JSON text builds.
// Internal to base/json.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <boost/json/storage_ptr.hpp>

namespace base::json {

// While a text is read, its values come from a few large blocks by moving a
// pointer, so a text of many values costs a few allocations instead of one
// per member name, string and container, and the whole tree is given back at
// once. Once the reading is over the arena is sealed: every later allocation
// through it (an edit of the tree, a copy made in the tree's storage) comes
// from the heap and is freed as usual, so a value kept and edited for long
// never grows the arena. Memory of the tree's own values is given back only
// when the last value using the arena is gone.
//
// Thread contract: until seal(), only the reading thread uses the arena.
// After it the blocks never change, and values on any thread may allocate
// and free through it.
class ParseArena {
 public:
  // A shared storage backed by a fresh arena for a text of `text_size`
  // bytes, and the arena itself, valid for as long as the storage lives.
  [[nodiscard]] static std::pair<boost::json::storage_ptr, ParseArena*> create(std::size_t text_size);

  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;
  ~ParseArena();

  void seal() noexcept { sealed_ = true; }

  [[nodiscard]] void* allocate(std::size_t size, std::size_t alignment);
  void deallocate(void* p, std::size_t size, std::size_t alignment) noexcept;

 private:
  struct Block {
    char* begin;
    char* end;
  };

  explicit ParseArena(std::size_t first_block) : next_block_size_(first_block) {}
  [[nodiscard]] bool owns(const void* p) const noexcept;

  std::vector<Block> blocks_;
  char* next_ = nullptr;   // free space of the newest block
  char* limit_ = nullptr;
  std::size_t next_block_size_;
  bool sealed_ = false;
};

}  // namespace base::json
