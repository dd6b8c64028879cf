#include "json/arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace quendle::json_internal {
namespace {

// Blocks grow by doubling up to this size; a larger piece gets its own.
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
constexpr std::size_t kSmallestBlock = 1024;
constexpr std::size_t kHeader = (sizeof(void*) + 7) & ~std::size_t{7};
constexpr std::size_t kLargestFirstBlock = std::size_t{256} << 10;
constexpr std::size_t kRecord = (sizeof(Arena) + 7) & ~std::size_t{7};

// The first block of the last arena released on this thread, kept for the
// next one: documents parsed one after another then reuse memory that is
// already mapped and warm instead of asking the heap for it each time.
struct SpareBlock {
  char* memory = nullptr;
  std::size_t size = 0;
  // Set once the thread has ended, for a document released after that
  // (one held by a static object, say): its block then goes straight back.
  bool closed = false;
  ~SpareBlock() {
    ::operator delete(std::exchange(memory, nullptr));
    closed = true;
  }
};
thread_local SpareBlock spare;

}  // namespace

Arena* Arena::create(std::size_t expectedBytes) {
  // The arena's own record sits at the start of its first block.
  std::size_t size =
      std::clamp(expectedBytes, kSmallestBlock, kLargestFirstBlock);
  char* memory;
  if (spare.memory != nullptr && spare.size >= size) {
    memory = std::exchange(spare.memory, nullptr);
    size = spare.size;
  } else {
    memory = static_cast<char*>(::operator new(kRecord + size));
  }
  Arena* arena = new (memory) Arena();
  arena->firstBlockSize_ = size;
  arena->next_ = memory + kRecord;
  arena->end_ = memory + kRecord + size;
  arena->nextBlockSize_ = std::min(size * 2, kLargestBlock);
  return arena;
}

void* Arena::allocateSlowly(std::size_t bytes) {
  const std::size_t size = std::max(nextBlockSize_, bytes);
  char* memory = static_cast<char*>(::operator new(kHeader + size));
  Block* block = reinterpret_cast<Block*>(memory);
  block->next = blocks_;
  blocks_ = block;
  nextBlockSize_ = std::min(nextBlockSize_ * 2, kLargestBlock);
  char* start = memory + kHeader;
  // A piece that fills a block of its own leaves the current block's room
  // in use.
  if (size == bytes) return start;
  next_ = start + bytes;
  end_ = start + size;
  return start;
}

void Arena::adopt(void (*release)(void*), void* p) {
  auto* entry = static_cast<Adopted*>(allocate(sizeof(Adopted)));
  entry->release = release;
  entry->p = p;
  entry->next = adopted_;
  adopted_ = entry;
}

void Arena::destroy() {
  for (Adopted* entry = adopted_; entry != nullptr; entry = entry->next) {
    entry->release(entry->p);
  }
  for (Block* block = blocks_; block != nullptr;) {
    Block* next = block->next;
    ::operator delete(block);
    block = next;
  }
  const std::size_t size = firstBlockSize_;
  this->~Arena();
  char* memory = reinterpret_cast<char*>(this);
  if (!spare.closed && (spare.memory == nullptr || spare.size < size)) {
    std::swap(memory, spare.memory);
    spare.size = size;
  }
  ::operator delete(memory);
}

}  // namespace quendle::json_internal
