// Copying records between datasets and rebuilding a table with a new
// structure (table_operations.h).

#include "engine/client/table_operations.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <new>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/names.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/record_id.h"
#include "engine/storage/table_data.h"
#include "platform/db/binary_field.h"
#include "platform/db/blob_field.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"

namespace halvex {

using namespace platform;

THalvexCopyStatistics& CopyStatistics() noexcept {
  static THalvexCopyStatistics statistics;
  return statistics;
}

bool InsertsUnobserved(const THalvexTable& table) {
  const THalvexLocalCursor* cursor = table.Cursor();
  if (cursor == nullptr || cursor->Temporary) return false;
  if (table.State() != dsBrowse || table.ReadOnly() || table.MasterSource() != nullptr) return false;
  const TDataSet& d = table;
  if (d.BeforeInsert || d.AfterInsert || d.BeforePost || d.AfterPost || d.BeforeCancel || d.AfterCancel ||
      d.BeforeScroll || d.AfterScroll || d.OnNewRecord || d.OnPostError || d.OnCalcFields)
    return false;
  if (const THalvexDatabase* db = table.Database(); db != nullptr && (db->BeforeInsertRecord || db->AfterInsertRecord))
    return false;
  for (std::int32_t i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields()[i];
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData) return false;
  }
  // A BLOB default written into the buffer would belong to it alone
  // until a post: a refused record would have to give it back.
  for (std::int32_t i = 0; i < cursor->FieldDefs.Count(); ++i)
    if (IsBlobBaseType(cursor->FieldDefs.Items(i)->BaseType())) return false;
  return table.FieldWritesUnobserved();
}

void PostInsertedRecord(THalvexLocalCursor& cursor) {
  try {
    cursor.PostRecord(true);
  } catch (const Exception& e) {
    throw EDatabaseError(std::string(LoadMessage(THalvexMessage::ErrorInsertingRecord)) + e.Message());
  }
  if (cursor.LastResult != kResultOK) throw EDatabaseError(cursor.LastErrorText);
}

void StartInsertedRecord(THalvexLocalCursor& cursor, std::uint8_t* buffer) {
  cursor.RecordBuffer = buffer;
  cursor.InsertRecord(true);
  cursor.InitRecordBuffer(buffer, true);
  buffer[cursor.RecordIDOffset + kRecordIDSize] = kBookmarkInserted;
  StoreRecordID(buffer + cursor.RecordIDOffset, TRecordID{-1, -1});
}

bool IsOutOfMemoryError(const std::exception& error) noexcept {
  if (const auto* engine = dynamic_cast<const EHalvexException*>(&error)) {
    const std::int32_t code = engine->NativeError();
    return code == 30004 || code == 30014 || code == 30015;
  }
  if (dynamic_cast<const EOutOfMemory*>(&error) != nullptr || dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
    return true;
  // The dataset layer wraps the engine's error of a failed post in its own
  // words ("Error inserting record: ..."), keeping the code at the end.
  if (const auto* wrapped = dynamic_cast<const Exception*>(&error)) {
    const std::string& message = wrapped->Message();
    for (const char* suffix : {" - Native error: 30004", " - Native error: 30014", " - Native error: 30015"})
      if (message.ends_with(suffix)) return true;
  }
  return false;
}

namespace {

std::string Text(THalvexMessage message, std::initializer_list<TVarRec> args) {
  return Format(LoadMessage(message), args);
}

// The message of a failed step; "Unknown error" for what is no exception of ours.
std::string ErrorText(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const Exception*>(&error)) return ours->Message();
  return std::string(LoadMessage(THalvexMessage::UnknownError));
}

struct TFieldPair {
  TField* source = nullptr;
  TField* destination = nullptr;
  std::int32_t destinationIndex = -1;
  const THalvexAdvFieldDef* advanced = nullptr;  // with tracking; not owned
  bool sameNative = false;  // same type and size: the native bytes go across
  bool raw = false;         // copied with the record's other raw pairs (TCopyRun::raw_)
};

// Into an empty table the records go in without their index keys, and
// each index is built from them at the end in one sorted pass instead of
// one descent per record; the table data takes the load only when nothing
// could tell the difference (THalvexTableData::BeginBulkLoad) and finishes
// it early when anything else reaches for the indexes. Everything else of
// a post (events, defaults, checks, the record store) stays per record.
class TBulkLoad {
 public:
  explicit TBulkLoad(THalvexTable& destination) {
    THalvexLocalCursor* cursor = destination.Cursor();
    THalvexTableData* table = cursor != nullptr ? cursor->TableData() : nullptr;
    if (table != nullptr && table->BeginBulkLoad(*cursor)) table_ = table;
  }
  ~TBulkLoad() {
    if (table_ == nullptr) return;
    // The copy failed: the records posted so far keep their place and get
    // their keys, as posted one by one they would have. When the build
    // fails too, the table is empty again and the copy's own failure is
    // what the caller sees.
    try {
      table_->FinishBulkLoad();
    } catch (const std::exception&) {
    }
  }
  TBulkLoad(const TBulkLoad&) = delete;
  TBulkLoad& operator=(const TBulkLoad&) = delete;

  void Finish() {
    THalvexTableData* table = table_;
    table_ = nullptr;
    if (table != nullptr) table->FinishBulkLoad();
  }

 private:
  THalvexTableData* table_ = nullptr;  // not owned; set while the load is ours to finish
};

// A record buffer of the destination's cursor for the direct copy; the
// cursor is pointed back at the dataset's buffer when the copy ends.
class TCursorRecord {
 public:
  explicit TCursorRecord(THalvexLocalCursor& cursor)
      : cursor_(cursor), saved_(cursor.RecordBuffer), buffer_(cursor.AllocRecordBuffer()) {}
  ~TCursorRecord() {
    cursor_.RecordBuffer = saved_;
    cursor_.FreeRecordBuffer(buffer_);
  }
  TCursorRecord(const TCursorRecord&) = delete;
  TCursorRecord& operator=(const TCursorRecord&) = delete;
  std::uint8_t* Get() const noexcept { return buffer_; }

 private:
  THalvexLocalCursor& cursor_;
  std::uint8_t* saved_;
  std::uint8_t* buffer_;
};

bool Tracks(THalvexTableOperation operation) {
  return operation == tbopImport || operation == tbopRestructure || operation == tbopRepair;
}

class TCopyRun {
 public:
  TCopyRun(TDataSet& source, THalvexTable& destination, std::string& log, THalvexTableOperation operation)
      : source_(source), destination_(destination), log_(log), operation_(operation) {}

  void Run() {
    log_.clear();
    source_.CheckBrowseMode();
    recordCount_ = source_.RecordCount();
    if (Report(0)) {
      log_ = LoadMessage(THalvexMessage::OperationAborted);
      return;
    }
    TBookmark bookmark = source_.GetBookmark();
    tracking_ = Tracks(operation_);
    bool atFirst = true;
    try {
      source_.First();
    } catch (const std::exception& e) {
      if (IsOutOfMemoryError(e)) throw;
      log_ += LoadMessage(THalvexMessage::CopyCannotRetrieveFirst);
      atFirst = false;
    }
    if (atFirst) {
      PairFields();
      {
        TBulkLoad bulk(destination_);
        if (DirectCopyAllowed())
          CopyAllDirect();
        else
          CopyAll();
        bulk.Finish();
      }
      if (tracking_ && counter_ > 1) SetAutoIncValues();
    }
    // Going back is a courtesy to the caller: a source that cannot return
    // keeps the position the copy left it at.
    try {
      source_.GotoBookmark(bookmark);
    } catch (const Exception&) {
    }
    source_.FreeBookmark(bookmark);
    Report(100);
  }

 private:
  // True when the handler asked to abort.
  // After a record: counts it, moves the source on and reports progress
  // at each new whole percent; false when the copy must stop (the source
  // cannot move on, or the handler aborted), with the log saying why.
  bool NextAndReport(std::int32_t& lastReported) {
    ++counter_;
    try {
      source_.Next();
    } catch (const std::exception& e) {
      if (IsOutOfMemoryError(e)) throw;
      log_ += "\r\n" + Text(THalvexMessage::CopyCannotRetrieveRecord, {counter_, counter_ - 1});
      return false;
    }
    if (recordCount_ <= 0) return true;
    const double progress = static_cast<double>(counter_ - 1) * 100.0 / static_cast<double>(recordCount_);
    const auto whole = static_cast<std::int32_t>(std::floor(progress));
    if (whole <= lastReported) return true;
    lastReported = whole;
    if (!Report(progress)) return true;
    log_ += "\r\n";
    log_ += LoadMessage(THalvexMessage::OperationAborted);
    return false;
  }

  bool Report(double progress) {
    bool abort = false;
    if (destination_.OnProgress) destination_.OnProgress(&destination_, progress, operation_, abort);
    return abort;
  }

  void PairFields() {
    for (std::int32_t i = 0; i < source_.FieldCount(); ++i) {
      TField& field = source_.Fields()[i];
      const std::int32_t defIndex = destination_.FieldDefs().IndexOf(field.FieldName());
      TField* target = destination_.FindField(field.FieldName());
      if (defIndex < 0 || target == nullptr) continue;
      TFieldPair& pair = pairs_.emplace_back();
      pair.source = &field;
      pair.destination = target;
      pair.destinationIndex = target->Index();
      if (tracking_) {
        pair.advanced = destination_.AdvFieldDefs().Find(target->FieldName());
        if (pair.advanced != nullptr && !IsAutoIncFieldType(pair.advanced->DataType)) pair.advanced = nullptr;
      }
      pair.sameNative = field.DataType() == target->DataType() && field.DataSize() == target->DataSize() &&
                        field.DataSize() > 0 && field.FieldKind() == fkData && dynamic_cast<TBlobField*>(&field) == nullptr;
      if (pair.sameNative && scratch_.size() < static_cast<std::size_t>(field.DataSize()))
        scratch_.resize(static_cast<std::size_t>(field.DataSize()));
    }
    PairRaw();
    if (tracking_) {
      largest_.assign(static_cast<std::size_t>(destination_.FieldCount()), 0);
      smallest_.assign(static_cast<std::size_t>(destination_.FieldCount()), 0);
      seen_.assign(static_cast<std::size_t>(destination_.FieldCount()), false);
    }
  }

  // Pairs whose stored bytes are their value on both sides go across
  // straight from record to record, all at once, when nothing could tell
  // that from writing them one by one through their fields: no handler on
  // any destination field (one could read the record half filled), no data
  // source and no calculated field on the destination (they would be told
  // of one change instead of one per field).
  void PairRaw() {
    rawSource_ = dynamic_cast<THalvexDataSet*>(&source_);
    if (rawSource_ == nullptr || !destination_.FieldWritesUnobserved()) return;
    // Two source columns of one name write one field, the later winning:
    // copying some of them ahead of the others would change which wins.
    std::vector<bool> written(static_cast<std::size_t>(destination_.FieldCount()), false);
    for (const TFieldPair& pair : pairs_) {
      const auto i = static_cast<std::size_t>(pair.destinationIndex);
      if (i >= written.size() || written[i]) return;
      written[i] = true;
    }
    for (TFieldPair& pair : pairs_) {
      THalvexDataSet::TFieldCopy copy;
      if (!pair.sameNative || pair.destination->ReadOnly() || !rawSource_->PlainFieldPlace(*pair.source, copy.from) ||
          !destination_.PlainFieldPlace(*pair.destination, copy.to) || copy.from.baseType != copy.to.baseType ||
          copy.from.size != copy.to.size)
        continue;
      pair.raw = true;
      raw_.push_back(copy);
      if (rawNotified_ == nullptr) rawNotified_ = pair.destination;
    }
  }

  void CopyValue(const TFieldPair& pair) {
    TField& from = *pair.source;
    TField& to = *pair.destination;
    if (pair.raw) {
      // Copied already; a null source left the field null and tracks nothing.
      if (pair.advanced != nullptr && !to.IsNull()) Track(pair);
      return;
    }
    if (from.IsNull()) {
      to.Clear();
      return;
    }
    if (pair.sameNative) {
      // Same type and size: the native value goes across as it is, without
      // passing through a variant.
      from.GetData(scratch_.data());
      to.SetData(scratch_.data());
    } else if (from.DataType() == ftLargeint) {
      to.SetAsLargeInt(from.AsLargeInt());
    } else if (auto* bytes = dynamic_cast<TBinaryField*>(&from); bytes != nullptr && dynamic_cast<TBinaryField*>(&to)) {
      bytes->GetBytes(bytesScratch_);
      static_cast<TBinaryField&>(to).SetBytes(bytesScratch_);
    } else {
      to.SetAsVariant(from.AsVariant());
    }
    Track(pair);
  }

  void Track(const TFieldPair& pair) {
    if (pair.advanced == nullptr) return;
    TField& to = *pair.destination;
    const std::int64_t value = to.DataType() == ftLargeint ? to.AsLargeInt() : to.AsInteger();
    const auto i = static_cast<std::size_t>(pair.destinationIndex);
    if (!seen_[i]) {
      largest_[i] = smallest_[i] = value;
      seen_[i] = true;
    } else if (pair.advanced->AutoincIncrement < 0) {
      smallest_[i] = std::min(smallest_[i], value);
    } else {
      largest_[i] = std::max(largest_[i], value);
    }
  }

  void CopyAll() {
    std::int32_t lastReported = 0;
    while (!source_.EOF_()) {
      destination_.Insert();
      if (!raw_.empty()) {
        try {
          destination_.WriteFieldsFrom(rawSource_->CurrentStateBuffer(), raw_, *rawNotified_);
        } catch (...) {
          // Only a broken state gets here: it is no fault of the record.
          destination_.Cancel();
          throw;
        }
      }
      for (const TFieldPair& pair : pairs_) {
        try {
          CopyValue(pair);
        } catch (const std::exception& e) {
          if (IsOutOfMemoryError(e)) {
            destination_.Cancel();
            throw;
          }
          log_ += Text(THalvexMessage::CopyFieldCopiedAsNull,
                       {counter_, pair.destination->FieldName(), ErrorText(e)});
        }
      }
      try {
        destination_.Post();
      } catch (const std::exception& e) {
        destination_.Cancel();
        if (IsOutOfMemoryError(e)) throw;
        log_ += Text(THalvexMessage::CopyRecordNotImported, {counter_, ErrorText(e)});
      }
      if (!NextAndReport(lastReported)) break;
    }
  }

  // Whether records may go into the destination's cursor straight, without
  // the dataset's insert and post around each: only when nothing could see
  // a single insert or post (no dataset, field or database record handler,
  // no data source, no master link, no calculated or required field) and
  // every pair is a plain byte copy that tracks nothing. Defaults, checks,
  // constraints and the record store run per record as in a post; progress,
  // abort and the log follow the same loop.
  bool DirectCopyAllowed() const {
    if (rawSource_ == nullptr || raw_.empty() || raw_.size() != pairs_.size()) return false;
    for (const TFieldPair& pair : pairs_)
      if (!pair.raw || pair.advanced != nullptr) return false;
    return InsertsUnobserved(destination_);
  }

  // The same loop as CopyAll, each record built in a buffer of the
  // destination's cursor and posted through the cursor.
  void CopyAllDirect() {
    ++CopyStatistics().DirectCopies;
    THalvexLocalCursor& cursor = *destination_.Cursor();
    bool posted = false;
    {
      TCursorRecord record(cursor);
      std::uint8_t* buffer = record.Get();
      std::int32_t lastReported = 0;
      while (!source_.EOF_()) {
        StartInsertedRecord(cursor, buffer);
        const std::uint8_t* from = rawSource_->CurrentStateBuffer();
        if (from == nullptr) RaiseHalvex(10051, THalvexMessage::NilPointer);
        for (const THalvexDataSet::TFieldCopy& copy : raw_) {
          if (FieldIsNull(from, copy.from.fieldNo)) {
            SetFieldNull(buffer, copy.to.fieldNo, true);
            continue;
          }
          std::memcpy(buffer + copy.to.offset, from + copy.from.offset, static_cast<std::size_t>(copy.to.size));
          SetFieldNull(buffer, copy.to.fieldNo, false);
        }
        if (PostDirect(cursor)) posted = true;
        if (!NextAndReport(lastReported)) break;
      }
    }
    // The dataset stands on the last record posted, as after its own post.
    if (posted) {
      destination_.CursorPosChanged();
      destination_.Resync({});
    }
  }

  // Posts the cursor's record; a refused record is logged in the words the
  // dataset's post would have raised. True when the record went in.
  bool PostDirect(THalvexLocalCursor& cursor) {
    try {
      PostInsertedRecord(cursor);
      return true;
    } catch (const std::exception& e) {
      cursor.CancelRecord();
      if (IsOutOfMemoryError(e)) throw;
      log_ += Text(THalvexMessage::CopyRecordNotImported, {counter_, ErrorText(e)});
      return false;
    }
  }

  void SetAutoIncValues() {
    for (const TFieldPair& pair : pairs_) {
      const auto i = static_cast<std::size_t>(pair.destinationIndex);
      if (pair.advanced == nullptr || !seen_[i]) continue;
      destination_.SetLastAutoInc(pair.destinationIndex,
                                  pair.advanced->AutoincIncrement < 0 ? smallest_[i] : largest_[i]);
    }
  }

  TDataSet& source_;
  THalvexTable& destination_;
  std::string& log_;
  THalvexTableOperation operation_;
  std::int64_t counter_ = 1;
  std::int32_t recordCount_ = 0;
  bool tracking_ = false;
  std::vector<bool> seen_;  // by destination field: a value was tracked
  std::vector<TFieldPair> pairs_;
  std::vector<std::int64_t> largest_;
  std::vector<std::int64_t> smallest_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> bytesScratch_;
  THalvexDataSet* rawSource_ = nullptr;  // the source, when it is one of ours
  std::vector<THalvexDataSet::TFieldCopy> raw_;
  TField* rawNotified_ = nullptr;  // the field the raw copy reports as changed
};

}  // namespace

void CopyRecords(TDataSet& source, THalvexTable& destination, std::string& log, THalvexTableOperation operation) {
  TCopyRun(source, destination, log, operation).Run();
}

}  // namespace halvex
