// The connection when the driver manager refuses a call after the connection was made, and when
// another program writes to the database right as the tool's statement lets it. Both are set up
// at the ODBC API: this executable defines SQLSetConnectAttr and SQLExecDirect, so the database
// layer linked into it calls these, which pass everything on to the real driver manager except
// the call a test makes fail, and the statement a test makes another program wait on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ProductDatabase.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"

namespace {

SQLINTEGER failAttribute = -1;  // the attribute SQLSetConnectAttr refuses, or -1 for none

// The statement SQLExecDirect runs as a transaction another program waits on (see
// LockedStatement), or nothing.
std::function<SQLRETURN(SQLHSTMT, SQLCHAR*, SQLINTEGER)> lockedStatement;
const char* lockedText = nullptr;

}  // namespace

extern "C" SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER length) {
  using Real = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLSetConnectAttr"));
  if (attribute == failAttribute) return SQL_ERROR;
  return real(dbc, attribute, value, length);
}

extern "C" SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  if (lockedText && std::strcmp(reinterpret_cast<const char*>(text), lockedText) == 0) {
    lockedText = nullptr;  // once
    return lockedStatement(stmt, text, length);
  }
  using Real = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLExecDirect"));
  return real(stmt, text, length);
}

namespace dravolin::db {
namespace {

using testing::ProductDatabase;
using testing::TestFolder;

// How many of this process's file descriptors are open on `file`.
int DescriptorsOn(const std::filesystem::path& file) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code readError;
    if (std::filesystem::read_symlink(fd.path(), readError) == file) ++n;
  }
  return n;
}

TEST(ConnectionFaults, RefusedAutoCommitStillDisconnects) {
  TestFolder folder;
  ProductDatabase db("loja.db", "CREATE TABLE vendas (id INTEGER);");
  Connection cn;
  cn.SetConnectionString(db.DataLink());
  const int before = DescriptorsOn(db.path());
  failAttribute = SQL_ATTR_AUTOCOMMIT;
  try {
    cn.Open();
    ADD_FAILURE() << "the auto-commit mode was refused";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState().substr(0, 2), "08") << e.sqlState();
  }
  failAttribute = -1;
  EXPECT_FALSE(cn.Connected());
  EXPECT_EQ(DescriptorsOn(db.path()), before) << "the driver still holds the database open";

  cn.Open();  // and the next attempt connects normally
  EXPECT_EQ(DescriptorsOn(db.path()), before + 1);
  cn.Close();
  EXPECT_EQ(DescriptorsOn(db.path()), before);
}

// Another program (a point-of-sale program on another till) writes to the database while the
// tool's statement holds the write lock: it waits on the lock, and commits the instant the lock
// is let go, before the tool has done anything else. The tool's next use must see that commit,
// in every journal mode, and must not count its own.
class AnotherWriter {
 public:
  // How long each wait of the test's may last before the test fails instead.
  static constexpr std::chrono::seconds kBound{20};

  explicit AnotherWriter(const std::filesystem::path& file) : file_(file) {}
  ~AnotherWriter() {
    if (thread_.joinable()) thread_.join();
  }

  // Starts the write, returns once it waits on the lock; false when it does not within kBound.
  bool StartAndWaitUntilBlocked(const std::string& sql) {
    thread_ = std::thread([this, sql] { Write(sql); });
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return blocked_ || done_; }) && blocked_;
  }
  // Waits until the write has committed (or failed); false when it has not ended within kBound.
  bool WaitUntilDone() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return done_; });
  }
  bool committed() const { return committed_; }

 private:
  // SQLite calls this while the lock is taken: retrying at once is committing the instant it
  // is let go. Gives up after kBound, so that a tool that never lets go fails the test.
  static int Busy(void* self, int) {
    auto* w = static_cast<AnotherWriter*>(self);
    {
      const std::lock_guard lock(w->mutex_);
      if (!w->blocked_) {
        w->blocked_ = true;
        w->giveUp_ = std::chrono::steady_clock::now() + kBound;
        w->changed_.notify_all();
      }
    }
    std::this_thread::yield();
    return std::chrono::steady_clock::now() < w->giveUp_ ? 1 : 0;
  }

  void Write(const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) sqlite3_busy_handler(db, &AnotherWriter::Busy, this);
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    const std::lock_guard lock(mutex_);
    committed_ = ok;
    done_ = true;
    changed_.notify_all();
  }

  std::string file_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false, done_ = false, committed_ = false;
  std::chrono::steady_clock::time_point giveUp_;
};

class AnotherProgramWrites : public ::testing::TestWithParam<const char*> {};

TEST_P(AnotherProgramWrites, TheInstantTheToolsStatementLetsGoOfTheLock) {
  TestFolder folder;
  ProductDatabase db("loja.db",
                     "CREATE TABLE vendas (id INTEGER); INSERT INTO vendas VALUES (1), (2);"
                     "CREATE TABLE caixa (id INTEGER); INSERT INTO caixa VALUES (1);");
  ASSERT_EQ(db.Query(std::string("PRAGMA journal_mode=") + GetParam()), GetParam());
  Connection cn;
  cn.SetConnectionString(db.DataLink());
  Command cmd(cn);
  cn.Open();
  cn.Keep();
  cmd.SetCommandText("DELETE FROM caixa");  // the tool's own commits do not count
  cmd.Execute();

  AnotherWriter writer(db.path());
  bool blocked = false, done = false;
  // The tool's DELETE holds the write lock as a transaction of its own while the other
  // program's INSERT waits on it.
  lockedText = "DELETE FROM vendas";
  lockedStatement = [&](SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
    using Real = SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLExecDirect"));
    const auto run = [&](const char* sql) {
      return real(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    };
    if (!SQL_SUCCEEDED(run("BEGIN IMMEDIATE"))) return SQLRETURN{SQL_ERROR};
    blocked = writer.StartAndWaitUntilBlocked("INSERT INTO vendas VALUES (9)");
    const SQLRETURN rc = real(stmt, text, length);
    run("COMMIT");
    done = writer.WaitUntilDone();
    return rc;
  };
  cmd.SetCommandText("DELETE FROM vendas");
  cmd.Execute();
  lockedText = nullptr;
  ASSERT_TRUE(blocked) << "the other program never waited on the tool's lock";
  ASSERT_TRUE(done) << "the other program's write did not end within "
                    << AnotherWriter::kBound.count() << " s of the lock being let go";
  ASSERT_TRUE(writer.committed());

  cmd.SetCommandText("DELETE FROM caixa");
  try {
    cmd.Execute();
    ADD_FAILURE() << "the tool went on after another program's commit";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), "08004") << e.what();
    EXPECT_NE(std::string(e.what()).find("A base de dados mudou"), std::string::npos) << e.what();
  }
  cn.Forget();
  EXPECT_EQ(db.Query("SELECT id FROM vendas"), "9") << "the other program's row stays";
}

INSTANTIATE_TEST_SUITE_P(JournalModes, AnotherProgramWrites,
                         ::testing::Values("delete", "wal", "truncate"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
}  // namespace dravolin::db
