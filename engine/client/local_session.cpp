#include "engine/client/local_session.h"

#include <cstdlib>

#include "engine/access/database_stream.h"
#include "engine/client/database_list.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/transaction.h"

namespace halvex {

namespace {
// Native codes of the refusals of a database that is neither in memory nor
// temporary, one per path.
constexpr std::int32_t kConnectDiskDatabase = 20093;
constexpr std::int32_t kAttachDiskDatabase = 20094;
constexpr std::int32_t kTemporaryAttachDiskDatabase = 20095;
constexpr std::int32_t kCreateDiskDatabase = 20096;
}  // namespace

void THalvexTransactionDeleter::operator()(THalvexTransaction* transaction) const noexcept {
  // The session commits or rolls back before it frees a transaction, so the
  // destructor finds it finished and does not raise.
  delete transaction;
}

THalvexLocalSession::~THalvexLocalSession() {
  // After StopEngine the database data is gone with the list; nothing is
  // left to leave.
  if (databaseData_ && EngineStarted()) SetConnected(false);
}

THalvexDatabaseData* THalvexLocalSession::FindDatabaseData() {
  if (Temporary) return DatabaseList().Find(THalvexDatabaseKind::Temporary, DatabaseName);
  if (InMemory) return DatabaseList().Find(THalvexDatabaseKind::InMemory, DatabaseName);
  return nullptr;  // no disk databases
}

THalvexDatabaseData* THalvexLocalSession::CreateDatabaseData() {
  // Only in-memory databases are made here: "TEMP" always exists and there
  // are no disk databases.
  if (!InMemory || Temporary) return nullptr;
  // The file name holds the database name; a session set up by hand may
  // leave it empty, and the database must still be found by its name.
  const std::string& name = DatabaseFileName.empty() ? DatabaseName : DatabaseFileName;
  return &DatabaseList().Adopt(std::make_unique<THalvexMemoryDatabaseData>(name));
}

void THalvexLocalSession::SetConnected(bool connected) {
  if (connected == IsConnected() && (!connected || registered_)) return;
  THalvexDatabaseList& list = DatabaseList();
  platform::TCriticalSectionGuard hold(list.Lock());
  if (connected) {
    Transaction.reset();
    THalvexDatabaseData* data = databaseData_;
    if (!data) data = FindDatabaseData();
    if (!data) data = CreateDatabaseData();
    if (!data) RaiseHalvex(kConnectDiskDatabase, THalvexMessage::CannotConnectDiskDatabase, {DatabaseName});
    databaseData_ = data;
    try {
      data->RegisterSession(*this);
    } catch (...) {
      data->ReleaseDatabase();
      databaseData_ = nullptr;
      throw;
    }
    registered_ = true;
  } else {
    // A transaction does not survive the disconnect.
    if (Transaction) {
      try {
        Transaction->Rollback();
      } catch (const EHalvexException&) {
        // Disconnecting goes on: the rollback ran and the transaction is
        // finished; a table lock the database keeps is released with the
        // session's locks.
      }
    }
    Transaction.reset();
    if (registered_) databaseData_->UnregisterSession(*this);
    databaseData_->ReleaseDatabase();
    databaseData_ = nullptr;
    registered_ = false;
  }
}

void THalvexLocalSession::CreateDatabase() {
  THalvexDatabaseList& list = DatabaseList();
  platform::TCriticalSectionGuard hold(list.Lock());
  if (FindDatabaseData()) RaiseHalvex(20092, THalvexMessage::DatabaseAlreadyOpen);
  THalvexDatabaseData* data = CreateDatabaseData();
  if (!data) RaiseHalvex(kCreateDiskDatabase, THalvexMessage::CannotConnectDiskDatabase, {DatabaseName});
  // The new database stays listed; this session does not keep it.
  data->CreateStorage();
}

THalvexDatabaseData& THalvexLocalSession::Attach(std::int32_t diskCode) {
  if (databaseData_) return *databaseData_;
  THalvexDatabaseList& list = DatabaseList();
  platform::TCriticalSectionGuard hold(list.Lock());
  THalvexDatabaseData* data = FindDatabaseData();
  if (!data) data = CreateDatabaseData();
  if (!data) RaiseHalvex(diskCode, THalvexMessage::CannotConnectDiskDatabase, {DatabaseName});
  databaseData_ = data;
  return *data;
}

template <typename Operation>
decltype(auto) THalvexLocalSession::WithTemporaryAttachment(std::int32_t diskCode, Operation&& operation) {
  THalvexDatabaseList& list = DatabaseList();
  platform::TCriticalSectionGuard hold(list.Lock());
  if (databaseData_) return operation(*databaseData_);
  THalvexDatabaseData* data = FindDatabaseData();
  const bool created = data == nullptr;
  if (created) data = CreateDatabaseData();
  if (!data) RaiseHalvex(diskCode, THalvexMessage::CannotConnectDiskDatabase, {DatabaseName});
  // Undone on every path: the session leaves as it came.
  struct Detach {
    THalvexLocalSession& session;
    THalvexDatabaseList& list;
    THalvexDatabaseData& data;
    bool created;
    ~Detach() {
      session.databaseData_ = nullptr;
      if (created) list.Free(data);
    }
  } detach{*this, list, *data, created};
  databaseData_ = data;
  return operation(*data);
}

void THalvexLocalSession::OpenDatabaseFiles() {
  if (!databaseData_) RaiseHalvex(11235, THalvexMessage::NilPointer);
  databaseData_->OpenFiles();
}

bool THalvexLocalSession::DatabaseFilesExist() {
  // The engine's databases keep no files: their file size is 0.
  return Attach(kAttachDiskDatabase).FileSize() > 0;
}

std::int64_t THalvexLocalSession::DatabaseVersion() {
  return static_cast<std::int64_t>(Attach(kAttachDiskDatabase).Version());
}

bool THalvexLocalSession::IsDatabaseEncrypted() { return Attach(kAttachDiskDatabase).IsEncrypted(); }

void THalvexLocalSession::RepairDatabase() {
  WithTemporaryAttachment(kTemporaryAttachDiskDatabase, [](THalvexDatabaseData& data) { data.Repair(); });
}

void THalvexLocalSession::CompactDatabase() {
  WithTemporaryAttachment(kTemporaryAttachDiskDatabase, [](THalvexDatabaseData& data) { data.Compact(); });
}

void THalvexLocalSession::ChangeDatabasePassword(std::string_view password) {
  WithTemporaryAttachment(kTemporaryAttachDiskDatabase,
                          [password](THalvexDatabaseData& data) { data.ChangePassword(password); });
}

bool THalvexLocalSession::DatabaseExists() {
  if (InMemory && !Temporary) return DatabaseList().Find(THalvexDatabaseKind::InMemory, DatabaseName) != nullptr;
  if (DatabaseFileName.empty() && DatabaseFileNameUnicode.empty()) return false;
  return FileExists(DatabaseFileName, DatabaseFileNameUnicode);
}

void THalvexLocalSession::GetTableNames(platform::TStringList& list) {
  Attach(kAttachDiskDatabase).GetTableNames(list);
}

bool THalvexLocalSession::TableExists(std::string_view tableName) {
  return Attach(kAttachDiskDatabase).TableExists(tableName);
}

std::vector<std::string> THalvexLocalSession::LoadDatabaseFromStream(THalvexStream& stream) {
  return LoadDatabase(Attach(kAttachDiskDatabase), *this, stream);
}

void THalvexLocalSession::SaveDatabaseToStream(THalvexStream& stream, std::uint8_t compressionAlgorithm,
                                               std::uint8_t compressionMode, std::int64_t sizeValue) {
  SaveDatabase(Attach(kAttachDiskDatabase), *this, stream, compressionAlgorithm, compressionMode, sizeValue);
}

// Upgrading, verifying and backing up a database file each begin by writing
// out what the database holds; the engine's databases hold no file.
void THalvexLocalSession::UpgradeDatabase() {
  WithTemporaryAttachment(kTemporaryAttachDiskDatabase, [](THalvexDatabaseData& data) { data.Flush(); });
}

void THalvexLocalSession::VerifyDatabase() {
  WithTemporaryAttachment(kTemporaryAttachDiskDatabase, [](THalvexDatabaseData& data) { data.Flush(); });
}

void THalvexLocalSession::BackupDatabase(std::string_view) {
  WithTemporaryAttachment(kTemporaryAttachDiskDatabase, [](THalvexDatabaseData& data) { data.Flush(); });
}

void THalvexLocalSession::StartTransaction() {
  THalvexDatabaseList& list = DatabaseList();
  platform::TCriticalSectionGuard hold(list.Lock());
  if (!databaseData_) RaiseHalvex(10813, THalvexMessage::NilPointer);
  if (Transaction) RaiseHalvex(10814, THalvexMessage::TransactionAlreadyStarted, {databaseData_->DatabaseName()});
  // Every database data of this engine is in memory or temporary, whatever
  // the session's own flags say.
  if (InMemory || Temporary || databaseData_->InMemory() || databaseData_->Temporary())
    RaiseHalvex(10831, THalvexMessage::TransactionOnlyDiskDatabases);
}

void THalvexLocalSession::Commit(bool flush) {
  if (!databaseData_) RaiseHalvex(10815, THalvexMessage::NilPointer);
  if (!Transaction) RaiseHalvex(10816, THalvexMessage::TransactionNotStarted, {databaseData_->DatabaseName()});
  // Commit finishes the transaction whether or not it raises.
  struct TFree {
    THalvexLocalSession& session;
    ~TFree() { session.Transaction.reset(); }
  } free{*this};
  Transaction->Commit(flush);
}

void THalvexLocalSession::Rollback() {
  if (!databaseData_) RaiseHalvex(10817, THalvexMessage::NilPointer);
  if (!Transaction) RaiseHalvex(10818, THalvexMessage::TransactionNotStarted, {databaseData_->DatabaseName()});
  // Rollback finishes the transaction whether or not it raises.
  struct TFree {
    THalvexLocalSession& session;
    ~TFree() { session.Transaction.reset(); }
  } free{*this};
  Transaction->Rollback();
}

void THalvexLocalSession::ReleaseSessionLocks() {
  if (databaseData_) databaseData_->ReleaseSessionLocks(*this);
}

void THalvexLocalSession::ReleasePages() {
  // Null in both database kinds of this engine: each table owns its pages.
  if (databaseData_)
    if (THalvexPageManager* pages = databaseData_->PageManager()) pages->ClearCache();
}

}  // namespace halvex
