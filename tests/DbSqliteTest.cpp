// The connection, command and table components on a real SQLite database through the
// SQLite3 ODBC driver.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ProductDatabase.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"
#include "db/Table.h"

namespace dravolin::db {
namespace {

using testing::ProductDatabase;
using testing::TestFolder;

const char* kSchema = R"sql(
  CREATE TABLE vendas (id INTEGER PRIMARY KEY, total REAL);
  INSERT INTO vendas (total) VALUES (1.5), (2.5);
  CREATE TABLE [FA Anuladas] (id INTEGER);
  INSERT INTO [FA Anuladas] VALUES (1);
  CREATE TABLE cartoes (id INTEGER, saldo REAL, estado INTEGER, mingrupo INTEGER,
                        maxgrupo INTEGER, minimo INTEGER, maximo INTEGER);
  INSERT INTO cartoes VALUES (1, 9.5, 3, 0, 0, 10, 20), (2, 1.0, 1, 5, 5, 30, 40);
  CREATE TABLE fullsync (sync INTEGER);
  CREATE TABLE numdoc (vd INTEGER, FA INTEGER, Serie TEXT DEFAULT 'A', Ano INTEGER DEFAULT 2026);
)sql";

class Sqlite : public ::testing::Test {
 protected:
  Sqlite() : db("loja.db", kSchema) { cn.SetConnectionString(db.DataLink()); }

  void Run(const std::string& sql) {
    cmd.SetCommandText(sql);
    cmd.Execute();
  }

  TestFolder folder;
  ProductDatabase db;
  Connection cn;
  Command cmd{cn};
  Table numdoc{cn};
};

TEST_F(Sqlite, StatementsRunAsWrittenAndTakeEffect) {
  cn.Open();
  Run("DELETE FROM vendas");
  Run("DELETE FROM [FA Anuladas]");
  Run("UPDATE cartoes SET estado=0, mingrupo=minimo, maxgrupo=maximo");
  Run("UPDATE cartoes SET saldo=0");
  Run("DELETE FROM fullsync");
  Run("INSERT INTO fullsync (sync) VALUES (1)");
  Run("SELECT * FROM cartoes");  // a result set is simply dropped
  EXPECT_EQ(db.Count("vendas"), 0);
  EXPECT_EQ(db.Count("[FA Anuladas]"), 0);
  EXPECT_EQ(db.Query("SELECT id, saldo, estado, mingrupo, maxgrupo FROM cartoes ORDER BY id"),
            "1|0.0|0|10|20\n2|0.0|0|30|40");
  EXPECT_EQ(db.Query("SELECT sync FROM fullsync"), "1");
}

TEST_F(Sqlite, MissingTableFailsWithTheDriversMessage) {
  try {
    Run("DELETE FROM naoexiste");
    FAIL() << "the table does not exist";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), "HY000");
    EXPECT_NE(std::string(e.what()).find("no such table: naoexiste"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(cn.Connected());
  Run("DELETE FROM vendas");  // the connection is usable afterwards
  EXPECT_EQ(db.Count("vendas"), 0);
}

TEST_F(Sqlite, OpeningAMissingDatabaseFails) {
  std::filesystem::remove(db.path());
  EXPECT_THROW(cn.Open(), DatabaseError);
  EXPECT_FALSE(cn.Connected());
  EXPECT_FALSE(std::filesystem::exists(db.path())) << "nothing may be created";
}

TEST_F(Sqlite, ConnectionIsHeldUntilTheFirstStatementThenReopenedForEachUse) {
  cn.Open();
  EXPECT_TRUE(cn.Connected());
  Run("DELETE FROM vendas");
  EXPECT_FALSE(cn.Connected()) << "the first statement releases the explicit open";

  // Swap another database file in under the same name: a kept connection would not see it.
  {
    ProductDatabase other("other.db",
                          "CREATE TABLE vendas (id INTEGER); INSERT INTO vendas VALUES (7);");
  }
  std::filesystem::rename("other.db", db.path());
  ProductDatabase swapped(db.path());
  ASSERT_EQ(swapped.Count("vendas"), 1);
  Run("DELETE FROM vendas");
  EXPECT_EQ(swapped.Count("vendas"), 0);
  EXPECT_FALSE(cn.Connected());

  // A statement that cannot reconnect fails like any other.
  std::filesystem::remove(db.path());
  EXPECT_THROW(Run("DELETE FROM vendas"), DatabaseError);
}

TEST_F(Sqlite, OpenTableHoldsTheConnectionForStatementsToo) {
  numdoc.SetTableName("numdoc");
  numdoc.Open();
  EXPECT_TRUE(cn.Connected());
  Run("DELETE FROM vendas");
  EXPECT_TRUE(cn.Connected());
  numdoc.Close();
  EXPECT_FALSE(cn.Connected());
}

TEST_F(Sqlite, NumberingRowGetsTheFieldsSetAndDefaultsElsewhere) {
  numdoc.SetTableName("numdoc");
  numdoc.Open();
  numdoc.Append();
  Table::Field* vd = numdoc.FindField("VD");
  ASSERT_NE(vd, nullptr);
  EXPECT_EQ(vd->FieldName(), "vd");
  vd->SetAsInteger(0);
  ASSERT_NE(numdoc.FindField("fa"), nullptr);
  numdoc.FindField("fa")->SetAsInteger(0);
  EXPECT_EQ(numdoc.FindField("TK"), nullptr);
  numdoc.Post();
  numdoc.Close();
  EXPECT_EQ(db.Query("SELECT vd, FA, Serie, Ano FROM numdoc"), "0|0|A|2026");
}

TEST_F(Sqlite, AbandonedRowIsNeverInserted) {
  numdoc.SetTableName("numdoc");
  numdoc.Open();
  numdoc.Append();
  numdoc.FindField("VD")->SetAsInteger(5);
  numdoc.Close();
  numdoc.Open();
  numdoc.Append();
  numdoc.FindField("FA")->SetAsInteger(6);
  numdoc.Open();  // opened again: the unposted row goes
  EXPECT_THROW(numdoc.Post(), std::logic_error) << "no row to post: a programming error";
  numdoc.Append();
  numdoc.Post();  // nothing set: the database's defaults only
  numdoc.Close();
  EXPECT_EQ(db.Query("SELECT vd, FA, Serie, Ano FROM numdoc"), "NULL|NULL|A|2026");
}

// Another program holds the database locked. The driver waits for a lock once while
// connecting and twice for a statement (preparing it, then running it); every one of those
// waits together must end within the command time-out, then the driver's message is shown.
// Measured from above only, with a wide margin; a bound missed shows up as twice the bound.
TEST_F(Sqlite, ALockedDatabaseKeepsNoWaitPastTheCommandTimeOut) {
  constexpr int kBound = 4;
  constexpr double kMargin = 3.0;
  cn.SetCommandTimeoutSeconds(kBound);
  testing::ExclusiveLock lock(db);
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto start = std::chrono::steady_clock::now();
  cn.Open();
  ASSERT_LE(since(start), kBound + kMargin) << "connecting waited past the bound";
  start = std::chrono::steady_clock::now();
  try {
    Run("DELETE FROM vendas");
    ADD_FAILURE() << "the database is locked";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), "HYT00") << e.what();
    EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
  }
  EXPECT_LE(since(start), kBound + kMargin) << "the statement waited past the bound";
}

#ifndef _WIN32  // the trace read here is unixODBC's
// The statements a command ran, each with the query time-out it was given before it ran
// (or -1), from the driver manager's trace of every call.
std::vector<long> QueryTimeOutsOfExecutedStatements(const std::string& trace) {
  std::ifstream in(trace);
  std::map<std::string, long> timeouts;  // statement handle -> seconds
  std::vector<long> executed;
  std::string line, function, handle, attribute;
  while (std::getline(in, line)) {
    if (line.rfind("[ODBC]", 0) == 0) {
      function = line;
      continue;
    }
    std::istringstream words(line);
    std::string key, equals, value;
    words >> key >> equals >> value;
    if (equals != "=") continue;
    if (key == "Statement") {
      handle = value;
      if (function.find("SQLExecDirect") != std::string::npos)
        executed.push_back(timeouts.count(handle) ? timeouts[handle] : -1);
    } else if (key == "Attribute") {
      attribute = value;
    } else if (key == "Value" && attribute == "SQL_ATTR_QUERY_TIMEOUT" &&
               function.find("SQLSetStmtAttr") != std::string::npos) {
      timeouts[handle] = std::stol(value, nullptr, 16);
    }
  }
  return executed;
}

TEST_F(Sqlite, StatementsRunWithTheThirtySecondCommandTimeOut) {
  // The SQLite3 driver accepts a query time-out but neither keeps nor honours it, so the
  // driver manager's trace shows what each statement was given.
  const std::string trace = (folder.path() / "odbc.trace").string();
  cn.Open();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(cn.dbc().get(), SQL_ATTR_TRACEFILE,
                                              const_cast<char*>(trace.c_str()), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(cn.dbc().get(), SQL_ATTR_TRACE,
                                              reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_ON), 0)));
  Run("DELETE FROM vendas");
  Run("DELETE FROM fullsync");
  cn.Open();
  SQLSetConnectAttr(cn.dbc().get(), SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF),
                    0);
  cn.Close();
  EXPECT_EQ(QueryTimeOutsOfExecutedStatements(trace), (std::vector<long>{30, 30}));
}
#endif

TEST_F(Sqlite, MissingNumberingTableFailsToOpen) {
  numdoc.SetTableName("naoexiste");
  EXPECT_THROW(numdoc.Open(), DatabaseError);
  EXPECT_FALSE(numdoc.Active());
  EXPECT_FALSE(cn.Connected());
}

TEST_F(Sqlite, CloseLeavesTheConnectionToTheOpenTable) {
  numdoc.SetTableName("numdoc");
  numdoc.Open();
  cn.Close();  // the table still holds it: nothing to close yet
  EXPECT_TRUE(cn.Connected());
  Run("DELETE FROM vendas");
  EXPECT_TRUE(cn.Connected()) << "a statement must not close the table's connection";
  numdoc.Append();
  numdoc.FindField("VD")->SetAsInteger(0);
  numdoc.Post();
  numdoc.Close();
  EXPECT_FALSE(cn.Connected());
  EXPECT_EQ(db.Query("SELECT vd FROM numdoc"), "0");
}

TEST_F(Sqlite, RowIsPostedAtMostOnceEvenWhenThePostFails) {
  // The trigger fails the INSERT after the row went in (FAIL keeps the statement's changes).
  db.Exec(
      "CREATE TRIGGER recusa AFTER INSERT ON numdoc BEGIN SELECT RAISE(FAIL, 'recusado'); "
      "END;");
  numdoc.SetTableName("numdoc");
  numdoc.Open();
  numdoc.Append();
  numdoc.FindField("VD")->SetAsInteger(0);
  EXPECT_THROW(numdoc.Post(), DatabaseError);
  EXPECT_THROW(numdoc.Post(), std::logic_error) << "the row was posted already";
  numdoc.Close();
  EXPECT_EQ(db.Count("numdoc"), 1);
}

// Text beyond ASCII crosses the driver manager intact, both ways: the connection string (a
// database in an accented folder, which the driver must open as named, NoCreat=1, next to an
// accented user and password, which this driver ignores), statements, column names and the
// driver's own messages.
TEST(SqliteText, AccentedNamesReachTheDriverAndComeBackIntact) {
  TestFolder folder;
  // Under Wine the host's SQLite3 driver, which has no wide calls, gets the connection string
  // through a conversion that is not UTF-8: there, a path beyond ASCII cannot reach it as named.
  const bool accentedPath = !testing::UnderWine();
  const std::filesystem::path dir(accentedPath ? u8"Lojas São João" : u8"Lojas");
  const std::filesystem::path file(accentedPath ? u8"numeração.db" : u8"loja.db");
  std::filesystem::create_directory(dir);
  ProductDatabase db(dir / file, R"sql(
    CREATE TABLE "numeração" ("Série" TEXT DEFAULT 'Ç', VD INTEGER);
    CREATE TABLE "lançamentos" (id INTEGER); INSERT INTO "lançamentos" VALUES (1);
  )sql");
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files.insert(testing::Utf8(e.path().filename()));
  ASSERT_EQ(files, std::set<std::string>{testing::Utf8(file)}) << "the driver got another name";

  Connection cn;
  cn.SetConnectionString(
      testing::WindowsDataLink(db.InitString() + u";User ID=José;Password=pãoçÉ"));
  Command cmd(cn);
  cmd.SetCommandText("DELETE FROM \"lançamentos\"");
  cmd.Execute();
  EXPECT_EQ(db.Count("\"lançamentos\""), 0);

  cmd.SetCommandText("DELETE FROM \"inexistência\"");
  try {
    cmd.Execute();
    FAIL() << "no such table";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: inexistência"), std::string::npos)
        << e.what();
  }

  Table numdoc(cn);
  numdoc.SetTableName("numeração");
  numdoc.Open();
  Table::Field* serie = numdoc.FindField("SéRIE");
  ASSERT_NE(serie, nullptr);
  EXPECT_EQ(serie->FieldName(), "Série");
  numdoc.Append();
  numdoc.FindField("vd")->SetAsInteger(0);
  numdoc.Post();
  numdoc.Close();
  EXPECT_EQ(db.Query("SELECT \"Série\", VD FROM \"numeração\""), "Ç|0");
}

}  // namespace
}  // namespace dravolin::db
