#pragma once
// The engine writes table scripts with CR LF line ends. On this platform
// scripts are printed with LF; CR LF inside a quoted text value or a
// bracketed name is data and stays.

#include <string>
#include <string_view>

namespace halvex::shell {

std::string WithLfLineEnds(std::string_view script);

}  // namespace halvex::shell
