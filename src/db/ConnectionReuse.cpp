#include "db/ConnectionReuse.h"

#include <sys/stat.h>

#include "db/Odbc.h"

namespace dravolin::db {

namespace {

// The device and inode of a regular file at `path`, if there is one.
bool FileIdentity(const std::string& path, unsigned long long& device, unsigned long long& inode) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  device = static_cast<unsigned long long>(st.st_dev);
  inode = static_cast<unsigned long long>(st.st_ino);
  return true;
}

bool DriverCallsDead(const odbc::Handle& dbc) {
  SQLUINTEGER dead = SQL_CD_TRUE;
  const SQLRETURN rc = SQLGetConnectAttr(dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return !SQL_SUCCEEDED(rc) || dead == SQL_CD_TRUE;
}

// A link that died in silence must not hold the check up: the driver may wait for the
// answer as long as the system keeps the socket (minutes); the next connect has its own limit.
constexpr SQLULEN kCheckTimeoutSeconds = 5;

bool TrivialQueryRuns(const odbc::Handle& dbc) {
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc.get(), &stmt))) return false;
  SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kCheckTimeoutSeconds),
                 0);
  const bool ok = SQL_SUCCEEDED(SQLExecDirect(
                      stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS)) &&
                  SQL_SUCCEEDED(SQLFetch(stmt));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

}  // namespace

ConnectionReuse::ConnectionReuse(Connection& cn) : cn_(cn) {
  if (cn_.reuse_) throw DatabaseError("A ligação já reutiliza ligações");
  cn_.reuse_ = this;
  if (cn_.dbc_) Made(*cn_.dbc_);  // opened before: it will be kept too
}

ConnectionReuse::~ConnectionReuse() {
  Drop();
  cn_.reuse_ = nullptr;
}

void ConnectionReuse::Made(const odbc::Handle& dbc) {
  origin_ = {};
  SQLCHAR name[1024] = {};
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(SQLGetInfo(dbc.get(), SQL_DATABASE_NAME, name, sizeof name, &length)) &&
      length > 0 && static_cast<std::size_t>(length) < sizeof name) {
    std::string file(reinterpret_cast<const char*>(name), static_cast<std::size_t>(length));
    if (FileIdentity(file, origin_.device, origin_.inode)) origin_.file = std::move(file);
  }
}

void ConnectionReuse::Keep(std::unique_ptr<odbc::Handle> dbc) noexcept {
  Drop();
  kept_ = std::move(dbc);
}

std::unique_ptr<odbc::Handle> ConnectionReuse::TakeBack() {
  if (!kept_) return nullptr;
  bool sameDatabase = true;
  if (!origin_.file.empty()) {
    unsigned long long device = 0, inode = 0;
    sameDatabase = FileIdentity(origin_.file, device, inode) && device == origin_.device &&
                   inode == origin_.inode;
  }
  if (!sameDatabase || DriverCallsDead(*kept_) || !TrivialQueryRuns(*kept_)) {
    Drop();
    return nullptr;
  }
  return std::move(kept_);
}

void ConnectionReuse::Release() noexcept {
  Drop();
  // The explicit open's connection, when no statement has used it yet, goes as well.
  if (cn_.dbc_ && cn_.users_ == 0) {
    SQLDisconnect(cn_.dbc_->get());
    cn_.dbc_.reset();
  }
}

void ConnectionReuse::Drop() noexcept {
  if (!kept_) return;
  SQLDisconnect(kept_->get());
  kept_.reset();
}

}  // namespace dravolin::db
