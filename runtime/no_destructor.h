// NoDestructor<T>: a T built in place on first use and never destroyed. For process-wide
// objects that threads may still touch while the process exits (the connection pool, the
// transport): their destructors would race with those threads.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace quenda {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    std::construct_at(reinterpret_cast<T*>(storage_), std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quenda
