#pragma once
// The platform's exception hierarchy: every failure the engine or the runtime
// reports is an Exception carrying a message and a help-context number.

#include <exception>
#include <string>

#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// The base of every exception of the engine and its platform: a message and a help context.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int helpContext = 0)
      : message_(std::move(message)), helpContext_(helpContext) {}

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  int HelpContext() const noexcept { return helpContext_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int helpContext_;
};

// A value could not be converted, or a format did not fit its arguments.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An index or value outside the range its container or type allows.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// Integer arithmetic overflowed.
class EIntOverflow : public Exception {
 public:
  using Exception::Exception;
};

// Division by zero.
class EZeroDivide : public Exception {
 public:
  using Exception::Exception;
};

// An operating-system call failed; ErrorCode is the system's error number.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int errorCode) : Exception(std::move(message)), errorCode_(errorCode) {}
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// A stream gave fewer bytes than an exact read asked for ("Stream read
// error"), or took fewer than an exact write ("Stream write error").
class EReadError : public Exception {
 public:
  EReadError() : Exception("Stream read error") {}
};
// Raised when a stream cannot write all it was given.
class EWriteError : public Exception {
 public:
  EWriteError() : Exception("Stream write error") {}
};

// The platform allocator could not satisfy a request.
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

// The dataset layer's own failures (no native code).
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: it ends an operation that the user or an event
// handler chose to abandon, and handlers of unexpected errors pass it over.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// Raises EAbort.
[[noreturn]] inline void Abort() { throw EAbort(); }

}  // namespace platform
