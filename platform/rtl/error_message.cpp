/*
 * Provides the default error sink, which writes each message and a line break to standard error.
 */
#include "platform/rtl/error_message.h"

#include <cstdio>

namespace platform {

std::function<void(const std::string& message)> ShowErrorMessage = [](const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
};

}  // namespace platform
