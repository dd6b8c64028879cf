// The memory of one parsed document: a bump allocator over a few large
// blocks, released all at once when the last value that refers to it goes
// away. Values built in an arena are never destroyed one by one; the heap
// blocks they hold besides (the text of long strings, the lookup tables of
// large objects) are handed to the arena, which frees them at release.
//
// Allocation is not synchronised: only the parse that fills an arena
// allocates from it. References are counted atomically, so the finished
// document may be shared and released from any thread.
#ifndef QUENDLE_JSON_ARENA_H_
#define QUENDLE_JSON_ARENA_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace quendle::json_internal {

class Arena {
 public:
  // A new arena holding one reference; its first block has room for about
  // `expectedBytes`.
  static Arena* create(std::size_t expectedBytes);

  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void unref() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  // Every type built here is aligned to at most 8 bytes.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - next_) < bytes) [[unlikely]] {
      return allocateSlowly(bytes);
    }
    void* p = next_;
    next_ += bytes;
    return p;
  }

  // `release(p)` runs when the arena is released.
  void adopt(void (*release)(void*), void* p);

 private:
  struct Block {
    Block* next;
  };
  struct Adopted {
    void (*release)(void*);
    void* p;
    Adopted* next;
  };

  Arena() = default;
  ~Arena() = default;
  void* allocateSlowly(std::size_t bytes);
  void destroy();

  std::atomic<std::size_t> refs_{1};
  char* next_ = nullptr;
  char* end_ = nullptr;
  Block* blocks_ = nullptr;
  std::size_t firstBlockSize_ = 0;
  std::size_t nextBlockSize_ = 0;
  Adopted* adopted_ = nullptr;
};

// A standard allocator that takes from an arena when it has one and from the
// heap otherwise. Arena memory is never given back one piece at a time.
// A copy of a container is an independent value on the heap.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_copy_assignment = std::false_type;
  using is_always_equal = std::false_type;

  ArenaAllocator() = default;
  explicit ArenaAllocator(Arena* arena) : arena_(arena) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    if (arena_ != nullptr) {
      return static_cast<T*>(arena_->allocate(n * sizeof(T)));
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
  }
  ArenaAllocator select_on_container_copy_construction() const {
    return ArenaAllocator();
  }

  Arena* arena() const { return arena_; }
  template <typename U>
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator<U>& b) {
    return a.arena() == b.arena();
  }

 private:
  Arena* arena_ = nullptr;
};

}  // namespace quendle::json_internal

#endif  // QUENDLE_JSON_ARENA_H_
