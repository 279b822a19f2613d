// A peer's text between double quotes, escaped as printableFromUtf16's quoted style: how a
// key, a value or a name that anyone may have chosen is shown in a line a person reads. For
// this build's programs; not part of the installed headers.
#pragma once

#include <string>
#include <string_view>

namespace quenda {

std::string quotedPrintable(std::u16string_view text);

}  // namespace quenda
