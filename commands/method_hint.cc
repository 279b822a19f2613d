// The unknown-method hint. The parser allows only identifiers as method names, but the
// definition came from another process, so its names go through the display rule anyway, as
// does the typed name, which a script may have filled with anything.
#include "commands/method_hint.h"

#include <algorithm>
#include <vector>

#include "commands/display_text.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string shown(std::string_view text) {
  return std::string(narrowForDisplay(quenda::decodeUtf8(text)).view());
}

}  // namespace

size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the usual table: a swap of neighbours looks two rows back.
  std::vector<size_t> before_last(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitution = last[j - 1] + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, substitution});
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
          folded(a[i - 2]) == folded(b[j - 1]))
        row[j] = std::min(row[j], before_last[j - 2] + 1);
    }
    before_last.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::string unknownMethodHint(std::string_view service, std::string_view typed,
                              const quenda::idl::InterfaceDefinition& definition) {
  const auto& methods = definition.methods;
  const size_t near_enough = std::max<size_t>(1, typed.size() / 3);
  const quenda::idl::Method* nearest = nullptr;
  size_t nearest_distance = near_enough + 1;
  for (const quenda::idl::Method& method : methods) {
    if (const size_t distance = editDistance(typed, method.name); distance < nearest_distance) {
      nearest = &method;
      nearest_distance = distance;
    }
  }
  if (nearest == nullptr)
    return std::string();
  std::string hint = shown(service) + " has no method \"" + shown(typed) + "\"; did you mean \"" +
                     shown(nearest->name) + "\"? Methods: ";
  const size_t listed = std::min(methods.size(), kHintedMethods);
  for (size_t i = 0; i < listed; ++i) {
    if (i != 0)
      hint += ", ";
    hint += shown(methods[i].name);
  }
  if (listed < methods.size())
    hint += " and " + std::to_string(methods.size() - listed) + " more";
  return hint;
}

}  // namespace mardle
