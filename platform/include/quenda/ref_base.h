// Counted ownership for shared platform objects: RefBase and the strong reference sp<T>.
//
// An object derived from RefBase lives while at least one sp<> holds it and is destroyed
// when the last one lets go. Counts are atomic, so references may cross threads. Copying an
// sp<> calls incStrong and destroying it calls decStrong, each with the sp's own address as
// the id; a null sp<> calls neither. A count that would drop below zero aborts the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quenda {

class RefBase {
 public:
  void incStrong(const void* id) const;
  // Destroys the object when the count reaches zero.
  void decStrong(const void* id) const;
  // For tests and diagnostics only: the value is stale as soon as it is read.
  int32_t strongCount() const;

  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;

 protected:
  RefBase() = default;
  virtual ~RefBase();

 private:
  mutable std::atomic<int32_t> strong_{0};
};

template <typename T>
class sp {
 public:
  sp() = default;
  sp(std::nullptr_t) {}  // NOLINT: a null reference converts implicitly, as pointers do.

  // Takes a new reference to an object that already lives (REQUIRES: the object is held by
  // another sp<> or was just created by make()).
  explicit sp(T* object) : object_(object) {
    if (object_ != nullptr)
      object_->incStrong(this);
  }

  sp(const sp& other) : object_(other.object_) {
    if (object_ != nullptr)
      object_->incStrong(this);
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  sp(const sp<U>& other) : object_(other.get()) {  // NOLINT: upcasts are implicit.
    if (object_ != nullptr)
      object_->incStrong(this);
  }

  // A move hands the count over: neither incStrong nor decStrong is called.
  sp(sp&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  sp(sp<U>&& other) noexcept : object_(other.release()) {}  // NOLINT: upcasts are implicit.

  ~sp() {
    if (object_ != nullptr)
      object_->decStrong(this);
  }

  sp& operator=(const sp& other) {
    sp copy(other);
    swap(copy);
    return *this;
  }
  sp& operator=(sp&& other) noexcept {
    sp moved(std::move(other));
    swap(moved);
    return *this;
  }
  sp& operator=(std::nullptr_t) {
    sp empty;
    swap(empty);
    return *this;
  }

  template <typename... Args>
  static sp make(Args&&... args) {
    return sp(new T(std::forward<Args>(args)...));
  }

  // Downcast; null when the object is not a U.
  template <typename U>
  sp<U> cast() const {
    return sp<U>(dynamic_cast<U*>(object_));
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  void swap(sp& other) noexcept { std::swap(object_, other.object_); }

  // Gives up the reference without decrementing; for the converting move only.
  T* release() noexcept { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

template <typename T, typename U>
bool operator==(const sp<T>& a, const sp<U>& b) {
  return a.get() == b.get();
}
template <typename T>
bool operator==(const sp<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}

}  // namespace quenda
