#pragma once
// A fresh engine for every test: StartEngine in SetUp, StopEngine in
// TearDown, so session numbers, databases and sessions never leak from one
// test into the next. Helpers to check the dataset layer's own errors and to
// add a table to a database without the cursor layer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/client/database.h"
#include "engine/client/database_client.h"
#include "engine/client/database_list.h"
#include "engine/storage/database_data.h"
#include "engine/storage/memory_table_data.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exception.h"

namespace halvex::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  static THalvexDatabaseData* FindMemory(std::string_view name) {
    return DatabaseList().Find(THalvexDatabaseKind::InMemory, name);
  }
  static void AddTable(THalvexDatabaseData& database, std::string_view name) {
    database.AddTable(std::make_unique<THalvexMemoryTableData>(&database, name, 1000));
  }
};

// Stands in for a dataset: a session name, and a close hook that notes the
// close and leaves the database's list as a dataset does.
class TFakeDataSet : public platform::TComponent, public THalvexDatabaseClient {
 public:
  TFakeDataSet() = default;
  TFakeDataSet(std::vector<std::string>& journal, std::string tag) : journal_(&journal), tag_(std::move(tag)) {}

  const std::string& SessionName() const override { return sessionName_; }
  void SetSessionName(std::string name) override { sessionName_ = std::move(name); }
  void CloseForDatabase() override {
    if (journal_) journal_->push_back("close " + tag_);
    if (database_) database_->RemoveDataSet(*this);
    database_ = nullptr;
  }
  void UseDatabase(THalvexDatabase& database) {
    database_ = &database;
    database.AddDataSet(*this);
  }

 private:
  std::vector<std::string>* journal_ = nullptr;
  std::string tag_;
  std::string sessionName_;
  THalvexDatabase* database_ = nullptr;
};

// The operation raises the platform's database error with exactly `text`.
template <typename Operation>
void ExpectDatabaseError(const std::string& text, Operation&& operation) {
  try {
    operation();
    ADD_FAILURE() << "expected the database error: " << text;
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

}  // namespace halvex::testing
