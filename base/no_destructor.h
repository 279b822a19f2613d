// NoDestructor<T>: a T built in place and never destroyed. For process-wide objects that
// threads, or other static destructors, may still touch while the process exits (the
// connection pool, the transport, the standard streams): their destructors would race with
// those users. A constexpr constructor of T makes the wrapper constant-initialized, so it can
// be declared constinit and is usable before any dynamic initialization runs.
#pragma once

#include <utility>

namespace quenda {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  constexpr explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // The member of a union is not destroyed unless someone says so; nobody does.
  constexpr ~NoDestructor() {}

  constexpr T& operator*() { return value_; }
  constexpr T* operator->() { return &value_; }
  constexpr T* get() { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace quenda
