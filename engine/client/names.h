#pragma once
// Session and database names are compared ignoring case, with the case
// mapping of the ANSI code page.

#include <string_view>

#include "platform/rtl/code_page.h"

namespace halvex {

inline bool SameName(std::string_view a, std::string_view b) {
  // Equal bytes upper-case alike: no case mapping needed (the common case
  // of a name given as it was created).
  if (a == b) return true;
  return a.size() == b.size() && platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

}  // namespace halvex
