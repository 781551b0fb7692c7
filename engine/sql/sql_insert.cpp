#include "engine/sql/sql_insert.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/client/database.h"
#include "engine/client/table.h"
#include "engine/client/names.h"
#include "engine/client/table_operations.h"
#include "engine/expr/expr_functions.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_insert_slot.h"
#include "engine/sql/sql_live_target.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_union.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/access/local_cursor.h"
#include "engine/expr/expr_node.h"
#include "platform/db/numeric_field.h"
#include "engine/storage/exact_io.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/text_conversions.h"

namespace halvex {

namespace {

constexpr std::size_t kKeptLiteralCapacity = 64 * 1024;

}  // namespace

THalvexSQLInsert::THalvexSQLInsert(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                   const THalvexSQLParams* params)
    : THalvexSQLCommand(lexer, owner, params) {
  Parse();
}

THalvexSQLInsert::~THalvexSQLInsert() = default;

void THalvexSQLInsert::UpdateParameters(const THalvexSQLParams& params) {
  THalvexSQLCommand::UpdateParameters(params);
  if (query_) query_->UpdateParameters(params);
}

THalvexAO& THalvexSQLInsert::BuildPlan(bool) {
  // VALUES and the default-values insert read no rows.
  if (!query_) RaiseHalvex(kSqlNothingToPlan, THalvexMessage::NothingToPlan);
  return query_->BuildPlan(false);
}

void THalvexSQLInsert::Parse() {
  if (AtEnd()) RaiseHalvex(30204, THalvexMessage::BlankSQLCommand);
  if (!Next()) RaiseUnexpectedEnd(30205);
  if (!IsKw(kwINTO)) RaiseHalvex(30206, THalvexMessage::TokenExpected, {"INTO", Token().Text, Line(), Column()});
  Next();
  ParseTableName();
  if (Token().Kind == tktLeftParenthesis) ParseColumnList();
  if (IsKw(kwVALUES)) {
    const std::int32_t line = Line();
    const std::int32_t column = Column();
    ParseValues();
    // Values written into columns the statement did not name would be
    // silent corruption: the counts must agree before anything runs.
    if (!columns_.empty() && columns_.size() != values_.size())
      RaiseHalvex(kSqlInsertColumnCount, THalvexMessage::InsertColumnCountMismatch,
                  {static_cast<std::int64_t>(columns_.size()), static_cast<std::int64_t>(values_.size()), line, column});
    return;
  }
  if (IsKw(kwSELECT)) {
    query_ = std::make_unique<THalvexSQLUnion>(Lexer(), Owner(), Params());
    return;
  }
  // Neither values nor a query: one record of defaults; anything else
  // standing here is refused rather than ignored.
  if (!AtEnd()) RaiseAtToken(kSqlTextAfterStatement, THalvexMessage::TextAfterStatement);
}

void THalvexSQLInsert::ParseColumnList() {
  for (;;) {
    Next();
    if (!IsNameToken(Token())) RaiseAtToken(2156, THalvexMessage::FieldNameExpected);
    columns_.push_back(Token().Text);
    ExpectNext({tktRightParenthesis, tktComma}, 30212, THalvexMessage::CloseParenthesisOrCommaExpected);
    if (Token().Kind == tktRightParenthesis) break;
  }
  if (!Next()) RaiseUnexpectedEnd(30213);
}

void THalvexSQLInsert::ParseValues() {
  ExpectNext({tktLeftParenthesis}, 30214, THalvexMessage::OpenParenthesisExpected);
  const bool collect = Params() != nullptr && Params()->Count() > 0;
  for (;;) {
    if (!Next()) RaiseUnexpectedEnd(30203);
    const std::size_t index = values_.size();
    if (literals_.size() <= index) literals_.emplace_back();
    if (TakeLiteral(literals_[index])) {
      values_.push_back(nullptr);
    } else {
      auto expression = NewExpression();
      expression->ParseValue(Lexer());
      Sync();
      if (expression->Root() == nullptr) RaiseAtToken(30357, THalvexMessage::ErrorParsingParameter);
      if (collect) expression->CollectParameters(MutableParameterConstants());
      values_.push_back(std::move(expression));
    }
    if (Token().Kind == tktRightParenthesis) break;
    if (AtEnd()) RaiseUnexpectedEnd(30203);
    if (Token().Kind != tktComma)
      RaiseHalvex(kSqlValuesCommaExpected, THalvexMessage::TokenExpected, {",", Token().Text, Line(), Column()});
  }
  Next();
  if (!AtEnd()) RaiseAtToken(kSqlTextAfterStatement, THalvexMessage::TextAfterStatement);
}

bool THalvexSQLInsert::TakeLiteral(TLiteral& literal) {
  const THalvexLexer& lexer = Lexer();
  const std::int32_t at = lexer.GetPosition();
  const std::int32_t count = lexer.TokenCount();
  const auto kindAt = [&](std::int32_t index) { return index < count ? lexer.Tokens(index).Kind : tktNone; };
  const TToken& first = lexer.Tokens(at);
  std::int32_t end = at + 1;  // the token after the value
  TLiteral::TKind kind = TLiteral::TKind::Null;
  switch (first.Kind) {
    case tktInt:
      // Too large for 64 bits, the expression makes it a double.
      if (!platform::TryStrToInt64(first.Text, literal.Integer)) return false;
      kind = TLiteral::TKind::Integer;
      break;
    case tktQuotedString:
      kind = TLiteral::TKind::Text;
      break;
    case tktReservedWord:
      if (first.KeywordNumber == kwNULL) break;
      // TOBLOB ('text') or TOBLOB ('text', MIME64); HEX and anything else
      // take the expression's way.
      if (first.KeywordNumber != kwTOBLOB || kindAt(at + 1) != tktLeftParenthesis || kindAt(at + 2) != tktQuotedString)
        return false;
      end = at + 3;
      if (kindAt(end) == tktComma) {
        if (end + 1 >= count || !THalvexLexer::IsKeyword(lexer.Tokens(end + 1), kwMIME64)) return false;
        end += 2;
      }
      if (kindAt(end) != tktRightParenthesis) return false;
      ++end;
      kind = TLiteral::TKind::Blob;
      break;
    default:
      return false;
  }
  if (kindAt(end) != tktComma && kindAt(end) != tktRightParenthesis) return false;
  if (kind == TLiteral::TKind::Text) literal.Bytes.assign(first.Text);
  if (kind == TLiteral::TKind::Blob) DecodeBlobLiteral(lexer.Tokens(at + 2).Text, 0, literal.Bytes);
  literal.Kind = kind;
  MoveTo(end);
  return true;
}

std::size_t THalvexSQLInsert::LiteralCount() const noexcept {
  std::size_t count = 0;
  for (const auto& value : values_) count += value == nullptr ? 1 : 0;
  return count;
}

void THalvexSQLInsert::AssignLiteral(const TLiteral& literal, platform::TField& field) {
  using namespace platform;
  const TFieldType type = field.DataType();
  const bool blob = IsBlobType(type);
  // Fields that the value's own assignment converts by its type; the
  // others take a number as SetAsLargeInt and a text as SetAsString.
  const bool converted = blob || type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp ||
                         type == ftBytes || type == ftVarBytes;
  switch (literal.Kind) {
    case TLiteral::TKind::Null:
      field.Clear();
      return;
    case TLiteral::TKind::Integer:
      if (!converted) {
        field.SetAsLargeInt(literal.Integer);
        return;
      }
      scratch_.Clear(hbtInt64);
      scratch_.SetAsInt64(literal.Integer);
      break;
    case TLiteral::TKind::Text:
      // A text value ends at its first NUL character; a large-integer
      // field reads a text value as a number of its own.
      if (!converted && type != ftLargeint && literal.Bytes.find('\0') == std::string::npos) {
        field.SetAsString(literal.Bytes);
        return;
      }
      scratch_.Clear(hbtVarChar);
      scratch_.SetAsString(literal.Bytes);
      break;
    case TLiteral::TKind::Blob:
      // TOBLOB of no bytes is NULL.
      if (literal.Bytes.empty()) {
        field.Clear();
        return;
      }
      if (blob) {
        // The bytes go straight into the record: the stored value and the
        // notices are a write stream's, without the stream.
        if (auto* data = dynamic_cast<THalvexDataSet*>(field.DataSet())) {
          data->SetBlobBytes(field, literal.Bytes.data(), static_cast<std::int64_t>(literal.Bytes.size()));
          return;
        }
        std::unique_ptr<TStream> stream = field.DataSet()->CreateBlobStream(field, bmWrite);
        WriteExact(literal.Bytes.data(), static_cast<std::int64_t>(literal.Bytes.size()), *stream, 30360);
        return;
      }
      scratch_.SetData(literal.Bytes.data(), static_cast<std::int32_t>(literal.Bytes.size()), false, 1, hbtBlob);
      break;
  }
  scratch_.AssignToField(field);
}

void THalvexSQLInsert::Reparse(THalvexLexer& lexer, const THalvexSQLParams* params) {
  Retire();
  Restart(lexer, params);
  Parse();
}

void THalvexSQLInsert::Retire() noexcept {
  ReleaseHeldTarget();
  // Expressions and a query may hold tables open.
  query_.reset();
  values_.clear();
  columns_.clear();
  scratch_.Clear(0);
  // A script's one huge value is not kept for the small ones after it.
  for (TLiteral& literal : literals_)
    if (literal.Bytes.capacity() > kKeptLiteralCapacity) std::string().swap(literal.Bytes);
}

void THalvexSQLInsert::ReleaseHeldTarget() noexcept {
  fields_.clear();
  direct_.clear();
  directPlanned_ = false;
  // The component closes as it goes (as a failed execution's always did).
  target_.reset();
}

THalvexInsertTargetSlot* THalvexSQLInsert::Slot() const {
  return query_ == nullptr && !MayHoldTarget() ? Owner().InsertTargetSlot() : nullptr;
}

namespace {

THalvexInsertTargetSlot::TKey KeyOf(const THalvexSQLCommand& command) {
  // What ApplyTarget gives the component.
  const bool ownersDatabase = SameName(command.DatabaseName(), command.Owner().OwnerDatabaseName());
  return {command.InMemory(), command.DatabaseName(), command.TableName(),
          ownersDatabase ? std::string_view(command.Owner().OwnerSessionName()) : std::string_view()};
}

}  // namespace

THalvexTable& THalvexSQLInsert::OpenTarget() {
  if (target_ != nullptr && target_->Active() && target_->State() == platform::dsBrowse) return *target_;
  ReleaseHeldTarget();
  if (THalvexInsertTargetSlot* slot = Slot()) {
    if (std::unique_ptr<THalvexTable> kept = slot->Take(KeyOf(*this))) {
      target_ = std::move(kept);
      ResolveFields();
      return *target_;
    }
  }
  auto target = std::make_unique<THalvexTable>();
  ApplyTarget(*target);
  target->SetEventSender(QueryComponent(Owner()));
  target->Open();
  target_ = std::move(target);
  ResolveFields();
  return *target_;
}

void THalvexSQLInsert::ResolveFields() {
  direct_.clear();
  directPlanned_ = false;
  if (query_) return;
  THalvexTable& target = *target_;
  const bool named = columns_.size() == values_.size();
  fields_.assign(values_.size(), nullptr);
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (named && !columns_[i].empty()) {
      fields_[i] = target.FindField(columns_[i]);
    } else if (i < static_cast<std::size_t>(target.FieldCount())) {
      fields_[i] = &target.Fields()[static_cast<std::int32_t>(i)];
    }
  }
  PlanDirectValues(target);
}

void THalvexSQLInsert::Execute(bool, bool&, bool) {
  SetRowsAffected(0);
  THalvexTable& target = OpenTarget();
  try {
    if (query_) {
      InsertFromQuery(target);
    } else {
      InsertValues(target);
    }
  } catch (...) {
    if (!MayHoldTarget()) ReleaseHeldTarget();
    throw;
  }
  if (MayHoldTarget()) return;
  if (THalvexInsertTargetSlot* slot = Slot()) {
    fields_.clear();
    direct_.clear();
    directPlanned_ = false;
    slot->Put(std::move(target_), KeyOf(*this));
    return;
  }
  // Closed here, so that a failing close reaches the caller.
  target.Close();
  ReleaseHeldTarget();
}

void THalvexSQLInsert::PlanDirectValues(THalvexTable& target) {
  // Constants into plain whole-number fields without limits of their own:
  // decided once for the target, the values' kinds are looked at per row.
  direct_.clear();
  directPlanned_ = false;
  if (fields_.size() != values_.size()) return;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    platform::TField* field = fields_[i];
    if (field == nullptr) return;
    // A literal stands for a constant: a whole number or NULL qualifies.
    if (values_[i] == nullptr ? literals_[i].Kind != TLiteral::TKind::Integer && literals_[i].Kind != TLiteral::TKind::Null
                              : dynamic_cast<const THalvexExprNodeConst*>(values_[i]->Root()) == nullptr)
      return;
    const bool large = field->DataType() == platform::ftLargeint;
    if (!large && field->DataType() != platform::ftInteger) return;
    const auto* integer = dynamic_cast<const platform::TIntegerField*>(field);
    const auto* largeint = dynamic_cast<const platform::TLargeintField*>(field);
    if (integer != nullptr ? integer->MinValue() != 0 || integer->MaxValue() != 0
                           : largeint == nullptr || largeint->MinValue() != 0 || largeint->MaxValue() != 0)
      return;
    TDirectValue& direct = direct_.emplace_back();
    if (!target.PlainFieldPlace(*field, direct.place) || direct.place.size != (large ? 8 : 4)) return;
  }
  directPlanned_ = true;
}

bool THalvexSQLInsert::InsertValuesDirect(THalvexTable& target) {
  // Whole numbers or NULL into the planned fields of a target nobody
  // watches: the record is built and posted on the cursor. Anything else
  // takes the dataset's insert, which raises where a value does not fit.
  THalvexLocalCursor* cursor = target.Cursor();
  if (!directPlanned_ || cursor == nullptr || cursor->SpareBuffer == nullptr) return false;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == nullptr) {
      // The plan took only whole numbers and NULL among the literals.
      TDirectValue& direct = direct_[i];
      direct.null = literals_[i].Kind == TLiteral::TKind::Null;
      direct.value = literals_[i].Integer;
      if (!direct.null && direct.place.size == 4 && (direct.value < INT32_MIN || direct.value > INT32_MAX)) return false;
      continue;
    }
    const THalvexVariant* value = values_[i]->GetValue(true);
    if (value == nullptr) return false;
    TDirectValue& direct = direct_[i];
    direct.null = value->IsNull();
    if (direct.null) continue;
    switch (value->DataType()) {
      case hbtInt8:
        direct.value = value->AsInt8();
        break;
      case hbtInt16:
        direct.value = value->AsInt16();
        break;
      case hbtInt32:
        direct.value = value->AsInt32();
        break;
      case hbtInt64:
        direct.value = value->AsInt64();
        break;
      case hbtUInt8:
        direct.value = value->AsUInt8();
        break;
      case hbtUInt16:
        direct.value = value->AsUInt16();
        break;
      default:
        return false;
    }
    if (direct.place.size == 4 && (direct.value < INT32_MIN || direct.value > INT32_MAX)) return false;
  }
  if (!InsertsUnobserved(target)) return false;
  // The cursor's spare record buffer: nothing else writes it, and it lives
  // as long as the cursor, so a row allocates nothing.
  std::uint8_t* buffer = cursor->SpareBuffer;
  struct TRestore {
    THalvexLocalCursor& cursor;
    std::uint8_t* saved;
    ~TRestore() { cursor.RecordBuffer = saved; }
  } restore{*cursor, cursor->RecordBuffer};
  StartInsertedRecord(*cursor, buffer);
  for (const TDirectValue& direct : direct_) {
    SetFieldNull(buffer, direct.place.fieldNo, direct.null);
    if (direct.null) continue;
    if (direct.place.size == 8) {
      std::memcpy(buffer + direct.place.offset, &direct.value, 8);
    } else {
      const auto narrow = static_cast<std::int32_t>(direct.value);
      std::memcpy(buffer + direct.place.offset, &narrow, 4);
    }
  }
  // The dataset's buffers no longer show where the cursor stands.
  target.CursorPosChanged();
  PostInsertedRecord(*cursor);
  ++CopyStatistics().DirectInserts;
  return true;
}

void THalvexSQLInsert::InsertValues(THalvexTable& target) {
  if (InsertValuesDirect(target)) {
    SetRowsAffected(1);
    return;
  }
  target.Insert();
  try {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // An unresolved field raises here, as the lookup by name or position does.
      platform::TField& field = fields_[i] != nullptr          ? *fields_[i]
                                : columns_.size() == values_.size() && !columns_[i].empty()
                                    ? target.FieldByName(columns_[i])
                                    : target.Fields()[static_cast<std::int32_t>(i)];
      if (values_[i] == nullptr) {
        AssignLiteral(literals_[i], field);
        continue;
      }
      THalvexVariant* value = values_[i]->GetValue(true);
      if (value == nullptr) {
        const THalvexAdvFieldDef* def = target.AdvFieldDefs().Find(field.FieldName());
        const std::string_view type = def != nullptr ? FieldTypeToTypeName(def->DataType) : "Unknown";
        RaiseHalvex(30356, THalvexMessage::ParameterValueUndefined,
                    {i < columns_.size() ? columns_[i] : std::string(), std::string(type)});
      }
      value->AssignToField(field);
    }
    target.Post();
  } catch (...) {
    // No partial record stays behind; the error passes on as it is.
    target.Cancel();
    throw;
  }
  SetRowsAffected(1);
}

namespace {

// A query whose rows are those of one table as they stand: every column
// under its own name (the table's dataset shows its fields as they are),
// no condition (which could hold a sub-query reading the target), no
// grouping, order, TOP or DISTINCT.
bool PlainTableQuery(const THalvexSQLUnion& query) {
  const THalvexQueryExprNode& root = query.Root();
  if (root.Operator != qeoSelect || root.Select == nullptr) return false;
  const THalvexSQLSelect& select = *root.Select;
  return select.SelectAll() && select.TableReferences().size() == 1 && select.TableReferences().front()->Kind == trkTable &&
         select.Where() == nullptr && select.GroupBy().Count() == 0 && select.Having() == nullptr &&
         select.SortSpecifications().empty() && select.OrderIndex().empty() && select.TopCount() < 0 &&
         !select.Distinct() && !select.HasInto();
}

}  // namespace

void THalvexSQLInsert::InsertFromQuery(THalvexTable& target) {
  // The copy may read such a query's table itself instead of a copy of its
  // rows, unless something could change that table while the copy runs
  // (an insert handler) or the table is the target, whose new rows the
  // query must not see.
  const THalvexDatabase* db = target.Database();
  bool live = PlainTableQuery(*query_) && (db == nullptr || (!db->BeforeInsertRecord && !db->AfterInsertRecord));
  bool readOnly = true;
  if (ReExecuting()) {
    query_->ReExecute(false, readOnly, live);
  } else {
    query_->Execute(false, readOnly, live);
  }
  THalvexAO* root = query_->OperatorTree();
  if (live) {
    const auto* table = dynamic_cast<const THalvexAOTable*>(root);
    const THalvexLocalCursor* source = table != nullptr && table->UsedDirectly() ? table->Source().Cursor() : nullptr;
    if (source != nullptr && target.Cursor() != nullptr && source->TableData() == target.Cursor()->TableData()) {
      query_->ReExecute(false, readOnly, false);
      root = query_->OperatorTree();
    }
  }
  THalvexDataSet* result = root != nullptr ? root->ResultDataSet() : nullptr;
  if (result == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  const std::int32_t before = target.RecordCount();
  std::string log;
  CopyRecords(*result, target, log, tbopCopy);
  if (!log.empty()) RaiseHalvex(11350, THalvexMessage::InsertFromSelectFailed, {target.TableName(), log});
  SetRowsAffected(target.RecordCount() - before);
}

}  // namespace halvex
