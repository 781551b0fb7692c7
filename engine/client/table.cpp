/*
 * Implements the table dataset's name and index properties, index building and dropping, sort
 * helpers and cursor creation. It also translates between the platform's field and index
 * definitions, the advanced definitions and the engine's definitions. Opening runs CreateCursor,
 * which adds missing field definitions, builds engine field and index definitions and opens the
 * table with them. After opening, InternalInitFieldDefs calls ReadDefinitionsBack to rebuild the
 * component's definitions from the cursor and to copy them for restructuring. TDefiningGuard sets
 * definingInternally_ around these internal rewrites, so the OnChange handlers do not mark the
 * definitions as changed by the user.
 */
#include "engine/client/table.h"

#include <utility>

#include "engine/access/btree_index.h"
#include "engine/access/local_cursor.h"
#include "engine/client/database_error.h"
#include "engine/storage/constraint_manager.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/object_names.h"
#include "engine/storage/table_data.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/rtl/code_page.h"

namespace halvex {

using namespace platform;

namespace {

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    // Names are joined with ';' and no trailing separator: {"A", "B"} gives "A;B", and an empty
    // vector gives "".
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  return joined;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  // Case-insensitive: both sides are compared through AnsiUpperCase, so "name" matches "NAME".
  const std::string wanted = AnsiUpperCase(name);
  for (const std::string& candidate : names)
    if (AnsiUpperCase(candidate) == wanted) return true;
  return false;
}

std::vector<THalvexNameAndID> NamedColumns(const std::vector<std::string>& names) {
  std::vector<THalvexNameAndID> columns;
  columns.reserve(names.size());
  // Each column is given by name only, with its ID left at -1.
  for (const std::string& name : names) columns.push_back({name, -1});
  return columns;
}

class TDefiningGuard {
 public:
  // The previous value is restored, not false, so nested guards work: when ReadDefinitionsBack
  // runs inside InternalInitFieldDefs, the inner guard leaves the flag true for the outer one.
  explicit TDefiningGuard(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
  ~TDefiningGuard() { flag_ = previous_; }
  TDefiningGuard(const TDefiningGuard&) = delete;
  TDefiningGuard& operator=(const TDefiningGuard&) = delete;

 private:
  bool& flag_;
  bool previous_;
};

}  // namespace

std::uint8_t THalvexTable::KnownCompression(std::uint8_t algorithm) noexcept {
  // Values 1 to 3 pass unchanged; any other value becomes 0, e.g. 2 gives 2, and 0 or 4 give 0.
  return algorithm >= 1 && algorithm <= 3 ? algorithm : 0;
}

std::string GenerateTableName(std::string_view prefix) { return std::string(prefix) + UniqueNameSuffix(); }

// The owner argument is not used here.
THalvexTable::THalvexTable(TComponent* /*owner*/) : indexDefs_(this) {
  tableName_ = GenerateTableName("Table");
  masterLink_ = std::make_unique<TMasterDataLink>(*this);
  // Both master callbacks capture this; the destructor frees the link explicitly after closing the
  // dataset.
  masterLink_->OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  masterLink_->OnMasterDisable = [this](TMasterDataLink&) { MasterDisabled(); };
  FieldDefs().OnChange = [this](TFieldDefs&) {
    // A change made by the user sets StoreDefs; changes made while definingInternally_ is set do
    // not.
    if (!definingInternally_) SetStoreDefs(true);
  };
  indexDefs_.OnChange = [this](TIndexDefs&) {
    if (!definingInternally_) SetStoreDefs(true);
  };
}

THalvexTable::~THalvexTable() {
  Destroying();
  // Close runs while masterLink_, whose callbacks point into this object, still exists; the link
  // is freed after that, before the remaining members.
  Close();
  masterLink_.reset();
}

// --- Properties ----------------------------------------------------------------------

void THalvexTable::SetTableName(std::string name) {
  // While loading or designing, the name is only stored: there is no inactive check and no
  // index-definition reset.
  if (InState(csLoading) || InState(csDesigning)) {
    tableName_ = std::move(name);
    return;
  }
  if (name == tableName_) return;
  CheckInactive();
  tableName_ = std::move(name);
  // A different table makes the current index definitions stale, so they are read again on next
  // use.
  indexDefs_.SetUpdated(false);
  DataEvent(dePropertyChange);
}

void THalvexTable::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void THalvexTable::SetIndexName(std::string name) { ChangeActiveIndex(std::move(name), false); }

void THalvexTable::SetIndexFieldNames(std::string names) { ChangeActiveIndex(std::move(names), true); }

void THalvexTable::ChangeActiveIndex(std::string value, bool fieldList) {
  if (Active()) CheckBrowseMode();
  // The call is skipped only when both the value and the mode match; the same text "A" switched
  // from name mode to field-list mode still runs.
  if (value == indexName_ && fieldList == fieldsIndex_) return;
  if (Active()) {
    // Resolved before anything changes: an unknown name or field list
    // leaves the table on its old index.
    THalvexLocalCursor& cursor = *Cursor();
    cursor.GetIndexDefs();
    // A field list is first resolved to an index name. An empty name means storage order and is
    // not looked up, so it never raises 10325.
    const std::string name = fieldList ? IndexNameForFields(cursor, value) : value;
    if (!name.empty() && cursor.GetIndexDefs().FindByName(name) == nullptr)
      RaiseHalvex(10325, THalvexMessage::CannotFindIndexNamed, {name});
    // The applied range keys belong to the old index: they go with it.
    cursor.ClearKeyBuffer(KeyBuffer(kKeyCurrentRangeStart));
    cursor.ClearKeyBuffer(KeyBuffer(kKeyCurrentRangeEnd));
    cursor.CancelRange();
    cursor.ResetRecordList();
    cursor.SetIndexName(name);
    RebuildIndexFields();
  }
  // Also stored while inactive; CreateCursor resolves it at the next open.
  indexName_ = std::move(value);
  fieldsIndex_ = fieldList;
  if (!Active()) return;
  if (MasterLinkActive()) {
    // With an active master link, the range keys are filled again from the master for the new
    // index before the range is applied.
    SetLinkRanges(masterLink_->Fields());
    SetCursorRange();
  }
  Resync({});
}

std::string THalvexTable::IndexNameForFields(const THalvexLocalCursor& cursor, const std::string& fields) const {
  if (fields.empty()) return {};
  // The table's own definitions: the component's may not be refreshed yet.
  // Direction and case options do not matter, only the columns in order.
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  const THalvexIndexDefs& indexes = cursor.IndexDefs;
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const THalvexIndexDef& index = *indexes.Items(i);
    // The column count must match first: "A;B" matches only a two-column index whose columns are A
    // then B, in that order.
    if (index.Columns.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < wanted.size() && same; ++c)
      same = platform::SameFieldName(index.Columns[c].FieldName, wanted[c]);
    if (same) return index.Name();
  }
  // None matches exactly: the platform's rule, which also takes an index
  // that leads with the fields, or reports that none does.
  return indexDefs_.FindIndexForFields(fields).Name();
}

TDataSource* THalvexTable::MasterSource() const { return masterLink_->DataSource(); }

void THalvexTable::SetMasterSource(TDataSource* source) {
  // A source whose dataset is this table would make the table its own master, so it raises
  // CircularDataLink.
  if (source != nullptr && source->DataSet() == this) DatabaseError(db_msg::CircularDataLink, this);
  masterLink_->SetDataSource(source);
}

const std::string& THalvexTable::MasterFields() const { return masterLink_->FieldNames(); }

void THalvexTable::SetMasterFields(const std::string& fields) { masterLink_->SetFieldNames(fields); }

bool THalvexTable::Exists() {
  // An open cursor proves the table exists without asking the database.
  if (IsCursorOpen()) return true;
  if (tableName_.empty()) return false;
  // A database the component already holds answers directly, with no open or release.
  if (THalvexDatabase* held = Database()) return held->TableExists(tableName_);
  THalvexDatabase* database = nullptr;
  try {
    database = &OpenDatabaseForDataset(SessionName(), DatabaseName());
  } catch (const Exception&) {
    return false;  // a database that cannot be opened holds no tables
  }
  // TRelease gives the database back on every exit, including when TableExists raises.
  struct TRelease {
    THalvexDatabase& database;
    ~TRelease() { ReleaseDatabaseForDataset(database); }
  } release{*database};
  return database->TableExists(tableName_);
}

// --- Definitions -------------------------------------------------------------------------

void THalvexTable::AddMissingFieldDefs() {
  for (std::int32_t i = 0; i < Fields().Count(); ++i) {
    const TField& field = Fields()[i];
    // Only data fields are considered, skipping calculated and lookup fields, and only those whose
    // name has no field definition yet.
    if (field.FieldKind() != fkData || FieldDefs().FindDef(field.FieldName()) != nullptr) continue;
    FieldDefs().Add(field.FieldName(), field.DataType(), ClientKindSize(field.DataType(), field.Size()), field.Required());
  }
}

void THalvexTable::PrepareDefinitionsForCreate() {
  TDefiningGuard guard(definingInternally_);
  AddMissingFieldDefs();
  // Without advanced definitions, they are built from FieldDefs and the method returns. Otherwise
  // the advanced definitions take precedence and FieldDefs is rebuilt from them.
  if (advFieldDefs_.Count() == 0) {
    for (std::int32_t i = 0; i < FieldDefs().Count(); ++i) {
      const TFieldDef& def = FieldDefs()[i];
      THalvexAdvFieldDef& adv = advFieldDefs_.Add();
      adv.Name = def.Name();
      adv.DataType = ClientKindToFieldType(def.DataType());
      adv.Size = def.Size();
      adv.Required = def.Required();
    }
    return;
  }
  FieldDefs().Clear();
  for (std::int32_t i = 0; i < advFieldDefs_.Count(); ++i) {
    const THalvexAdvFieldDef& adv = advFieldDefs_.Items(i);
    const TFieldType kind = FieldTypeToClientKind(adv.DataType);
    FieldDefs().Add(adv.Name, kind, ClientKindSize(kind, adv.Size), adv.Required);
  }
}

std::int32_t THalvexTable::TableFieldNo(std::int32_t fieldIndex) {
  // A dataset field maps to its table field; an index past the dataset's
  // fields goes on as it is, for the table to refuse.
  THalvexLocalCursor& cursor = *Cursor();
  // FieldNo is 1-based. For example, a field with FieldNo 3 maps to visible definition 2 and
  // returns that definition's AuxID; indexes out of either range pass through unchanged.
  if (fieldIndex < 0 || fieldIndex >= Fields().Count()) return fieldIndex;
  const std::int32_t visible = Fields()[fieldIndex].FieldNo() - 1;
  if (visible < 0 || visible >= cursor.VisibleFieldDefs.Count()) return fieldIndex;
  return cursor.VisibleFieldDefs.Items(visible)->AuxID;
}

void THalvexTable::BuildEngineFieldDefs() {
  engineFieldDefs_.Clear();
  for (std::int32_t i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    // Names longer than kMaxNameLength are cut to that length.
    engineFieldDefs_.AddField(def.Name().substr(0, THalvexMetaObjectDef::kMaxNameLength),
                              ClientKindToFieldType(def.DataType()), def.Size());
  }
}

void THalvexTable::BuildEngineIndexDefs() {
  engineIndexDefs_.Clear();
  for (std::int32_t i = 0; i < indexDefs_.Count(); ++i) {
    const TIndexDef& def = indexDefs_[i];
    // Definitions with an empty name raise 20048, and those with no fields raise 20049, before
    // anything reaches the engine.
    if (def.Name().empty()) RaiseHalvex(20048, THalvexMessage::InvalidIndexName, {def.Name()});
    if (def.Fields().empty()) RaiseHalvex(20049, THalvexMessage::CannotFindIndexField, {def.Fields()});
    engineIndexDefs_.Add(MakeEngineIndexDef(def.Name(), def.Fields(), def.CaseInsFields(), def.DescFields(),
                                            def.Options()));
  }
}

std::unique_ptr<THalvexIndexDef> THalvexTable::MakeEngineIndexDef(const std::string& name, const std::string& fields,
                                                                  const std::string& caseInsFields,
                                                                  const std::string& descFields,
                                                                  TIndexOptions options) {
  auto index = std::make_unique<THalvexIndexDef>();
  index->SetName(name.substr(0, THalvexMetaObjectDef::kMaxNameLength));
  index->Unique = options.Contains(ixUnique) ? 1 : 0;
  index->Primary = options.Contains(ixPrimary) ? 1 : 0;
  const std::vector<std::string> descending = SplitFieldNames(descFields);
  const std::vector<std::string> caseInsensitive = SplitFieldNames(caseInsFields);
  // The options apply to every column only when the matching list is empty. For example, fields
  // "A;B" with descFields "B" make A ascending and B descending, while ixDescending with no list
  // makes both descending.
  const bool allDescending = options.Contains(ixDescending) && descending.empty();
  const bool allCaseInsensitive = options.Contains(ixCaseInsensitive) && caseInsensitive.empty();
  for (const std::string& column : SplitFieldNames(fields)) {
    // A column must exist in FieldDefs or in the advanced definitions, otherwise it raises 20050.
    if (FieldDefs().FindDef(column) == nullptr && advFieldDefs_.Find(column) == nullptr)
      RaiseHalvex(20050, THalvexMessage::CannotFindIndexField, {column});
    THalvexIndexColumn& added = index->Columns.emplace_back();
    added.FieldName = column;
    added.Descending = allDescending || Contains(descending, column) ? 1 : 0;
    added.CaseInsensitive = allCaseInsensitive || Contains(caseInsensitive, column) ? 1 : 0;
  }
  return index;
}

// --- Indexes ---------------------------------------------------------------------------------

void THalvexTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                            const std::string& descFields, const std::string& caseInsFields) {
  RunIndexChange(11617, [&](THalvexLocalCursor& cursor) {
    if (name.empty()) RaiseHalvex(20046, THalvexMessage::InvalidIndexName, {name});
    if (fields.empty()) RaiseHalvex(20047, THalvexMessage::CannotFindIndexField, {fields});
    cursor.AddIndex(*MakeEngineIndexDef(name, fields, caseInsFields, descFields, options));
  });
}

bool THalvexTable::SortedRecordIDs(const std::string& fields, const std::string& descFields,
                                   const std::string& caseInsFields, THalvexMemoryBlock& ids, std::int64_t& count) {
  THalvexLocalCursor* cursor = Cursor();
  if (cursor == nullptr || cursor->TableData() == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  // The definition is temporary, so its name has no effect. Its key is built against the cursor's
  // field definitions and is used only for this sort.
  const std::unique_ptr<THalvexIndexDef> def = MakeEngineIndexDef("SORT", fields, caseInsFields, descFields, {});
  THalvexBTreeKeyRef key;
  key.Build(&cursor->FieldDefs, *def);
  return SortRecordIDs(*cursor->TableData(), *cursor, key, ids, count);
}

std::unique_ptr<THalvexSortedLoad> THalvexTable::BeginSortedLoad(const std::string& fields,
                                                                 const std::string& descFields,
                                                                 const std::string& caseInsFields) {
  THalvexLocalCursor* cursor = Cursor();
  if (cursor == nullptr || cursor->TableData() == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  const std::unique_ptr<THalvexIndexDef> def = MakeEngineIndexDef("SORT", fields, caseInsFields, descFields, {});
  // The record size comes from the table data's own field definitions.
  return std::make_unique<THalvexSortedLoad>(&cursor->FieldDefs, *def, cursor->TableData()->FieldDefs().RecordSize());
}

void THalvexTable::AddIndexFromSortedLoad(const THalvexSortedLoad& load, const std::string& name,
                                          const std::string& fields, const std::string& descFields,
                                          const std::string& caseInsFields) {
  THalvexLocalCursor* cursor = Cursor();
  if (cursor == nullptr || cursor->TableData() == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  THalvexTableData& data = *cursor->TableData();
  // TClear detaches the load on every exit, including when AddIndex raises, so the table data
  // keeps no pointer to load afterwards.
  struct TClear {
    THalvexTableData& data;
    ~TClear() { data.SetSortedLoad(nullptr); }
  } clear{data};
  data.SetSortedLoad(&load);
  // Options are passed empty, so an index built this way is neither unique nor primary.
  AddIndex(name, fields, {}, descFields, caseInsFields);
}

void THalvexTable::DeleteIndex(const std::string& name) {
  RunIndexChange(11618, [&](THalvexLocalCursor& cursor) { cursor.DeleteIndex(name); });
}

void THalvexTable::RunIndexChange(std::int32_t exclusiveCode,
                                  const std::function<void(THalvexLocalCursor&)>& change) {
  // The database-use flag stays set only for the duration; TClear clears it on every exit.
  SetDatabaseFlag(kDbUseIndexes, true);
  struct TClear {
    THalvexTable& table;
    ~TClear() { table.SetDatabaseFlag(kDbUseIndexes, false); }
  } clear{*this};
  // The component's own definitions are read again from the table next time.
  indexDefs_.SetUpdated(false);
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
    THalvexLocalCursor& cursor = *Cursor();
    // An open table on disk must be exclusive. In-memory and temporary tables are exempt.
    if (!cursor.InMemory && !cursor.Temporary && !cursor.Exclusive)
      RaiseHalvex(exclusiveCode, THalvexMessage::NotExclusive, {tableName_});
    change(cursor);
    return;
  }
  const bool wasExclusive = exclusive_;
  // A closed table is opened exclusively just for the change. TRestore puts the old setting back
  // even when the change raises, and the cursor is freed on return.
  exclusive_ = true;
  struct TRestore {
    THalvexTable& table;
    bool value;
    ~TRestore() { table.exclusive_ = value; }
  } restore{*this, wasExclusive};
  const std::unique_ptr<THalvexLocalCursor> cursor = CreateCursor();
  change(*cursor);
}

void THalvexTable::BuildFromAdvancedDefs() {
  engineFieldDefs_.Clear();
  constraintDefs_.Clear();
  const THalvexNameAndID table{tableName_, -1};
  for (std::int32_t i = 0; i < advFieldDefs_.Count(); ++i) {
    const THalvexAdvFieldDef& adv = advFieldDefs_.Items(i);
    THalvexFieldDef& field =
        *engineFieldDefs_.AddField(adv.Name.substr(0, THalvexMetaObjectDef::kMaxNameLength), adv.DataType, adv.Size);
    field.Increment = adv.AutoincIncrement;
    field.InitialValue = adv.AutoincInitialValue;
    field.MinValue = adv.AutoincMinValue;
    field.MaxValue = adv.AutoincMaxValue;
    // A cycled sequence is stored as 255, and a non-cycled one as 0.
    field.Cycled = adv.AutoincCycled ? 255 : 0;
    field.DefaultValue = adv.DefaultValue;
    field.BlobCompressionAlgorithm = KnownCompression(adv.BlobCompressionAlgorithm);
    field.BlobCompressionMode = adv.BlobCompressionMode;
    field.BlobBlockSize = adv.BlobBlockSize;
    // Temporary tables get no not-null, check or index-key constraints, but the foreign keys below
    // are still added for them.
    if (Temporary()) continue;
    if (adv.Required) {
      auto notNull = std::make_unique<THalvexConstraintDefNotNull>();
      notNull->Table = table;
      notNull->Field = {field.Name(), -1};
      constraintDefs_.Add(std::move(notNull));
    }
    if (!adv.MinValue.IsNull() || !adv.MaxValue.IsNull()) {
      auto check = std::make_unique<THalvexConstraintDefCheck>();
      check->Table = table;
      check->Field = {field.Name(), -1};
      check->MinValue = adv.MinValue;
      check->MaxValue = adv.MaxValue;
      constraintDefs_.Add(std::move(check));
    }
  }
  if (!Temporary()) {
    for (std::int32_t i = 0; i < engineIndexDefs_.Count(); ++i) {
      // Named after its index, as the engine names the key of an index it adds.
      std::unique_ptr<THalvexConstraintDefUnique> key = IndexKeyConstraint(*engineIndexDefs_.Items(i), tableName_);
      // A null result means the index yields no key constraint, and it is skipped.
      if (!key) continue;
      // The index is referred to with ID -1, like the other references built here.
      key->Index.ID = -1;
      constraintDefs_.Add(std::move(key));
    }
  }
  for (std::int32_t i = 0; i < foreignKeyDefs_.Count(); ++i) constraintDefs_.Add(EngineForeignKey(foreignKeyDefs_.Items(i)));
}

std::unique_ptr<THalvexConstraintDefForeignKey> THalvexTable::EngineForeignKey(const THalvexForeignKeyDef& def) {
  const std::vector<std::string> columns = SplitFieldNames(def.Fields);
  // An empty Fields list raises 11418, naming the key and its referenced table.
  if (columns.empty()) RaiseHalvex(11418, THalvexMessage::ForeignKeyWithoutColumns, {def.Name, def.ReferencedTableName});
  auto key = std::make_unique<THalvexConstraintDefForeignKey>();
  key->SetName(def.Name);
  key->OtherTable = {def.ReferencedTableName, -1};
  key->Columns = NamedColumns(columns);
  key->MatchType = def.MatchType;
  key->DeleteAction = def.DeleteAction;
  key->UpdateAction = def.UpdateAction;
  return key;
}

void THalvexTable::ReadDefinitionsBack(THalvexLocalCursor& cursor) {
  TDefiningGuard guard(definingInternally_);
  const THalvexFieldDefs& fields = cursor.FieldDefs;
  advFieldDefs_.Clear();
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& field = *fields.Items(i);
    THalvexAdvFieldDef& adv = advFieldDefs_.Add();
    adv.Name = field.Name();
    adv.DataType = field.FieldType();
    adv.Size = field.Size();
    adv.AutoincIncrement = field.Increment;
    adv.AutoincInitialValue = field.InitialValue;
    adv.AutoincMinValue = field.MinValue;
    adv.AutoincMaxValue = field.MaxValue;
    adv.AutoincCycled = field.Cycled != 0;
    adv.BlobCompressionAlgorithm = KnownCompression(field.BlobCompressionAlgorithm);
    adv.BlobCompressionMode = field.BlobCompressionMode;
    adv.BlobBlockSize = field.BlobBlockSize;
    adv.DefaultValue = field.DefaultValue;
  }
  foreignKeyDefs_.Clear();
  // The constraint list is copied as it is; the loop below then spreads each constraint into the
  // advanced and platform definitions.
  constraintDefs_.Assign(cursor.ConstraintDefs);
  for (std::int32_t i = 0; i < cursor.ConstraintDefs.Count(); ++i) {
    const THalvexConstraintDef& constraint = *cursor.ConstraintDefs.Items(i);
    switch (constraint.ConstraintType()) {
      case kConstraintNotNull: {
        const auto& notNull = static_cast<const THalvexConstraintDefNotNull&>(constraint);
        // Constraints refer to fields by object ID. An unknown ID raises 30032 here and 30031 for
        // a check constraint.
        const auto* field = static_cast<const THalvexFieldDef*>(fields.FindByObjectID(notNull.Field.ID));
        if (field == nullptr) RaiseHalvex(30032, THalvexMessage::FieldNumberNotFound, {notNull.Field.ID});
        // The advanced definitions were filled from the same cursor fields above, so the name is
        // present.
        advFieldDefs_.Find(field->Name())->Required = true;
        if (TFieldDef* def = FieldDefs().FindDef(field->Name())) def->SetRequired(true);
        break;
      }
      case kConstraintCheck: {
        const auto& check = static_cast<const THalvexConstraintDefCheck&>(constraint);
        const auto* field = static_cast<const THalvexFieldDef*>(fields.FindByObjectID(check.Field.ID));
        if (field == nullptr) RaiseHalvex(30031, THalvexMessage::FieldNumberNotFound, {check.Field.ID});
        THalvexAdvFieldDef& adv = *advFieldDefs_.Find(field->Name());
        adv.MinValue = check.MinValue;
        adv.MaxValue = check.MaxValue;
        break;
      }
      case kConstraintForeignKey: {
        const auto& key = static_cast<const THalvexConstraintDefForeignKey&>(constraint);
        THalvexForeignKeyDef& def = foreignKeyDefs_.Add();
        def.Name = key.Name();
        def.ReferencedTableName = key.OtherTable.Name;
        std::vector<std::string> columns;
        for (const THalvexNameAndID& column : key.Columns) columns.push_back(column.Name);
        def.Fields = JoinNames(columns);
        def.MatchType = key.MatchType;
        def.DeleteAction = key.DeleteAction;
        def.UpdateAction = key.UpdateAction;
        break;
      }
      // Primary and unique keys show up through the index definitions read below; these types, and
      // foreign-key actions, add nothing here, while any other type raises 30039.
      case kConstraintPrimary:
      case kConstraintUnique:
      case kConstraintForeignKeyAction:
        break;
      default:
        RaiseHalvex(30039, THalvexMessage::NotImplemented);
    }
  }
  indexDefs_.Clear();
  const THalvexIndexDefs& indexes = cursor.IndexDefs;
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const THalvexIndexDef& index = *indexes.Items(i);
    std::vector<std::string> columns;
    std::vector<std::string> descending;
    std::vector<std::string> caseInsensitive;
    for (const THalvexIndexColumn& column : index.Columns) {
      columns.push_back(column.FieldName);
      if (column.Descending) descending.push_back(column.FieldName);
      if (column.CaseInsensitive) caseInsensitive.push_back(column.FieldName);
    }
    TIndexOptions options;
    if (index.Unique) options.Include(ixUnique);
    if (index.Primary) options.Include(ixPrimary);
    // Only unique and primary become options; direction and case travel as the per-column lists
    // set next.
    TIndexDef& def = indexDefs_.Add(index.Name(), JoinNames(columns), options);
    def.SetDescFields(JoinNames(descending));
    def.SetCaseInsFields(JoinNames(caseInsensitive));
  }
  indexDefs_.SetUpdated(true);
  // Copies for RestructureTable are taken at every read-back, replacing any changes made to the
  // earlier copies.
  restructureAdvFieldDefs_.Assign(advFieldDefs_);
  restructureIndexDefs_.Assign(indexDefs_);
  restructureForeignKeyDefs_.Assign(foreignKeyDefs_);
}

void THalvexTable::InternalInitFieldDefs() {
  TDefiningGuard guard(definingInternally_);
  // The base class fills the field definitions first; then the component's definitions are rebuilt
  // from the open cursor.
  THalvexDataSet::InternalInitFieldDefs();
  ReadDefinitionsBack(*Cursor());
}

void THalvexTable::UpdateIndexDefs() {
  // An open table reads back from its cursor. A closed one initialises its field definitions with
  // the database-use flag set for the duration.
  if (IsCursorOpen()) {
    ReadDefinitionsBack(*Cursor());
    return;
  }
  SetDatabaseFlag(kDbUseIndexes, true);
  struct TClear {
    THalvexTable& table;
    ~TClear() { table.SetDatabaseFlag(kDbUseIndexes, false); }
  } clear{*this};
  InitFieldDefs();
}

// --- Opening -------------------------------------------------------------------------------

std::unique_ptr<THalvexLocalCursor> THalvexTable::CreateCursor() {
  // A temporary table may have an empty name; any other table needs one.
  if (tableName_.empty() && !Temporary()) RaiseDatabaseError(THalvexMessage::MissingTableName);
  if (Database() == nullptr) RaiseHalvex(10916, THalvexMessage::CannotCreateCursor);
  auto cursor = std::make_unique<THalvexLocalCursor>();
  PrepareCursor(*cursor);
  cursor->DesignMode = EngineDesignMode();
  cursor->TableName = tableName_;
  cursor->Exclusive = exclusive_;
  cursor->MemoryTableAllocBy = memoryTableAllocBy_;
  {
    // The guard covers only the added field definitions, so they do not count as a user change.
    TDefiningGuard guard(definingInternally_);
    AddMissingFieldDefs();
  }
  BuildEngineFieldDefs();
  BuildEngineIndexDefs();
  cursor->OpenTable(&engineFieldDefs_, &engineIndexDefs_, &constraintDefs_);
  cursor->RefreshIndexAndConstraintDefs();
  // In field-list mode the stored list is resolved against the new cursor's own index definitions.
  cursor->SetIndexName(fieldsIndex_ ? IndexNameForFields(*cursor, indexName_) : indexName_);
  return cursor;
}

}  // namespace halvex
