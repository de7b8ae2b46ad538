/*
 * Stores registry-style values as rows of one SQLite table, keyed by hive, folded key path and
 * folded name, with the caller's spelling kept in separate columns. The constructor opens the
 * database, creates the table and prepares the statements. Each data call then takes the mutex,
 * binds one of these statements, steps it and leaves it reset for the next call. Begin, Commit and
 * Rollback run as plain SQL on the same connection, so data calls made between them join that
 * transaction.
 */
#include "value_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace zk::service {
namespace {

// Resets a statement when the scope ends, whatever path the call takes.
struct StmtScope {
  sqlite3_stmt* s;
  ~StmtScope() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

void BindText(sqlite3_stmt* s, int i, const std::string& t) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, because callers pass temporaries that are
  // gone before the statement is stepped.
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* p = sqlite3_column_text(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

}  // namespace

ValueStore::ValueStore(const std::string& path) {
  // The database holds password checks: nobody but the owner may read it.
  mode_t old = ::umask(077);
  // NOMUTEX turns off SQLite's own locking of the connection, so every use of db_ after
  // construction has to hold mutex_.
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  ::umask(old);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the message, so the text is copied
    // before the handle is closed.
    error_ = db_ ? sqlite3_errmsg(db_) : "cannot open the database";
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // WAL keeps readers and the writer apart and survives a killed process; synchronous=FULL
  // also makes every reported success survive a power cut. SetDurable(false) switches to
  // NORMAL, under which a commit does not wait for the disk (see the header).
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "PRAGMA busy_timeout=5000;"
      "CREATE TABLE IF NOT EXISTS reg_values ("
      "  hive INTEGER NOT NULL, key_fold TEXT NOT NULL, name_fold TEXT NOT NULL,"
      "  key TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      "  PRIMARY KEY (hive, key_fold, name_fold)) WITHOUT ROWID;";
  char* msg = nullptr;
  if (sqlite3_exec(db_, setup, nullptr, nullptr, &msg) != SQLITE_OK) {
    error_ = msg ? msg : "cannot prepare the database";
    sqlite3_free(msg);
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  get_ = Prepare("SELECT type, data FROM reg_values WHERE hive=?1 AND key_fold=?2 AND name_fold=?3");
  set_ = Prepare(
      "INSERT INTO reg_values (hive, key_fold, name_fold, key, name, type, data) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7) "
      "ON CONFLICT (hive, key_fold, name_fold) DO UPDATE SET key=?4, name=?5, type=?6, data=?7");
  delete_one_ = Prepare("DELETE FROM reg_values WHERE hive=?1 AND key_fold=?2 AND name_fold=?3");
  delete_all_ = Prepare("DELETE FROM reg_values WHERE hive=?1 AND key_fold=?2");
  // Keys below K sort between "K\" and "K]" (']' follows '\' in byte order).
  list_ = Prepare(
      "SELECT key, name, type, data FROM reg_values WHERE hive=?1 AND "
      "(key_fold=?2 OR (key_fold >= ?2 || '\\' AND key_fold < ?2 || ']')) ORDER BY key_fold, name_fold");
  if (!get_ || !set_ || !delete_one_ || !delete_all_ || !list_) {
    // The message must be read before Close, which sets db_ to null and thereby makes ok() false.
    error_ = sqlite3_errmsg(db_);
    Close();
  }
}

ValueStore::~ValueStore() { Close(); }

void ValueStore::Close() {
  // Statements go before the connection, since sqlite3_close refuses while any is left. Finalizing
  // null does nothing, so a partly prepared set is fine, and so is the destructor's second Close
  // after a failed constructor.
  for (sqlite3_stmt* s : {get_, set_, delete_one_, delete_all_, list_}) sqlite3_finalize(s);
  get_ = set_ = delete_one_ = delete_all_ = list_ = nullptr;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

sqlite3_stmt* ValueStore::Prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) == SQLITE_OK ? s : nullptr;
}

void ValueStore::SetDurable(bool durable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (durable == durable_) return;
  if (sqlite3_exec(db_, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                   nullptr) == SQLITE_OK)
    durable_ = durable;
}

bool ValueStore::Begin(bool durable) {
  // This comes before BEGIN because SQLite does not change the synchronous level inside a
  // transaction, and before the lock because SetDurable takes the same non-recursive mutex.
  SetDurable(durable);
  std::lock_guard<std::mutex> lock(mutex_);
  // IMMEDIATE takes the write lock now, so a competing writer makes Begin fail after the busy
  // timeout instead of a later Set or Delete.
  return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ValueStore::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void ValueStore::Rollback() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Autocommit is on when no transaction is open, for instance after SQLite rolled back by itself
  // on an error; then there is nothing to undo.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int32_t ValueStore::Get(uint32_t hive, const std::string& key, const std::string& name, uint32_t capacity,
                        uint32_t& type, uint32_t& stored, std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Declared after the lock, so it is destroyed first: the statement is reset while the mutex is
  // still held.
  StmtScope scope{get_};
  sqlite3_bind_int64(get_, 1, hive);
  BindText(get_, 2, FoldCase(key));
  BindText(get_, 3, FoldCase(name));
  int rc = sqlite3_step(get_);
  if (rc == SQLITE_DONE) return kStatusNotFound;
  if (rc != SQLITE_ROW) return kStatusServerError;
  type = static_cast<uint32_t>(sqlite3_column_int64(get_, 0));
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(get_, 1));
  stored = static_cast<uint32_t>(sqlite3_column_bytes(get_, 1));
  // For a 10-byte value and a capacity of 4, the caller gets kStatusMoreData with stored = 10 and
  // data untouched.
  if (stored > capacity) return kStatusMoreData;
  data.assign(p, p + stored);
  return kStatusOk;
}

int32_t ValueStore::Set(uint32_t hive, const std::string& key, const std::string& name, uint32_t type,
                        const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  StmtScope scope{set_};
  sqlite3_bind_int64(set_, 1, hive);
  BindText(set_, 2, FoldCase(key));
  BindText(set_, 3, FoldCase(name));
  BindText(set_, 4, key);
  BindText(set_, 5, name);
  sqlite3_bind_int64(set_, 6, type);
  // A zero-length blob must still be a blob, not NULL.
  sqlite3_bind_blob(set_, 7, data.empty() ? "" : static_cast<const void*>(data.data()),
                    static_cast<int>(data.size()), SQLITE_TRANSIENT);
  return sqlite3_step(set_) == SQLITE_DONE ? kStatusOk : kStatusServerError;
}

int32_t ValueStore::Delete(uint32_t hive, const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // delete_all_ matches the folded key exactly, so values of keys below it stay.
  sqlite3_stmt* s = name.empty() ? delete_all_ : delete_one_;
  StmtScope scope{s};
  sqlite3_bind_int64(s, 1, hive);
  BindText(s, 2, FoldCase(key));
  if (!name.empty()) BindText(s, 3, FoldCase(name));
  if (sqlite3_step(s) != SQLITE_DONE) return kStatusServerError;
  if (!name.empty() && sqlite3_changes(db_) == 0) return kStatusNotFound;
  return kStatusOk;
}

int32_t ValueStore::List(uint32_t hive, const std::string& key, size_t budget,
                         std::vector<ListedValue>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  StmtScope scope{list_};
  sqlite3_bind_int64(list_, 1, hive);
  // For the key soft\app the range takes in soft\app\x but not soft\app2, because '2' sorts before
  // the backslash.
  BindText(list_, 2, FoldCase(key));
  size_t used = 0;
  int rc;
  while ((rc = sqlite3_step(list_)) == SQLITE_ROW) {
    ListedValue v;
    v.key = ColumnText(list_, 0);
    v.name = ColumnText(list_, 1);
    v.type = static_cast<uint32_t>(sqlite3_column_int64(list_, 2));
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(list_, 3));
    v.data.assign(p, p + sqlite3_column_bytes(list_, 3));
    size_t cost = 16 + v.key.size() + v.name.size() + v.data.size();
    // With a budget of 100, an entry with a 10-byte key, a 4-byte name and 30 bytes of data costs
    // 60; a second one alike would reach 120, so the list ends with the first one kept in out.
    if (used + cost > budget) return kStatusMoreData;
    used += cost;
    out.push_back(std::move(v));
  }
  // The loop also ends on an error, and only SQLITE_DONE means that every row was read.
  return rc == SQLITE_DONE ? kStatusOk : kStatusServerError;
}

}  // namespace zk::service
