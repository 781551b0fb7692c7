#pragma once
// THalvexSessionContext: the engine session as the storage engine sees it.
// Tables, record managers, indexes and sequence managers receive one with
// each call; database data register it. The engine session of the client
// layer (THalvexBaseSession) implements it; storage never reaches the
// session's database, transaction or connection through it.
//
// Not owned by anything in storage: the session outlives every call that
// receives it, and a database data lists it only between RegisterSession and
// UnregisterSession. A session is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvex {

class THalvexSessionContext {
 public:
  THalvexSessionContext(const THalvexSessionContext&) = delete;
  THalvexSessionContext& operator=(const THalvexSessionContext&) = delete;

  // Gives the session its number; called by a database data while it
  // registers the session, under that database's lock.
  virtual void AssignSessionID(std::int32_t sessionID) noexcept = 0;
  // The number AssignSessionID gave; -1 before that.
  virtual std::int32_t GetSessionID() const noexcept = 0;

  // The last value this session drew from the sequence named exactly `name`
  // (names compare case-sensitively), or none when it drew none.
  virtual std::optional<std::int64_t> SequenceLastValue(std::string_view name) const noexcept = 0;
  // Remembers `value` as the last value drawn from the sequence `name`.
  virtual void SetSequenceValue(std::string_view name, std::int64_t value) = 0;

 protected:
  THalvexSessionContext() = default;
  // Never deleted through this interface.
  ~THalvexSessionContext() = default;
};

// The session number that page managers and index caches key their
// per-session state by: -2 for work done without a session.
inline constexpr std::int32_t kNoSessionID = -2;
inline std::int32_t SessionIDOf(const THalvexSessionContext* session) noexcept {
  return session ? session->GetSessionID() : kNoSessionID;
}

}  // namespace halvex
