#include "base/json_arena.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include <boost/json/memory_resource.hpp>

namespace base::json {
namespace {

// A tree takes about twice the memory of its text. The first block is sized
// for that; later ones double, up to a size the heap keeps and hands out
// again once freed (larger ones are mapped fresh from the system, and every
// page of them is faulted in again on each use).
constexpr std::size_t kFirstBlockPerTextByte = 2;
constexpr std::size_t kMinBlockSize = 512;
constexpr std::size_t kMaxBlockSize = std::size_t{16} << 20;

// What the values hold: the memory resource, owner of the arena.
class ArenaResource final : public boost::json::memory_resource {
 public:
  explicit ArenaResource(std::unique_ptr<ParseArena> arena) : arena_(std::move(arena)) {}

 private:
  void* do_allocate(std::size_t size, std::size_t alignment) override { return arena_->allocate(size, alignment); }
  void do_deallocate(void* p, std::size_t size, std::size_t alignment) override {
    arena_->deallocate(p, size, alignment);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::unique_ptr<ParseArena> arena_;
};

char* align_up(char* p, std::size_t alignment) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + ((alignment - address % alignment) % alignment);
}

void* heap_allocate(std::size_t size, std::size_t alignment) {
  if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(size, std::align_val_t(alignment));
  return ::operator new(size);
}

void heap_free(void* p, std::size_t size, std::size_t alignment) noexcept {
  if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(p, size, std::align_val_t(alignment));
  } else {
    ::operator delete(p, size);
  }
}

}  // namespace

std::pair<boost::json::storage_ptr, ParseArena*> ParseArena::create(std::size_t text_size) {
  const std::size_t first_block =
      std::clamp(text_size * kFirstBlockPerTextByte, kMinBlockSize, kMaxBlockSize);
  std::unique_ptr<ParseArena> arena(new ParseArena(first_block));
  ParseArena* const raw = arena.get();
  return {boost::json::make_shared_resource<ArenaResource>(std::move(arena)), raw};
}

ParseArena::~ParseArena() {
  for (const Block& block : blocks_) ::operator delete(block.begin);
}

void* ParseArena::allocate(std::size_t size, std::size_t alignment) {
  if (sealed_) return heap_allocate(size, alignment);
  char* p = next_ != nullptr ? align_up(next_, alignment) : nullptr;
  if (p != nullptr && p <= limit_ && size <= static_cast<std::size_t>(limit_ - p)) {
    next_ = p + size;
    return p;
  }
  const std::size_t needed = size + alignment;
  blocks_.reserve(blocks_.size() + 1);  // so that recording the block cannot fail
  if (needed > next_block_size_ / 2) {
    // A large value gets a block of its own; the current block stays in use.
    char* begin = static_cast<char*>(::operator new(needed));
    blocks_.push_back(Block{begin, begin + needed});
    return align_up(begin, alignment);
  }
  char* begin = static_cast<char*>(::operator new(next_block_size_));
  blocks_.push_back(Block{begin, begin + next_block_size_});
  limit_ = begin + next_block_size_;
  next_block_size_ = std::min(next_block_size_ * 2, kMaxBlockSize);
  p = align_up(begin, alignment);
  next_ = p + size;
  return p;
}

void ParseArena::deallocate(void* p, std::size_t size, std::size_t alignment) noexcept {
  // The tree's own memory goes with the arena.
  if (owns(p)) return;
  heap_free(p, size, alignment);
}

bool ParseArena::owns(const void* p) const noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return std::any_of(blocks_.begin(), blocks_.end(), [address](const Block& block) {
    return address >= reinterpret_cast<std::uintptr_t>(block.begin) &&
           address < reinterpret_cast<std::uintptr_t>(block.end);
  });
}

}  // namespace base::json
