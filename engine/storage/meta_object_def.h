#pragma once
// THalvexMetaObjectDef, the base of every schema definition, and
// THalvexMetaObjectDefs, the owning ordered list that field, index,
// constraint and sequence lists derive from.
//
// Names are looked up ignoring case: both sides are upper-cased with the
// locale-aware platform function and the first match wins.
//
// Stream form of the part every definition starts with (table_stream.h):
//   offset  width  field
//   0       1      NameLength L
//   1       L      Name
//   1 + L   4      ObjectID, signed 32-bit
// A list is a signed 32-bit count followed by its definitions; each list
// kind says which codes it uses and what goes before each definition.
//
// Not thread-safe: definitions are guarded by their table's locks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/access/sorted_string_ptr_array.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

// The base of every definition: a name and an object id.
class THalvexMetaObjectDef {
 public:
  static constexpr std::size_t kMaxNameLength = 255;

  THalvexMetaObjectDef() = default;
  THalvexMetaObjectDef(const THalvexMetaObjectDef&) = delete;
  THalvexMetaObjectDef& operator=(const THalvexMetaObjectDef&) = delete;
  virtual ~THalvexMetaObjectDef() = default;

  // Copies the base members; subclasses copy theirs after calling it.
  // REQUIRES: source is of this definition's class (or derived from it).
  virtual void Assign(const THalvexMetaObjectDef& source);
  // The common part; subclasses read and write theirs after it.
  virtual void LoadFromStream(platform::TStream& stream);
  virtual void SaveToStream(platform::TStream& stream) const;

  const std::string& Name() const noexcept { return name_; }
  // A name is a short string: longer names keep their first 255 characters.
  void SetName(std::string_view name);

  std::int32_t ObjectID = -1;  // from the database's object-ID sequence; -1 until assigned
  // Copied by Assign, never stored.
  std::string AuxName;
  std::int32_t AuxID = -1;

  // The class name shown in messages.
  virtual const char* ClassName() const noexcept { return "THalvexMetaObjectDef"; }

 private:
  std::string name_;
};

// An owning list of definitions, found by name or object id.
class THalvexMetaObjectDefs {
 public:
  THalvexMetaObjectDefs() = default;
  THalvexMetaObjectDefs(const THalvexMetaObjectDefs&) = delete;
  THalvexMetaObjectDefs& operator=(const THalvexMetaObjectDefs&) = delete;
  virtual ~THalvexMetaObjectDefs();

  // --- virtual operations, in slot order ---------------------------------
  virtual std::int32_t Count() const noexcept { return items_.Count(); }
  // Takes ownership; returns the index.
  virtual std::int32_t Add(std::unique_ptr<THalvexMetaObjectDef> definition);
  // Creates a definition of the list's class, adds it and returns it; like,
  // when given, is the definition it will be assigned from (the constraint
  // list picks the class by its type). The base list raises "The method
  // '%s' not overrided in class '%s'" (30339).
  virtual THalvexMetaObjectDef* InternalAddCreated(const THalvexMetaObjectDef* like);
  // Clears the list, then reads the count (10159) and that many definitions.
  // A count the rest of the stream cannot hold raises before anything is
  // read; a name read twice (ignoring case) raises "Duplicate field name %s"
  // (10167), as every copy of the list would.
  virtual void LoadFromStream(platform::TStream& stream);
  // Writes the count (10158) and every definition.
  virtual void SaveToStream(platform::TStream& stream) const;
  // Clears the list and copies every definition of other; a name present
  // twice raises "Duplicate field name %s" (10424), leaving the definitions
  // copied before it.
  // REQUIRES: other holds definitions of this list's kind (field lists are
  // assigned field lists, and so on).
  virtual void Assign(const THalvexMetaObjectDefs& other);
  // Frees the definition. Indexes outside the list raise "Invalid item
  // number - ItemNo = %d, ItemCount = %d" (10433 Delete, 10434 Insert, 10435 Move).
  virtual void Delete(std::int32_t index);
  virtual void Insert(std::int32_t index, std::unique_ptr<THalvexMetaObjectDef> definition);
  virtual void Move(std::int32_t currentIndex, std::int32_t newIndex);
  virtual void Clear();

  virtual const char* ClassName() const noexcept { return "THalvexMetaObjectDefs"; }

  // Raises "Invalid item number" (10436) outside the list. Inline: every
  // field read and write of a record comes through here.
  THalvexMetaObjectDef* Items(std::int32_t index) const {
    if (index < 0 || index >= Count()) CheckIndex(index, Count(), 10436);
    // Checked above; the list's own check would only repeat it.
    return static_cast<THalvexMetaObjectDef*>(items_.begin()[index]);
  }
  std::int32_t IndexOfName(std::string_view name) const;
  THalvexMetaObjectDef* FindByName(std::string_view name) const;
  std::int32_t IndexOfObjectID(std::int32_t id) const;
  THalvexMetaObjectDef* FindByObjectID(std::int32_t id) const;

 protected:
  void CheckIndex(std::int32_t index, std::int32_t limit, std::int32_t code) const;
  // Reads a list count (nativeError) and checks that the rest of the stream
  // can hold that many definitions of at least minimumSize bytes each.
  static std::int32_t ReadCount(platform::TStream& stream, std::int32_t nativeError, std::int64_t minimumSize);
  // Keeps the names of a list being read, to refuse one read twice.
  class TLoadedNames {
   public:
    // Raises "Duplicate field name %s" (10167) for a name seen before.
    void Add(const std::string& name);

   private:
    std::unordered_set<std::string> upperCased_;
  };
  // The fewest bytes one definition of the list takes in a stream.
  virtual std::int64_t MinimumStreamSize() const noexcept { return 5; }

 private:
  // Owns every definition it points to.
  THalvexSortedStringPtrArray items_;
};

}  // namespace halvex
