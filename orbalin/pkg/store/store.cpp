/*
 * Keeps JSON records in a LevelDB database, sealing those under two keys with the platform's data
 * protection. Set serializes, seals where Sealed says so and writes through PutRaw; Get runs these
 * steps backwards. Raw and PutRaw pass the stored bytes through unchanged. InitDB opens a database
 * and publishes it as the process-wide store that DB hands out.
 */
#include "orbalin/pkg/store/store.h"

#include <leveldb/db.h>

#include <mutex>

namespace orbalin::pkg::store {
namespace {

// Guards the process_store pointer only; LevelDB synchronizes calls on an open database itself.
std::mutex process_lock;
std::shared_ptr<Store> process_store;

}  // namespace

bool Sealed(std::string_view key) { return key == kUserInfo || key == kLoginRequest; }

Store::Store(std::unique_ptr<leveldb::DB> db, std::shared_ptr<platform::DataProtection> protection)
    : db_(std::move(db)), protection_(std::move(protection)) {}

Store::~Store() = default;

Result<std::shared_ptr<Store>> Store::Open(const std::string& folder,
                                           std::shared_ptr<platform::DataProtection> protection) {
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, folder, &db);
  if (!status.ok()) return platform::Fail(status.ToString());
  // LevelDB leaves deleting the database to its caller, so ownership passes to a unique_ptr at
  // once.
  return std::shared_ptr<Store>(new Store(std::unique_ptr<leveldb::DB>(db), std::move(protection)));
}

Result<> Store::Set(std::string_view key, const Json& record) {
  std::string value = record.dump();
  if (Sealed(key)) {
    // Without protection the write fails, so a sealed key's record is not stored in the clear.
    if (!protection_) return platform::Fail("no data protection for " + std::string(key));
    auto sealed = protection_->Protect(value);
    if (!sealed) return std::unexpected(sealed.error());
    value = std::move(*sealed);
  }
  return PutRaw(key, value);
}

Result<> Store::PutRaw(std::string_view key, std::string_view value) {
  leveldb::Status status = db_->Put(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()),
                                    leveldb::Slice(value.data(), value.size()));
  if (!status.ok()) return platform::Fail(status.ToString());
  return {};
}

// Unlike Get, this treats an absent key as a failure and returns a sealed record still sealed.
Result<std::string> Store::Raw(std::string_view key) {
  std::string value;
  leveldb::Status status = db_->Get(leveldb::ReadOptions(), leveldb::Slice(key.data(), key.size()), &value);
  if (!status.ok()) return platform::Fail(status.ToString());
  return value;
}

Result<bool> Store::Get(std::string_view key, Json& dest) {
  std::string value;
  leveldb::Status status = db_->Get(leveldb::ReadOptions(), leveldb::Slice(key.data(), key.size()), &value);
  // An absent key is a normal answer, not a failure, and leaves dest as it was.
  if (status.IsNotFound()) return false;
  if (!status.ok()) return platform::Fail(status.ToString());
  // A record written before protection (or by hand) is plain JSON and starts with '{'.
  if (!value.empty() && value[0] != '{' && Sealed(key)) {
    if (!protection_) return platform::Fail("no data protection for " + std::string(key));
    auto opened = protection_->Unprotect(value);
    if (!opened) return std::unexpected(opened.error());
    value = std::move(*opened);
  }
  try {
    // dest is assigned only after parse returns, so malformed text leaves its old value in place.
    dest = Json::parse(value);
  } catch (const std::exception& e) {
    return platform::Fail(e.what());
  }
  return true;
}

Result<Json> Store::GetUserInfo() {
  Json record;
  auto found = Get(kUserInfo, record);
  if (!found) return std::unexpected(found.error());
  // There is no record to return here, so what Get reports as false becomes a failure.
  if (!*found) return platform::Fail("not found");
  return record;
}

// LevelDB also reports success when the key does not exist.
Result<> Store::Delete(std::string_view key) {
  leveldb::Status status = db_->Delete(leveldb::WriteOptions(), leveldb::Slice(key.data(), key.size()));
  if (!status.ok()) return platform::Fail(status.ToString());
  return {};
}

Result<> InitDB(const std::string& config_dir, std::shared_ptr<platform::DataProtection> protection) {
  // Opening happens outside the lock, so DB callers do not wait for it, and a failure leaves the
  // current store published.
  auto opened = Store::Open(config_dir + "/db", std::move(protection));
  if (!opened) return std::unexpected(opened.error());
  std::lock_guard lock(process_lock);
  process_store = *opened;
  return {};
}

// Null until InitDB has succeeded. The caller shares ownership, so a store that a later InitDB
// replaces stays open while someone holds it.
std::shared_ptr<Store> DB() {
  std::lock_guard lock(process_lock);
  return process_store;
}

}  // namespace orbalin::pkg::store
