#pragma once
// An engine session for tests of the storage and cursor layers: it carries a
// session id and the per-session sequence values, and reaches the database
// it is given without registering with it.

#include "engine/client/base_session.h"

namespace halvex::testing {

class TTestSession final : public THalvexBaseSession {
 public:
  explicit TTestSession(THalvexDatabaseData* database = nullptr) : database_(database) {}
  bool IsConnected() const override { return database_ != nullptr; }
  void SetConnected(bool) override {}
  void CreateDatabase() override {}
  void OpenDatabaseFiles() override {}
  bool DatabaseFilesExist() override { return false; }
  std::int64_t DatabaseVersion() override { return 0; }
  bool IsDatabaseEncrypted() override { return false; }
  void RepairDatabase() override {}
  void CompactDatabase() override {}
  void ChangeDatabasePassword(std::string_view) override {}
  bool DatabaseExists() override { return false; }
  void GetTableNames(platform::TStringList&) override {}
  bool TableExists(std::string_view) override { return false; }
  std::vector<std::string> LoadDatabaseFromStream(THalvexStream&) override { return {}; }
  void SaveDatabaseToStream(THalvexStream&, std::uint8_t, std::uint8_t, std::int64_t) override {}
  void UpgradeDatabase() override {}
  void VerifyDatabase() override {}
  void BackupDatabase(std::string_view) override {}
  bool InTransaction() const override { return inTransaction; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
  THalvexDatabaseData* DatabaseData() const noexcept override { return database_; }

  bool inTransaction = false;

 private:
  THalvexDatabaseData* database_;  // not owned
};

}  // namespace halvex::testing
