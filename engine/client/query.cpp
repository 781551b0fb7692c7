#include "engine/client/query.h"

#include <limits>
#include <utility>

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_insert_slot.h"
#include "engine/sql/sql_processor.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"

namespace halvex {

using namespace platform;

namespace {

constexpr std::string_view kProcessorSwitchedOff = "Error - SQL processor is switched off by compiler directives";
constexpr std::string_view kExecuteBlocked = "Execute SQL script is blocked by database event";

bool IsLexicalError(const EHalvexException& e) {
  return e.NativeError() >= 30059 && e.NativeError() <= 30062;
}

// The parameter names of the text, in order of first appearance, read by
// the engine's own lexer so that they are exactly those it will look up.
// Text that does not tokenise gives the parameters of the statements
// before the fault: the
// same error is raised when the text is executed, so it is not lost, and the
// text can still be set and corrected.
void ParseParameterNames(const std::string& text, TParams& params) {
  THalvexLexer lexer(text);
  try {
    while (lexer.NextStatement())
      for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) {
        const TToken& token = lexer.Tokens(i);
        if (token.Kind == tktParameter && params.FindParam(token.Text) == nullptr)
          params.CreateParam(ftUnknown, token.Text, ptInput);
      }
  } catch (const EHalvexException& e) {
    if (!IsLexicalError(e)) throw;
  }
}

// The text with "?" rewritten; text that does not tokenise stays as it is
// (executing it raises the lexer's error).
std::string Rewritten(const std::string& text) {
  std::string rewritten;
  try {
    RewritePositionalParameters(text, rewritten);
  } catch (const EHalvexException& e) {
    if (!IsLexicalError(e)) throw;
    return text;
  }
  return rewritten;
}

}  // namespace

// --- master link ---------------------------------------------------------------------

TDataSet* THalvexQueryDataLink::DetailDataSet() const { return &query_; }

void THalvexQueryDataLink::ActiveChanged() {
  if (Active()) Reopen();
}

void THalvexQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr) Reopen();
}

void THalvexQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

void THalvexQueryDataLink::Reopen() {
  if (!query_.Active()) return;
  if (DataSource() != nullptr && DataSource()->State() == dsSetKey) return;
  query_.MasterChanged();
}

// --- query -------------------------------------------------------------------------------

THalvexQuery::THalvexQuery(TComponent* /*owner*/) : dataLink_(std::make_unique<THalvexQueryDataLink>(*this)) {}

THalvexQuery::~THalvexQuery() {
  Destroying();
  Close();
  Unprepare();
  // The kept target closes while the query, its events' Sender, is whole.
  insertSlot_.reset();
  dataLink_.reset();
}

void THalvexQuery::SetKeepsInsertTarget(bool value) {
  if (value) {
    if (!insertSlot_) insertSlot_ = std::make_unique<THalvexInsertTargetSlot>();
    return;
  }
  if (!insertSlot_) return;
  std::unique_ptr<THalvexInsertTargetSlot> slot = std::move(insertSlot_);
  slot->Release();
}

void THalvexQuery::SetSQL(const std::string& text) {
  sql_.AssignLines(text);
  SQLChanged();
}

void THalvexQuery::SetSQL(const TStringList& lines) {
  sql_.Clear();
  for (const std::string& line : lines) sql_.Add(line);
  SQLChanged();
}

void THalvexQuery::SQLChanged() {
  sql_.TextTo(text_);
  if (InState(csLoading)) {
    if (text_.find('?') != std::string::npos) text_ = Rewritten(text_);
    return;
  }
  Close();
  Unprepare();
  data_.clear();
  if (!rewriting_ && text_.find('?') != std::string::npos) {
    const std::string rewritten = Rewritten(text_);
    if (rewritten != text_) {
      rewriting_ = true;
      struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
      } done{rewriting_};
      sql_.AssignLines(rewritten);
      sql_.TextTo(text_);
    }
  }
  if (paramCheck_ || InState(csDesigning)) {
    TParams fresh;
    // Only a ':' starts a parameter: a text without one (a script's INSERT
    // of plain values) needs no scan.
    if (text_.find(':') != std::string::npos) ParseParameterNames(text_, fresh);
    fresh.AssignValues(params_);
    params_.Assign(fresh);
  }
  DataEvent(dePropertyChange);
}

void THalvexQuery::SetParams(const TParams& params) { params_.AssignValues(params); }

TDataSource* THalvexQuery::DataSource() const { return dataLink_->DataSource(); }

void THalvexQuery::SetDataSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(db_msg::CircularDataLink, this);
  dataLink_->SetDataSource(source);
}

void THalvexQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  TDataSet& master = *source->DataSet();
  // Pairs only: a caller matches the two lists by position.
  for (const auto& param : params_) {
    TField* masterField = master.FindField(param->Name());
    TField* detailField = FindField(param->Name());
    if (masterField == nullptr || detailField == nullptr) continue;
    masterFields.push_back(masterField);
    detailFields.push_back(detailField);
  }
}

bool THalvexQuery::StoresParamData(const THalvexQuery* ancestor) const {
  if (ancestor != nullptr) return !params_.IsEqual(ancestor->params_);
  return params_.Count() > 0;
}

void THalvexQuery::Loaded() { THalvexDataSet::Loaded(); }

// --- prepare and execute -------------------------------------------------------------------

void THalvexQuery::Prepare() {
  SetDatabaseFlag(kDbUsePrepared, true);
  try {
    PrepareInternal();
  } catch (...) {
    SetDatabaseFlag(kDbUsePrepared, false);  // the database is not kept for a failed prepare
    throw;
  }
}

void THalvexQuery::Unprepare() {
  // The result cursor belongs to the processor: an open query closes first.
  if (Cursor() != nullptr) Close();
  UnprepareInternal();
  SetDatabaseFlag(kDbUsePrepared, false);
}

void THalvexQuery::PrepareInternal() {
  if (Cursor() != nullptr) RaiseHalvex(30141, THalvexMessage::CannotPerformOnOpenDataset);
  if (prepared_) return;
  rowsAffected_ = -1;
  fetchRowsAffected_ = true;
  if (text_.size() < 2) RaiseHalvex(30142, THalvexMessage::NoSQLStatement);
  if (Database() != nullptr && !Database()->LocalEngine() && !InMemory())
    DatabaseError(kProcessorSwitchedOff, this);
  processor_ = spareProcessor_ != nullptr ? std::move(spareProcessor_) : std::make_unique<THalvexLocalSQLProcessor>(*this);
  processor_->SetLiveResultRequested(requestLive_);
  processor_->SetSQLText(text_);
  prepared_ = true;
}

void THalvexQuery::UnprepareInternal() noexcept {
  if (fetchRowsAffected_ && processor_) rowsAffected_ = processor_->RowsAffected();
  if (processor_) {
    processor_->Recycle();
    spareProcessor_ = std::move(processor_);
  }
  SetBorrowedCursor(nullptr);
  prepared_ = false;
}

std::int32_t THalvexQuery::RowsAffected() const {
  const std::int64_t rows = prepared_ && processor_ ? processor_->RowsAffected() : rowsAffected_;
  if (rows < std::numeric_limits<std::int32_t>::min() || rows > std::numeric_limits<std::int32_t>::max())
    throw ERangeError("Range check error");
  return static_cast<std::int32_t>(rows);
}

void THalvexQuery::TakeMasterValues() {
  TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  TDataSet& master = *source->DataSet();
  master.FieldDefs().Update();
  for (const auto& param : params_) {
    if (param->Bound()) continue;
    if (TField* field = master.FindField(param->Name())) {
      param->SetValue(field->Value());
      param->SetBound(false);  // still follows the master
    }
  }
}

void THalvexQuery::FillProcessorParams() {
  THalvexSQLParams& engine = processor_->Params();
  // A re-execution finds the same parameters in the same order: their values
  // are replaced in place, reusing their buffers, instead of building the
  // list again for every row.
  bool same = engine.Count() == params_.Count();
  for (std::int32_t i = 0; same && i < engine.Count(); ++i) same = engine.Items(i).Name() == params_[i].Name();
  if (!same) {
    engine.Clear();
    for (const auto& param : params_) engine.Add().SetName(param->Name());
  }
  for (std::int32_t i = 0; i < params_.Count(); ++i) {
    const TParam& param = params_[i];
    THalvexSQLParam& value = engine.Items(i);
    if (param.IsNull()) {
      // As a fresh parameter: null and untyped.
      value.Clear(0);
      continue;
    }
    switch (param.DataType()) {
      case ftBlob:
      case ftMemo:
      case ftGraphic:
      case ftFmtMemo: {
        const std::string bytes = param.AsString();
        if (bytes.empty()) value.Clear(0);  // stays null, as a fresh parameter
        if (!bytes.empty())
          value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), false, 1,
                        FieldTypeToBaseType(ClientKindToFieldType(param.DataType())));
        break;
      }
      case ftWideString:
        value.SetAsWideString(param.AsWideString());
        break;
      default:
        value.FromOleVariant(param.Value());
        if (param.DataType() != ftUnknown) value.CastTo(FieldTypeToBaseType(ClientKindToFieldType(param.DataType())));
        break;
    }
  }
}

THalvexLocalCursor* THalvexQuery::ExecuteInternal(bool withResult) {
  if (sql_.Count() == 0) RaiseHalvex(20034, THalvexMessage::NoSQLStatement);
  {
    executingWithoutResult_ = !withResult;
    struct TDone {
      bool& flag;
      ~TDone() { flag = false; }
    } done{executingWithoutResult_};
    Prepare();
  }
  // The database component is known once the query is prepared.
  if (Database() != nullptr && Database()->BeforeExecuteSQL) {
    bool abort = false;
    Database()->BeforeExecuteSQL(this, abort);
    if (abort) DatabaseError(kExecuteBlocked, this);
  }
  THalvexLocalCursor* cursor = nullptr;
  try {
    TakeMasterValues();
    FillProcessorParams();
    cursor = processor_->Execute();
  } catch (...) {
    // A failed script leaves no processor behind; the error goes on.
    Unprepare();
    throw;
  }
  if (withResult) SetReadOnly(processor_->ResultReadOnly());
  if (Database() != nullptr && Database()->AfterExecuteSQL) Database()->AfterExecuteSQL(this);
  fetchRowsAffected_ = cursor == nullptr;
  return cursor;
}

void THalvexQuery::ExecSQL() {
  CheckInactive();
  SetDatabaseFlag(kDbUseExecSQL, true);
  try {
    ExecuteInternal(false);
  } catch (...) {
    SetDatabaseFlag(kDbUseExecSQL, false);
    throw;
  }
  SetDatabaseFlag(kDbUseExecSQL, false);
}

THalvexPlanNode THalvexQuery::Plan() {
  CheckInactive();
  if (sql_.Count() == 0) RaiseHalvex(20034, THalvexMessage::NoSQLStatement);
  SetDatabaseFlag(kDbUseExecSQL, true);
  THalvexPlanNode plan;
  try {
    Prepare();
    try {
      TakeMasterValues();
      FillProcessorParams();
      plan = processor_->Plan();
    } catch (...) {
      Unprepare();
      throw;
    }
  } catch (...) {
    SetDatabaseFlag(kDbUseExecSQL, false);
    throw;
  }
  SetDatabaseFlag(kDbUseExecSQL, false);
  return plan;
}

void THalvexQuery::OpenCursor(bool infoQuery) {
  if (BorrowedCursor() == nullptr) SetBorrowedCursor(ExecuteInternal(true));
  try {
    THalvexDataSet::OpenCursor(infoQuery);
  } catch (...) {
    // No cursor (the last statement returned no rows) or a failed open. The
    // dataset core closes next, while the result cursor still lives; closing
    // unprepares (the processor owns that cursor).
    SetDatabaseFlag(kDbUseCursor, false);
    SetBorrowedCursor(nullptr);
    throw;
  }
}

void THalvexQuery::CloseCursor() {
  THalvexDataSet::CloseCursor();
  // The result cursor is the processor's: the dataset core keeps the
  // database for a borrowed cursor, the query lets it go here.
  SetDatabaseFlag(kDbUseCursor, false);
  if (params_.Count() == 0) Unprepare();
}

void THalvexQuery::MasterChanged() {
  DisableControls();
  struct TEnable {
    THalvexQuery& query;
    ~TEnable() { query.EnableControls(); }
  } enable{*this};
  Close();
  Open();
}

}  // namespace halvex
