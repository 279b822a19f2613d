// RefBase: the atomic strong count behind sp<>. The last decStrong destroys the object; a
// count driven below zero is a bug in the caller's ownership and aborts at once, before the
// freed memory can be reused.
#include "quenda/ref_base.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace quenda {
namespace {

[[noreturn]] void abortWithMessage(std::string_view message) {
  // Raw write: the text streams may be the very objects whose count went wrong.
  ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  std::abort();
}

}  // namespace

RefBase::~RefBase() = default;

void RefBase::incStrong(const void* /*id*/) const {
  strong_.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::decStrong(const void* /*id*/) const {
  // acq_rel: whoever destroys the object must see every write made through other references.
  const int32_t before = strong_.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    delete this;
    return;
  }
  if (before < 1)
    abortWithMessage("quenda: RefBase::decStrong: strong count underflow\n");
}

int32_t RefBase::strongCount() const {
  return strong_.load(std::memory_order_relaxed);
}

}  // namespace quenda
