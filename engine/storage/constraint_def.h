#pragma once
// The constraint definitions and their list.
//
//   type  class                                  meaning
//   0     THalvexConstraintDefPrimary (Unique)   primary key
//   1     THalvexConstraintDefForeignKey (Action) foreign key of the referencing table
//   2     THalvexConstraintDefUnique             unique key
//   3     THalvexConstraintDefNotNull            one column must not be null
//   4     THalvexConstraintDefCheck              one column within [MinValue, MaxValue]
//   5     THalvexConstraintDefForeignKeyAction   the mirror, held by the referenced table
//
// Action value 4 means the key has no action of that kind.
//
// Stream form (table_stream.h): the list writes a signed 32-bit count
// (10158; read 10159), then per definition its type byte (10219; read
// 10220; a type above 5 raises "Unknown Constraint Type: '%d'", 30316) and
// the definition: the common part (meta_object_def.h), then
//
// NOT NULL and CHECK:
//   width  field                                  NOT NULL write/read   CHECK write/read
//   4      Reserved.ID, Table.ID, Field.ID        10240-42 / 10249-51   10227-29 / 10230-32
//          (4 bytes each)
//   then   three names in the same order, each    10243-48 / 10252-57   10221-26 / 10233-38
//          1 byte B = L + 1, then B bytes: L and   (length, bytes per name)
//          the L characters
//   CHECK only: MinValue, MaxValue in the value stream form (variant.h)
// A name of 255 characters does not fit B: writing it is a range error.
//
// UNIQUE and PRIMARY KEY:
//   width  field                                  write                 read
//   4 x 3  Reserved.ID, Table.ID, Index.ID        30313 30314 30318     30303 30304 30317
//   per name (Reserved, Table, Index):
//   4      B = L + 1, signed 32-bit               30315 30317 30400     30305 30307 30396
//   B      L and the L characters                 30316 30318 30401     30306 30308 30398
//   4      column count, signed 32-bit            30394                 30309
//   per column:
//   4      field ObjectID                         30395                 30310
//   4      B = L + 1                              30397                 30311
//   B      L and the L characters                 30399                 30312
//
// FOREIGN KEY and its mirror:
//   width  field                                  write                 read
//   4      L, signed 32-bit; L characters;        11408 11409 11410     11398 11399 11400
//   4      OtherTable.ID
//   4      L; L characters; 4 Partner.ID          11436 11437 11438     11439 11440 11441
//   1      DeleteAction                           11412                 11402
//   1      UpdateAction                           11413                 11403
//   1      MatchType                              11411                 11401
//   4      column count                           11414                 11404
//   per column: 4 field ObjectID, 4 L,            11415 11416 11417     11405 11406 11407
//   L characters
//
// Names are short strings: a length outside 0..255, or a length byte that
// disagrees with the count in front of it, is refused on loading.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/variant.h"
#include "engine/storage/meta_object_def.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

inline constexpr std::uint8_t kConstraintPrimary = 0;
inline constexpr std::uint8_t kConstraintForeignKey = 1;
inline constexpr std::uint8_t kConstraintUnique = 2;
inline constexpr std::uint8_t kConstraintNotNull = 3;
inline constexpr std::uint8_t kConstraintCheck = 4;
inline constexpr std::uint8_t kConstraintForeignKeyAction = 5;
inline constexpr std::uint8_t kNoAction = 4;

// A name with the object id it stands for.
struct THalvexNameAndID {
  std::string Name;  // a short string (255 characters at most when stored)
  std::int32_t ID = -1;
  bool operator==(const THalvexNameAndID&) const = default;
};

// The base of every constraint definition.
class THalvexConstraintDef : public THalvexMetaObjectDef {
 public:
  void Assign(const THalvexMetaObjectDef& source) override;
  const char* ClassName() const noexcept override { return "THalvexConstraintDef"; }
  // Fixed by the class, so that the type always tells the class.
  std::uint8_t ConstraintType() const noexcept { return constraintType_; }

 protected:
  explicit THalvexConstraintDef(std::uint8_t type) : constraintType_(type) {}

 private:
  std::uint8_t constraintType_;
};

// NOT NULL: kept, table and field pairs.
class THalvexConstraintDefNotNull : public THalvexConstraintDef {
 public:
  THalvexConstraintDefNotNull() : THalvexConstraintDef(kConstraintNotNull) {}
  void Assign(const THalvexMetaObjectDef& source) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
  const char* ClassName() const noexcept override { return "THalvexConstraintDefNotNull"; }
  THalvexNameAndID Reserved;  // stored, not used by the checks
  THalvexNameAndID Table;
  THalvexNameAndID Field;  // the field's name and ObjectID
};

// CHECK: the range check of one column; a null bound is not checked.
class THalvexConstraintDefCheck : public THalvexConstraintDef {
 public:
  THalvexConstraintDefCheck() : THalvexConstraintDef(kConstraintCheck) {}
  void Assign(const THalvexMetaObjectDef& source) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
  const char* ClassName() const noexcept override { return "THalvexConstraintDefCheck"; }
  THalvexNameAndID Reserved;
  THalvexNameAndID Table;
  THalvexNameAndID Field;
  THalvexVariant MinValue;  // owned
  THalvexVariant MaxValue;  // owned
};

// A UNIQUE constraint over columns.
class THalvexConstraintDefUnique : public THalvexConstraintDef {
 public:
  THalvexConstraintDefUnique() : THalvexConstraintDef(kConstraintUnique) {}
  void Assign(const THalvexMetaObjectDef& source) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
  const char* ClassName() const noexcept override { return "THalvexConstraintDefUnique"; }
  THalvexNameAndID Reserved;
  THalvexNameAndID Table;
  THalvexNameAndID Index;  // the index that enforces the key
  std::vector<THalvexNameAndID> Columns;  // field names and ObjectIDs

 protected:
  explicit THalvexConstraintDefUnique(std::uint8_t type) : THalvexConstraintDef(type) {}
};

// A PRIMARY KEY constraint over columns.
class THalvexConstraintDefPrimary : public THalvexConstraintDefUnique {
 public:
  THalvexConstraintDefPrimary() : THalvexConstraintDefUnique(kConstraintPrimary) {}
  const char* ClassName() const noexcept override { return "THalvexConstraintDefPrimary"; }
};

// The referential actions of a foreign key (on delete, on update).
class THalvexConstraintDefForeignKeyAction : public THalvexConstraintDef {
 public:
  THalvexConstraintDefForeignKeyAction() : THalvexConstraintDef(kConstraintForeignKeyAction) {}
  void Assign(const THalvexMetaObjectDef& source) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
  const char* ClassName() const noexcept override { return "THalvexConstraintDefForeignKeyAction"; }
  THalvexNameAndID OtherTable;  // referenced table of a key; referencing table of a mirror
  THalvexNameAndID Partner;     // the partner constraint in the other table
  std::uint8_t DeleteAction = kNoAction;
  std::uint8_t UpdateAction = kNoAction;
  std::uint8_t MatchType = 0;
  std::vector<THalvexNameAndID> Columns;

 protected:
  explicit THalvexConstraintDefForeignKeyAction(std::uint8_t type) : THalvexConstraintDef(type) {}
};

// A FOREIGN KEY constraint: columns that reference a key of another table.
class THalvexConstraintDefForeignKey : public THalvexConstraintDefForeignKeyAction {
 public:
  THalvexConstraintDefForeignKey() : THalvexConstraintDefForeignKeyAction(kConstraintForeignKey) {}
  const char* ClassName() const noexcept override { return "THalvexConstraintDefForeignKey"; }
};

// A new constraint definition of the class for type; above 5 raises
// "Not implemented yet" with code.
std::unique_ptr<THalvexConstraintDef> CreateConstraintDef(std::uint8_t type, std::int32_t code);

// The constraint definitions of a table.
class THalvexConstraintDefs : public THalvexMetaObjectDefs {
 public:
  std::int32_t Add(std::unique_ptr<THalvexMetaObjectDef> definition) override;
  // Creates the class matching like's ConstraintType (30035 above 5); without
  // like, a NOT NULL definition.
  THalvexMetaObjectDef* InternalAddCreated(const THalvexMetaObjectDef* like) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
  void Assign(const THalvexMetaObjectDefs& other) override;
  void Delete(std::int32_t index) override;
  void Insert(std::int32_t index, std::unique_ptr<THalvexMetaObjectDef> definition) override;
  void Clear() override;
  const char* ClassName() const noexcept override { return "THalvexConstraintDefs"; }

  THalvexConstraintDef* Items(std::int32_t index) const {
    return static_cast<THalvexConstraintDef*>(THalvexMetaObjectDefs::Items(index));
  }
  bool HasForeignKeys() const noexcept { return hasForeignKeys_; }
  bool HasForeignKeyActions() const noexcept { return hasForeignKeyActions_; }
  // Some mirror (type 5) has a delete (update) action other than 4.
  bool HasDeleteActions() const;
  bool HasUpdateActions() const;

 protected:
  // The type byte and the smallest definition: NOT NULL with empty names.
  std::int64_t MinimumStreamSize() const noexcept override { return 24; }

 private:
  void NoteAdded(const THalvexMetaObjectDef& definition) noexcept;
  void RebuildFlags() noexcept;

  bool hasForeignKeys_ = false;
  bool hasForeignKeyActions_ = false;
};

}  // namespace halvex
