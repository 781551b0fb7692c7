#pragma once
// The allocation-failure sweep: runs an operation again and again with the
// engine memory manager failing its 1st, 2nd, 3rd ... allocation, until the
// operation gets through without meeting the failure; then once more with
// every allocation from the 1st, 2nd, 3rd ... on failing, which tries the
// paths that clean up after a failure under lasting memory pressure. Each
// attempt builds its own starting state, hands the operation to
// TSweepAttempt::Run, and checks the table afterwards (invariants, all as
// before or all as after). The sweep checks what every attempt shares:
//
//   - a failed operation raised the engine's or the platform's out-of-memory
//     error (also when a layer above wrapped its message), or a refusal the
//     attempt declared for it, and only when the seam did fail an allocation;
//   - the engine memory in use right after the failure (and the attempt's
//     recovery, when it has one) is no more than before the operation:
//     containers may give capacity back when they are put back, but nothing
//     may stay behind that the objects do not keep by design;
//   - once the attempt has torn its state down, the engine memory in use is
//     what it was before the attempt: nothing leaked.
//
// A failure names the operation and the allocation that failed, and the
// sweep stops at the first attempt that fails a check.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "platform/rtl/exception.h"

namespace halvex::testing {

struct TSweepOptions {
  // Whole messages that report the failure in a layer's own words (a cursor
  // outcome the caller turned into an exception, a dataset error).
  std::vector<std::string> refusals;
  // The same for messages that name a generated object (a temporary
  // table): they are accepted when they start with one of these.
  std::vector<std::string> refusalPrefixes;
  // An operation that needs more allocations than this never finishes.
  std::int64_t limit = 5000;
  // Statements that wrap their work's failure once: an engine error whose
  // message quotes an out-of-memory message is accepted too.
  bool acceptWrapped = false;
  // With acceptWrapped: texts of a layer's own refusal that a wrapped
  // message may quote (a record refused while a table is copied).
  std::vector<std::string> wrappedRefusals;
};

// The engine's out-of-memory messages carry one of these codes; a layer that
// wraps the message keeps the suffix.
inline bool IsOutOfMemoryText(std::string_view message) {
  for (const char* code : {"30004", "30014", "30015"})
    if (message.ends_with(std::string(" - Native error: ") + code)) return true;
  return false;
}

// A statement that wraps the failure of its work once ("Error creating
// table: '%s'") keeps the inner message, out-of-memory suffix included.
inline bool WrapsOutOfMemoryText(std::string_view message) {
  for (const char* code : {"30004", "30014", "30015"}) {
    const std::string suffix = std::string(" - Native error: ") + code;
    for (std::size_t at = message.find(suffix); at != std::string_view::npos; at = message.find(suffix, at + 1)) {
      const std::size_t end = at + suffix.size();
      // The quoted message ends there (a quote or a line break follows).
      if (end < message.size() && (message[end] == '\'' || message[end] == '\r')) return true;
    }
  }
  return message.find("'Out of memory'") != std::string_view::npos;
}

inline std::string Describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

// Hands the operation of one attempt to the armed memory manager.
class TSweepAttempt {
 public:
  TSweepAttempt(std::int64_t successes, bool persistent, const TSweepOptions& options)
      : successes_(successes), persistent_(persistent), options_(options) {}

  // Runs operation with the (successes + 1)-th allocation failing; true when
  // it completed. After a failure, recover (unarmed) brings the caller's
  // objects back to rest before the memory in use is compared.
  bool Run(const std::function<void()>& operation, const std::function<void()>& recover = {}) {
    ++runs_;
    const std::int64_t before = MemoryManager().AllocatedBytes() - Kept();
    std::exception_ptr error;
    {
      struct TDisarm {
        ~TDisarm() { MemoryManager().StopFailingAllocations(); }
      } disarm;
      MemoryManager().FailAllocationAfter(successes_, persistent_);
      try {
        operation();
      } catch (...) {
        error = std::current_exception();  // judged below, never dropped
      }
    }
    injected_ += MemoryManager().InjectedFailureCount();
    if (!error) return true;
    failed_ = true;
    if (MemoryManager().InjectedFailureCount() == 0)
      ADD_FAILURE() << "failed with no allocation refused: " << Describe(error);
    else if (!Accepted(error))
      ADD_FAILURE() << "failed with something other than an out-of-memory error: " << Describe(error);
    if (recover) recover();
    EXPECT_LE(MemoryManager().AllocatedBytes() - Kept(), before)
        << "engine memory in use after the failure, besides what is kept by design: " << Describe(error);
    return false;
  }

  // Memory that objects keep by design once they have it (a table's scratch
  // buffers): its growth is left out of the comparison after a failure.
  // Freeing it is still checked when the attempt tears its state down.
  void KeepsByDesign(std::function<std::int64_t()> kept) { kept_ = std::move(kept); }

  std::int32_t Runs() const noexcept { return runs_; }
  // Every allocation from the failing one on fails, not that one alone.
  bool Persistent() const noexcept { return persistent_; }
  bool Failed() const noexcept { return failed_; }
  std::int64_t Injected() const noexcept { return injected_; }

 private:
  bool Accepted(const std::exception_ptr& error) const {
    try {
      std::rethrow_exception(error);
    } catch (const EHalvexException& e) {
      if (e.NativeError() == 30004 || e.NativeError() == 30014 || e.NativeError() == 30015) return true;
      if (options_.acceptWrapped && WrapsOutOfMemoryText(e.Message())) return true;
      if (options_.acceptWrapped)
        for (const std::string& refusal : options_.wrappedRefusals)
          if (e.Message().find(refusal) != std::string::npos) return true;
      return false;
    } catch (const platform::EOutOfMemory&) {
      return true;
    } catch (const platform::Exception& e) {
      if (IsOutOfMemoryText(e.Message())) return true;
      for (const std::string& refusal : options_.refusals)
        if (e.Message() == refusal) return true;
      for (const std::string& prefix : options_.refusalPrefixes)
        if (e.Message().starts_with(prefix)) return true;
      return false;
    } catch (const std::bad_alloc&) {
      return true;
    } catch (...) {
      return false;
    }
  }

  std::int64_t Kept() const { return kept_ ? kept_() : 0; }

  std::int64_t successes_;
  bool persistent_;
  const TSweepOptions& options_;
  std::function<std::int64_t()> kept_;
  std::int32_t runs_ = 0;
  bool failed_ = false;
  std::int64_t injected_ = 0;
};

// attempt(a) builds its starting state, calls a.Run once with the operation,
// checks the outcome and tears its state down. Returns the number of counted
// allocations the operation makes when nothing fails.
inline std::int64_t SweepAllocationFailures(std::string_view operation,
                                            const std::function<void(TSweepAttempt&)>& attempt,
                                            const TSweepOptions& options = {}) {
  std::int64_t allocations = -1;
  for (const bool persistent : {false, true}) {
    std::int64_t n = 0;
    for (; n < options.limit; ++n) {
      SCOPED_TRACE(::testing::Message() << operation << ": allocation " << n + 1
                                        << (persistent ? " and every later one fail" : " fails"));
      const std::int64_t before = MemoryManager().AllocatedBytes();
      TSweepAttempt a(n, persistent, options);
      attempt(a);
      EXPECT_EQ(a.Runs(), 1) << "an attempt runs the operation once";
      EXPECT_EQ(MemoryManager().AllocatedBytes(), before) << "engine memory leaked";
      if (::testing::Test::HasFailure()) return n;
      // The operation got through without meeting the failure: every
      // allocation it makes has failed once.
      if (!a.Failed() && a.Injected() == 0) break;
    }
    if (n == options.limit) {
      ADD_FAILURE() << operation << " still allocates after " << options.limit << " allocations";
      return n;
    }
    if (allocations < 0) allocations = n;
  }
  return allocations;
}

}  // namespace halvex::testing
