#pragma once
// THalvexQuery: the dataset that runs SQL text. Opening it executes the text
// and shows the result cursor of the last statement that returns rows;
// ExecSQL executes it without opening. The text goes to a
// THalvexLocalSQLProcessor that lives while the query is prepared; a text
// with parameters is parsed once and re-executed with new values.
//
// SQL changes: the query closes and unprepares, "?" placeholders are
// rewritten into :Halvex_MS_Param0, :Halvex_MS_Param1, ..., and with
// ParamCheck the parameters are parsed anew from the text (values carried
// over by name).
//
// Errors: 30141 "Cannot perform this operation on an open dataset" (prepare
// with an open cursor), 30142 "No SQL statement available" (prepare with a
// text under 2 characters), 20034 the same text (execute with no SQL lines),
// the processor's and statements' errors after the processor was freed; the
// database errors "Circular datalinks are not allowed", "Execute SQL script
// is blocked by database event", "Error - SQL processor is switched off by
// compiler directives".
//
// Owns: the SQL lines, the parameters, the processor while prepared, the
// master link, the stored data block. The result cursor belongs to the
// processor. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/dataset.h"
#include "engine/sql/relational_plan.h"
#include "engine/sql/sql_command.h"
#include "platform/db/master_data_link.h"
#include "platform/db/params.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {
class TDataSource;
}

namespace halvex HALVEX_PUBLIC {

class THalvexLocalSQLProcessor;
class THalvexQuery;

// Re-executes the query when the master opens or moves to another record.
class THalvexQueryDataLink final : public platform::TDetailDataLink {
 public:
  explicit THalvexQueryDataLink(THalvexQuery& query) : query_(query) {}
  platform::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(platform::TField* field) override;
  void CheckBrowseMode() override;

 private:
  void Reopen();
  THalvexQuery& query_;
};

// A dataset that runs SQL text with parameters; Open shows the rows of the last SELECT, ExecSQL runs the rest.
class THalvexQuery : public THalvexDataSet, public THalvexSQLOwner {
 public:
  // An empty query on the session "Default" and the database "MEMORY".
  explicit THalvexQuery(platform::TComponent* owner = nullptr);
  ~THalvexQuery() override;

  // --- Published ---------------------------------------------------------------
  const platform::TStringList& SQL() const noexcept { return sql_; }
  // Replaces the lines with those of text (split at line feeds).
  void SetSQL(const std::string& text);
  // The same, from lines.
  void SetSQL(const platform::TStringList& lines);
  // The parameters, parsed from the SQL text; set their values before Open or ExecSQL.
  platform::TParams& Params() noexcept { return params_; }
  // Copies the values by name into the existing parameters.
  void SetParams(const platform::TParams& params);
  // Whether Params is parsed again from each new SQL text.
  bool ParamCheck() const noexcept { return paramCheck_; }
  // Sets ParamCheck.
  void SetParamCheck(bool value) noexcept { paramCheck_ = value; }
  // Whether an editable result is asked for.
  bool RequestLive() const noexcept { return requestLive_; }
  // Sets RequestLive.
  void SetRequestLive(bool value) noexcept { requestLive_ = value; }
  // The master data source whose fields fill unbound parameters, or null.
  platform::TDataSource* DataSource() const;
  // Pointing it at a source of this query, or at one whose chain of masters
  // reaches this query, raises "Circular datalinks are not allowed".
  void SetDataSource(platform::TDataSource* source);

  // --- Operations ------------------------------------------------------------------
  void Prepare();
  // Frees the parsed statements and the tables they hold.
  void Unprepare();
  // Whether the query is prepared.
  bool Prepared() const noexcept { return prepared_; }
  // REQUIRES the inactive state.
  void ExecSQL();
  // What the engine decides for the first statement of the text, with the
  // current parameters and RequestLive, without its effects (see
  // THalvexLocalSQLProcessor::Plan). REQUIRES the inactive state.
  THalvexPlanNode Plan();
  // The processor's count while prepared (a count beyond 32 bits raises
  // ERangeError), otherwise the count kept at the last unprepare; -1 before
  // any execution.
  std::int32_t RowsAffected() const;
  // The text as it goes to the processor (positional parameters rewritten).
  const std::string& ProcessedText() const noexcept { return text_; }
  // The processor while prepared; null otherwise. Not owned by the caller.
  THalvexLocalSQLProcessor* Processor() const noexcept { return processor_.get(); }

  // --- Stored properties --------------------------------------------------------------
  // "Data": stored only when present; no other use.
  const std::vector<std::uint8_t>& StoredData() const noexcept { return data_; }
  // Sets the stored data block.
  void SetStoredData(std::vector<std::uint8_t> data) { data_ = std::move(data); }
  // Whether there is a stored data block.
  bool StoresData() const noexcept { return !data_.empty(); }
  // "ParamData": stored when it differs from the ancestor's, or, without an
  // ancestor, when there is at least one parameter.
  bool StoresParamData(const THalvexQuery* ancestor = nullptr) const;
  void Loaded() override;

  // --- THalvexSQLOwner ---------------------------------------------------------------
  const std::string& OwnerDatabaseName() const override { return DatabaseName(); }
  // The session the processor runs in.
  const std::string& OwnerSessionName() const override { return SessionName(); }
  // Whether the processor works on an in-memory database.
  bool OwnerInMemory() const override { return InMemory(); }
  THalvexDataSet* OwnerDataSet() const override { return const_cast<THalvexQuery*>(this); }
  THalvexInsertTargetSlot* InsertTargetSlot() const override { return insertSlot_.get(); }

  // --- Scripts run statement by statement ------------------------------------------
  // While set, the target of each INSERT ... VALUES stays open after the
  // statement, through later SQL texts of this query, for the next INSERT
  // into the same table; any other statement of this query releases it
  // first (sql_insert_slot.h). While it is kept, other components cannot
  // drop, rename or restructure the table. Clearing the flag closes it (a
  // failing close raises); so does destroying the query.
  void SetKeepsInsertTarget(bool value);
  // Whether the query keeps the target of its last INSERT open for the next.
  bool KeepsInsertTarget() const noexcept { return insertSlot_ != nullptr; }

  // Called by the master link: close and reopen with the master's values.
  void MasterChanged();

  // --- Master-detail support of the platform -------------------------------------
  platform::TDataSource* GetDataSource() const override { return DataSource(); }
  // For each parameter, in order, that both the master and this query have a
  // field of that name: the master's field and this query's. Empty without
  // a master. Not owned.
  void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                           std::vector<platform::TField*>& detailFields) override;

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

 private:
  friend class THalvexQueryDataLink;

  void SQLChanged();
  void PrepareInternal();
  void UnprepareInternal() noexcept;
  THalvexLocalCursor* ExecuteInternal(bool withResult);
  void FillProcessorParams();
  void TakeMasterValues();

  // In order of the component's state.
  std::unique_ptr<THalvexLocalSQLProcessor> processor_;
  // The processor of the last unprepare, recycled: the next prepare takes
  // it instead of a new one (a script runs one text after another).
  std::unique_ptr<THalvexLocalSQLProcessor> spareProcessor_;
  // Set while the query keeps its INSERT targets (SetKeepsInsertTarget).
  std::unique_ptr<THalvexInsertTargetSlot> insertSlot_;
  platform::TStringList sql_;
  std::string text_;  // processed SQL text
  platform::TParams params_;
  std::unique_ptr<THalvexQueryDataLink> dataLink_;
  bool prepared_ = false;
  std::int64_t rowsAffected_ = -1;
  bool executingWithoutResult_ = false;
  bool fetchRowsAffected_ = false;
  bool rewriting_ = false;
  std::vector<std::uint8_t> data_;
  bool paramCheck_ = true;
  bool requestLive_ = false;
};

}  // namespace halvex
