// Memory for secrets: a wipe the optimiser cannot remove, pages that stay out of core dumps
// and out of swap, and the process-wide switch that keeps a crashing process from dumping.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "platform/error.h"

namespace zk::platform {

// Overwrites n bytes at p with zeros in a way the optimiser cannot remove. Null or n == 0
// does nothing. Every key, password and key schedule is cleared with it once unneeded.
inline void SecureZero(void* p, std::size_t n) {
  if (!p || n == 0) return;
  std::memset(p, 0, n);
  // The empty asm claims to read the memory behind p, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Whole zero-filled pages for at least n bytes (n > 0), excluded from core dumps and locked
// into memory where the system allows it (a refused lock is not an error). Null when no
// memory is left. Free with SecureFree and the same n, which wipes the pages first.
void* SecureAlloc(std::size_t n) noexcept;
void SecureFree(void* p, std::size_t n) noexcept;

// Makes this process not dumpable and sets its core-file limit to zero, so that a crash
// while a password is held leaves no image of it. Fails when either setting is refused.
Status DisableCoreDumps();

// One T (trivially copyable: key records, schedules) in secure pages, value-initialised;
// wiped and released with its holder. Moves hand the pages over; never null.
template <typename T>
class Secure {
 public:
  Secure() {
    void* p = SecureAlloc(sizeof(T));
    if (!p) throw std::bad_alloc();
    p_ = new (p) T{};
  }
  Secure(Secure&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Secure& operator=(Secure&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  Secure(const Secure&) = delete;
  Secure& operator=(const Secure&) = delete;
  ~Secure() {
    if (p_) SecureFree(p_, sizeof(T));
  }

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }

 private:
  T* p_;
};

// An allocator for containers of secrets (std::vector<uint8_t, SecureAllocator<uint8_t>>):
// their storage comes from SecureAlloc and is wiped when released.
template <typename T>
struct SecureAllocator {
  using value_type = T;
  SecureAllocator() = default;
  template <typename U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = SecureAlloc(Bytes(n));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { SecureFree(p, Bytes(n)); }
  template <typename U>
  bool operator==(const SecureAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static std::size_t Bytes(std::size_t n) { return n == 0 ? 1 : n * sizeof(T); }
};

}  // namespace zk::platform
