// The daemon's value store: registry-style values (hive, key path, value name -> type, data)
// in one SQLite database. Key paths and names are matched without regard to ASCII case and
// keep the spelling of their last writer. Thread-safe: one connection behind a mutex.
//
// Every write is committed before its call returns. A durable commit (the default) reaches
// the disk first; a commit made with SetDurable(false) survives a killed service but may be
// lost to a power cut or a system crash, together with the other non-durable commits after
// the last durable one (the database itself stays sound).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/protocol.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zk::service {

class ValueStore {
 public:
  // Opens (creating when missing) the database at `path`. On failure ok() is false and
  // error() says why.
  explicit ValueStore(const std::string& path);
  ~ValueStore();
  ValueStore(const ValueStore&) = delete;
  ValueStore& operator=(const ValueStore&) = delete;

  bool ok() const { return db_ != nullptr; }
  const std::string& error() const { return error_; }

  // Status codes as in protocol.h. Get copies at most `capacity` bytes: kStatusMoreData
  // (type and stored length set, no data) when the value is longer.
  int32_t Get(uint32_t hive, const std::string& key, const std::string& name, uint32_t capacity,
              uint32_t& type, uint32_t& stored, std::vector<uint8_t>& data);
  int32_t Set(uint32_t hive, const std::string& key, const std::string& name, uint32_t type,
              const std::vector<uint8_t>& data);
  // A named delete removes one value (kStatusNotFound when absent); an empty name removes
  // every value of the key and succeeds.
  int32_t Delete(uint32_t hive, const std::string& key, const std::string& name);
  // Every value of the key and the keys below it, stopping before `budget` bytes of entries
  // (kStatusMoreData when some were left out).
  int32_t List(uint32_t hive, const std::string& key, size_t budget, std::vector<ListedValue>& out);

  // Whether the following commits wait for the disk.
  void SetDurable(bool durable);
  // One transaction around several calls: Begin, the calls, then Commit (false when it
  // failed; the calls' changes are then gone) or Rollback.
  bool Begin(bool durable);
  bool Commit();
  void Rollback();

 private:
  sqlite3_stmt* Prepare(const char* sql);
  void Close();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string error_;
  bool durable_ = true;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* set_ = nullptr;
  sqlite3_stmt* delete_one_ = nullptr;
  sqlite3_stmt* delete_all_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
};

}  // namespace zk::service
