/*
 * Reads and writes the constraint definitions of a table in their stream form, copies them, and
 * keeps the list that holds them. Each definition class saves its common part first, then its own
 * fields. The helpers in the anonymous namespace write the two name forms: a counted short string,
 * with a one-byte or four-byte count in front, and a name preceded by a 32-bit length. The list
 * writes a type byte before each definition so that loading can create the matching class through
 * CreateConstraintDef. The list also keeps two flags, one for foreign keys and one for their
 * mirrors. Every change to the list either sets these flags or rebuilds them.
 */
#include "engine/storage/constraint_def.h"

#include <cstring>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

// The largest length one length byte can hold; the buffers below are sized from it.
constexpr std::size_t kMaxShortString = 255;

// A name as B = L + 1 followed by B bytes, the length byte L and the
// characters; B takes one byte or four.
void WriteCountedName(platform::TStream& stream, const std::string& name, bool wideCount, std::int32_t countCode,
                      std::int32_t bytesCode) {
  // With a one-byte count, B = L + 1 must itself fit a byte, so L stops at 254. With a four-byte
  // count, only the length byte limits L, so it stops at 255.
  const std::size_t limit = wideCount ? kMaxShortString : kMaxShortString - 1;
  if (name.size() > limit) throw platform::ERangeError("Range check error");
  // Length byte and characters are assembled in one buffer and sent in a single write of B bytes;
  // for "ab", the count is 3 and the bytes are 2, 'a', 'b'.
  std::uint8_t bytes[kMaxShortString + 1];
  bytes[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(bytes + 1, name.data(), name.size());
  const auto count = static_cast<std::int32_t>(name.size() + 1);
  if (wideCount)
    WriteInt32(stream, count, countCode);
  else
    WriteUInt8(stream, static_cast<std::uint8_t>(count), countCode);
  WriteExact(bytes, count, stream, bytesCode);
}

std::string ReadCountedName(platform::TStream& stream, bool wideCount, std::int32_t countCode,
                            std::int32_t bytesCode) {
  // The count must lie in 1..256, since B always includes the length byte. A one-byte count can
  // never exceed 255, so that form stops at 254 characters, as it does when writing.
  const std::int32_t count = wideCount ? ReadInt32(stream, countCode) : ReadUInt8(stream, countCode);
  if (count < 1 || count > static_cast<std::int32_t>(kMaxShortString + 1))
    RaiseHalvex(countCode, THalvexMessage::InvalidStreamValue, {"NameLength", count});
  std::uint8_t bytes[kMaxShortString + 1];
  ReadExact(bytes, count, stream, bytesCode);
  // The length byte inside the block must agree with the count in front of it. A count of 3
  // requires bytes[0] == 2.
  if (bytes[0] != count - 1) RaiseHalvex(bytesCode, THalvexMessage::InvalidStreamValue, {"NameLength", bytes[0]});
  return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

// A name as a signed 32-bit L followed by the L characters.
void WriteLongName(platform::TStream& stream, const std::string& name, std::int32_t lengthCode,
                   std::int32_t charsCode) {
  // Same 255-character limit as the counted form, though the 32-bit length itself could hold more.
  if (name.size() > kMaxShortString) throw platform::ERangeError("Range check error");
  WriteInt32(stream, static_cast<std::int32_t>(name.size()), lengthCode);
  WriteExact(name.data(), static_cast<std::int64_t>(name.size()), stream, charsCode);
}

std::string ReadLongName(platform::TStream& stream, std::int32_t lengthCode, std::int32_t charsCode) {
  const std::int32_t length = ReadInt32(stream, lengthCode);
  if (length < 0 || length > static_cast<std::int32_t>(kMaxShortString))
    RaiseHalvex(lengthCode, THalvexMessage::InvalidStreamValue, {"NameLength", length});
  // The length was checked to lie in 0..255, so it fits this buffer.
  char chars[kMaxShortString];
  ReadExact(chars, length, stream, charsCode);
  return std::string(chars, static_cast<std::size_t>(length));
}

// Codes of one NOT NULL or CHECK layout: the three IDs, then length and
// bytes of the three names.
struct TRangeCodes {
  // ids[i] is the code for the ID of pair i; names[2*i] and names[2*i+1] are the count and byte
  // codes for that pair's name.
  std::int32_t ids[3];
  std::int32_t names[6];
};

constexpr TRangeCodes kNotNullWrite = {{10240, 10241, 10242}, {10243, 10244, 10245, 10246, 10247, 10248}};
constexpr TRangeCodes kNotNullRead = {{10249, 10250, 10251}, {10252, 10253, 10254, 10255, 10256, 10257}};
constexpr TRangeCodes kCheckWrite = {{10227, 10228, 10229}, {10221, 10222, 10223, 10224, 10225, 10226}};
constexpr TRangeCodes kCheckRead = {{10230, 10231, 10232}, {10233, 10234, 10235, 10236, 10237, 10238}};

// All three IDs come before any name, matching the layout of both NOT NULL and CHECK, so Reserved,
// Table and the third pair are never interleaved.
void WritePairs(platform::TStream& stream, const THalvexNameAndID* const (&pairs)[3], const TRangeCodes& codes,
                bool wideCount) {
  for (int i = 0; i < 3; ++i) WriteInt32(stream, pairs[i]->ID, codes.ids[i]);
  for (int i = 0; i < 3; ++i) WriteCountedName(stream, pairs[i]->Name, wideCount, codes.names[2 * i], codes.names[2 * i + 1]);
}

void ReadPairs(platform::TStream& stream, THalvexNameAndID* const (&pairs)[3], const TRangeCodes& codes,
               bool wideCount) {
  for (int i = 0; i < 3; ++i) pairs[i]->ID = ReadInt32(stream, codes.ids[i]);
  for (int i = 0; i < 3; ++i) pairs[i]->Name = ReadCountedName(stream, wideCount, codes.names[2 * i], codes.names[2 * i + 1]);
}

// The UNIQUE and PRIMARY KEY layouts, used with four-byte counts.
constexpr TRangeCodes kUniqueWrite = {{30313, 30314, 30318}, {30315, 30316, 30317, 30318, 30400, 30401}};
constexpr TRangeCodes kUniqueRead = {{30303, 30304, 30317}, {30305, 30306, 30307, 30308, 30396, 30398}};

}  // namespace

// Adds no fields, so it copies only the common part.
void THalvexConstraintDef::Assign(const THalvexMetaObjectDef& source) {
  THalvexMetaObjectDef::Assign(source);
}

void THalvexConstraintDefNotNull::Assign(const THalvexMetaObjectDef& source) {
  THalvexConstraintDef::Assign(source);
  // The source must be of the same class; the static_cast does not check this.
  const auto& s = static_cast<const THalvexConstraintDefNotNull&>(source);
  Reserved = s.Reserved;
  Table = s.Table;
  Field = s.Field;
}

void THalvexConstraintDefCheck::Assign(const THalvexMetaObjectDef& source) {
  THalvexConstraintDef::Assign(source);
  const auto& s = static_cast<const THalvexConstraintDefCheck&>(source);
  Reserved = s.Reserved;
  Table = s.Table;
  Field = s.Field;
  // The bounds are copied through THalvexVariant::Assign, not by plain assignment.
  MinValue.Assign(s.MinValue, 1);
  MaxValue.Assign(s.MaxValue, 1);
}

void THalvexConstraintDefUnique::Assign(const THalvexMetaObjectDef& source) {
  THalvexConstraintDef::Assign(source);
  const auto& s = static_cast<const THalvexConstraintDefUnique&>(source);
  Reserved = s.Reserved;
  Table = s.Table;
  Index = s.Index;
  Columns = s.Columns;
}

void THalvexConstraintDefForeignKeyAction::Assign(const THalvexMetaObjectDef& source) {
  THalvexConstraintDef::Assign(source);
  const auto& s = static_cast<const THalvexConstraintDefForeignKeyAction&>(source);
  OtherTable = s.OtherTable;
  Partner = s.Partner;
  DeleteAction = s.DeleteAction;
  UpdateAction = s.UpdateAction;
  MatchType = s.MatchType;
  Columns = s.Columns;
}

// Every read and write below follows the same order: the common part first, then the class's own
// fields, in the same order in both directions.
void THalvexConstraintDefNotNull::LoadFromStream(platform::TStream& stream) {
  THalvexConstraintDef::LoadFromStream(stream);
  ReadPairs(stream, {&Reserved, &Table, &Field}, kNotNullRead, false);
}

void THalvexConstraintDefNotNull::SaveToStream(platform::TStream& stream) const {
  THalvexConstraintDef::SaveToStream(stream);
  WritePairs(stream, {&Reserved, &Table, &Field}, kNotNullWrite, false);
}

void THalvexConstraintDefCheck::LoadFromStream(platform::TStream& stream) {
  THalvexConstraintDef::LoadFromStream(stream);
  ReadPairs(stream, {&Reserved, &Table, &Field}, kCheckRead, false);
  MinValue.LoadFromStream(stream);
  MaxValue.LoadFromStream(stream);
}

void THalvexConstraintDefCheck::SaveToStream(platform::TStream& stream) const {
  THalvexConstraintDef::SaveToStream(stream);
  WritePairs(stream, {&Reserved, &Table, &Field}, kCheckWrite, false);
  MinValue.SaveToStream(stream);
  MaxValue.SaveToStream(stream);
}

void THalvexConstraintDefUnique::LoadFromStream(platform::TStream& stream) {
  THalvexConstraintDef::LoadFromStream(stream);
  // UNIQUE and PRIMARY KEY names use the four-byte count, so one class serves both types 0 and 2.
  ReadPairs(stream, {&Reserved, &Table, &Index}, kUniqueRead, true);
  const std::int32_t count = ReadInt32(stream, 30309);
  // A column takes nine bytes at least; checked before any is read.
  RequireAvailable(stream, count < 0 ? -1 : std::int64_t{count} * 9, 30309);
  // Loading replaces any columns held before. Capacity comes from InitialCapacity, not from the
  // raw count read from the stream.
  Columns.clear();
  Columns.reserve(InitialCapacity(count));
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexNameAndID& column = Columns.emplace_back();
    column.ID = ReadInt32(stream, 30310);
    column.Name = ReadCountedName(stream, true, 30311, 30312);
  }
}

void THalvexConstraintDefUnique::SaveToStream(platform::TStream& stream) const {
  THalvexConstraintDef::SaveToStream(stream);
  WritePairs(stream, {&Reserved, &Table, &Index}, kUniqueWrite, true);
  WriteInt32(stream, static_cast<std::int32_t>(Columns.size()), 30394);
  for (const THalvexNameAndID& column : Columns) {
    WriteInt32(stream, column.ID, 30395);
    WriteCountedName(stream, column.Name, true, 30397, 30399);
  }
}

void THalvexConstraintDefForeignKeyAction::LoadFromStream(platform::TStream& stream) {
  THalvexConstraintDef::LoadFromStream(stream);
  // In this layout, each name comes before its ID, unlike the other layouts where the IDs come
  // first.
  OtherTable.Name = ReadLongName(stream, 11398, 11399);
  OtherTable.ID = ReadInt32(stream, 11400);
  Partner.Name = ReadLongName(stream, 11439, 11440);
  Partner.ID = ReadInt32(stream, 11441);
  DeleteAction = ReadUInt8(stream, 11402);
  UpdateAction = ReadUInt8(stream, 11403);
  MatchType = ReadUInt8(stream, 11401);
  // The three action bytes are read in the same order SaveToStream writes them: delete, update,
  // match type.
  const std::int32_t count = ReadInt32(stream, 11404);
  // A column takes eight bytes at least; checked before any is read.
  RequireAvailable(stream, count < 0 ? -1 : std::int64_t{count} * 8, 11404);
  Columns.clear();
  Columns.reserve(InitialCapacity(count));
  for (std::int32_t i = 0; i < count; ++i) {
    THalvexNameAndID& column = Columns.emplace_back();
    column.ID = ReadInt32(stream, 11405);
    column.Name = ReadLongName(stream, 11406, 11407);
  }
}

void THalvexConstraintDefForeignKeyAction::SaveToStream(platform::TStream& stream) const {
  THalvexConstraintDef::SaveToStream(stream);
  WriteLongName(stream, OtherTable.Name, 11408, 11409);
  WriteInt32(stream, OtherTable.ID, 11410);
  WriteLongName(stream, Partner.Name, 11436, 11437);
  WriteInt32(stream, Partner.ID, 11438);
  WriteUInt8(stream, DeleteAction, 11412);
  WriteUInt8(stream, UpdateAction, 11413);
  WriteUInt8(stream, MatchType, 11411);
  WriteInt32(stream, static_cast<std::int32_t>(Columns.size()), 11414);
  for (const THalvexNameAndID& column : Columns) {
    WriteInt32(stream, column.ID, 11415);
    WriteLongName(stream, column.Name, 11416, 11417);
  }
}

// Types 1 and 0 get the subclasses, which differ from their bases only in their type byte. Any
// type outside 0..5 raises with the caller's code.
std::unique_ptr<THalvexConstraintDef> CreateConstraintDef(std::uint8_t type, std::int32_t code) {
  switch (type) {
    case kConstraintPrimary:
      return std::make_unique<THalvexConstraintDefPrimary>();
    case kConstraintForeignKey:
      return std::make_unique<THalvexConstraintDefForeignKey>();
    case kConstraintUnique:
      return std::make_unique<THalvexConstraintDefUnique>();
    case kConstraintNotNull:
      return std::make_unique<THalvexConstraintDefNotNull>();
    case kConstraintCheck:
      return std::make_unique<THalvexConstraintDefCheck>();
    case kConstraintForeignKeyAction:
      return std::make_unique<THalvexConstraintDefForeignKeyAction>();
    default:
      RaiseHalvex(code, THalvexMessage::NotImplemented);
  }
}

// Only sets flags and never clears them, so removing definitions needs RebuildFlags.
void THalvexConstraintDefs::NoteAdded(const THalvexMetaObjectDef& definition) noexcept {
  const std::uint8_t type = static_cast<const THalvexConstraintDef&>(definition).ConstraintType();
  if (type == kConstraintForeignKey) hasForeignKeys_ = true;
  if (type == kConstraintForeignKeyAction) hasForeignKeyActions_ = true;
}

// Recomputes both flags from the items currently in the list.
void THalvexConstraintDefs::RebuildFlags() noexcept {
  hasForeignKeys_ = hasForeignKeyActions_ = false;
  for (std::int32_t i = 0; i < Count(); ++i) NoteAdded(*Items(i));
}

std::int32_t THalvexConstraintDefs::Add(std::unique_ptr<THalvexMetaObjectDef> definition) {
  // The reference is taken before the pointer moves into the list. Moving the unique_ptr does not
  // move the object it points to, so the reference stays valid. If the base Add throws, the flags
  // are not touched.
  const THalvexMetaObjectDef& added = *definition;
  const std::int32_t index = THalvexMetaObjectDefs::Add(std::move(definition));
  NoteAdded(added);
  return index;
}

THalvexMetaObjectDef* THalvexConstraintDefs::InternalAddCreated(const THalvexMetaObjectDef* like) {
  // A like of another class is read through its ConstraintType; without like, a NOT NULL
  // definition is created.
  const std::uint8_t type =
      like != nullptr ? static_cast<const THalvexConstraintDef*>(like)->ConstraintType() : kConstraintNotNull;
  std::unique_ptr<THalvexConstraintDef> definition = CreateConstraintDef(type, 30035);
  THalvexConstraintDef* result = definition.get();
  Add(std::move(definition));
  return result;
}

void THalvexConstraintDefs::LoadFromStream(platform::TStream& stream) {
  // Loading always starts from an empty list with both flags cleared.
  Clear();
  const std::int32_t count = ReadCount(stream, 10159, MinimumStreamSize());
  TLoadedNames names;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t type = ReadUInt8(stream, 10220);
    // Checked before CreateConstraintDef so that a type above 5 raises the unknown-type message,
    // not the generic one.
    if (type > kConstraintForeignKeyAction) RaiseHalvex(30316, THalvexMessage::UnknownConstraintType, {type});
    std::unique_ptr<THalvexConstraintDef> definition = CreateConstraintDef(type, 30316);
    definition->LoadFromStream(stream);
    // The name goes into names before the definition joins the list.
    names.Add(definition->Name());
    Add(std::move(definition));
  }
}

void THalvexConstraintDefs::SaveToStream(platform::TStream& stream) const {
  WriteInt32(stream, Count(), 10158);
  for (std::int32_t i = 0; i < Count(); ++i) {
    // The type byte lets LoadFromStream create the right class before reading the definition's
    // body.
    WriteUInt8(stream, Items(i)->ConstraintType(), 10219);
    Items(i)->SaveToStream(stream);
  }
}

void THalvexConstraintDefs::Assign(const THalvexMetaObjectDefs& other) {
  // The flags are rebuilt even when the copy fails partway, so they always match whatever items
  // the list ends up holding.
  try {
    THalvexMetaObjectDefs::Assign(other);
  } catch (...) {
    RebuildFlags();
    throw;
  }
  RebuildFlags();
}

void THalvexConstraintDefs::Delete(std::int32_t index) {
  // The deleted item may have been the only foreign key or mirror, so both flags are recomputed.
  THalvexMetaObjectDefs::Delete(index);
  RebuildFlags();
}

void THalvexConstraintDefs::Insert(std::int32_t index, std::unique_ptr<THalvexMetaObjectDef> definition) {
  const THalvexMetaObjectDef& inserted = *definition;
  THalvexMetaObjectDefs::Insert(index, std::move(definition));
  // An insert can only add a kind, so setting the flags is enough here.
  NoteAdded(inserted);
}

void THalvexConstraintDefs::Clear() {
  THalvexMetaObjectDefs::Clear();
  hasForeignKeys_ = hasForeignKeyActions_ = false;
}

bool THalvexConstraintDefs::HasDeleteActions() const {
  // Only mirrors (type 5) count. A type 1 foreign key carries the same action fields but is
  // ignored here.
  for (std::int32_t i = 0; i < Count(); ++i) {
    const THalvexConstraintDef* c = Items(i);
    if (c->ConstraintType() == kConstraintForeignKeyAction &&
        static_cast<const THalvexConstraintDefForeignKeyAction*>(c)->DeleteAction != kNoAction)
      return true;
  }
  return false;
}

bool THalvexConstraintDefs::HasUpdateActions() const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    const THalvexConstraintDef* c = Items(i);
    if (c->ConstraintType() == kConstraintForeignKeyAction &&
        static_cast<const THalvexConstraintDefForeignKeyAction*>(c)->UpdateAction != kNoAction)
      return true;
  }
  return false;
}

}  // namespace halvex
