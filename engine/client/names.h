#pragma once
// Session and database names are compared ignoring case, with the case
// mapping of the ANSI code page.

#include <string_view>

#include "platform/rtl/code_page.h"

namespace halvex {

inline bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

}  // namespace halvex
