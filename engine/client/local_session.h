#pragma once
// THalvexLocalSession: the engine session of the local engine. It finds or
// creates the database data of its database in the process-wide database
// list, registers with it while connected and answers for its database.
//
// Knows, without owning: the database data (null when disconnected; the list
// keeps it). Owns: its transaction.
//
// Connecting, disconnecting, CreateDatabase, StartTransaction and the
// temporary attachment hold the database list lock for their whole run. A
// session is used by one thread at a time.

#include <memory>

#include "engine/client/base_session.h"

namespace halvex {

class THalvexTransaction;

// Frees a transaction where its class is complete.
struct THalvexTransactionDeleter {
  void operator()(THalvexTransaction* transaction) const noexcept;
};

class THalvexLocalSession : public THalvexBaseSession {
 public:
  THalvexLocalSession() = default;
  // Disconnects when still connected.
  ~THalvexLocalSession() override;

  bool IsConnected() const override { return databaseData_ != nullptr; }
  // Connecting a session that is neither in memory nor temporary raises
  // "Cannot connect to database '%s' - ..." (20093): the engine has no disk
  // databases. A session attached by GetTableNames or TableExists is
  // registered (and numbered) by SetConnected(true).
  void SetConnected(bool connected) override;
  // 20092 when the database exists; otherwise it is made and left in the
  // database list, and this session stays disconnected.
  void CreateDatabase() override;
  void OpenDatabaseFiles() override;
  bool DatabaseFilesExist() override;
  std::int64_t DatabaseVersion() override;
  bool IsDatabaseEncrypted() override;
  void RepairDatabase() override;
  void CompactDatabase() override;
  void ChangeDatabasePassword(std::string_view password) override;
  bool DatabaseExists() override;
  // These four attach a session that is not connected (without registering
  // it, so it gets no SessionID); it stays attached.
  void GetTableNames(platform::TStringList& list) override;
  bool TableExists(std::string_view tableName) override;
  std::vector<std::string> LoadDatabaseFromStream(THalvexStream& stream) override;
  void SaveDatabaseToStream(THalvexStream& stream, std::uint8_t compressionAlgorithm, std::uint8_t compressionMode,
                            std::int64_t sizeValue) override;
  void UpgradeDatabase() override;
  void VerifyDatabase() override;
  void BackupDatabase(std::string_view destination) override;
  bool InTransaction() const override { return Transaction != nullptr; }
  // Refused on every database this engine has (10831): only disk databases
  // run transactions.
  void StartTransaction() override;
  void Commit(bool flushBuffers) override;
  void Rollback() override;
  void ReleaseSessionLocks() override;
  void ReleasePages() override;

  THalvexDatabaseData* DatabaseData() const noexcept override { return databaseData_; }
  // Whether the database data lists this session (connected, not only
  // attached).
  bool Registered() const noexcept { return registered_; }

  // The open transaction, or null. Always null here: StartTransaction refuses
  // every in-memory and temporary database before making one, and the engine
  // has no other kind. Commit, Rollback and disconnecting finish and free it.
  std::unique_ptr<THalvexTransaction, THalvexTransactionDeleter> Transaction;

 private:
  // Under the database list lock.
  THalvexDatabaseData* FindDatabaseData();
  THalvexDatabaseData* CreateDatabaseData();
  // Attaches without registering when not connected; raises `diskCode` for
  // a database the engine cannot have.
  THalvexDatabaseData& Attach(std::int32_t diskCode);
  // Runs `operation` on the database data; when not connected, attaches for
  // the call only and frees a database data made for it.
  template <typename Operation>
  decltype(auto) WithTemporaryAttachment(std::int32_t diskCode, Operation&& operation);

  THalvexDatabaseData* databaseData_ = nullptr;  // not owned; the database list keeps it
  bool registered_ = false;
};

}  // namespace halvex
