// What the driver says of a kept connection, faked at the ODBC API: this executable defines
// SQLGetConnectAttr, so the database layer linked into it asks this one whether a connection is
// dead, and it answers as the test says for the next questions, passing everything else on to
// the real driver manager. The connection is FreeTDS's to the scripted endpoint, so that every
// login and statement is counted on the wire.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"
#include "db/Table.h"
#include "tds/TdsDataLink.h"

namespace {

// How the next questions about SQL_ATTR_CONNECTION_DEAD are answered: so many times "dead",
// then so many times "alive", then truly.
int deadAnswers = 0;
int aliveAnswers = 0;

}  // namespace

extern "C" SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER length, SQLINTEGER* outLength) {
  using Real = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLGetConnectAttr"));
  if (attribute == SQL_ATTR_CONNECTION_DEAD && (deadAnswers > 0 || aliveAnswers > 0)) {
    *static_cast<SQLUINTEGER*>(value) = deadAnswers > 0 ? SQL_CD_TRUE : SQL_CD_FALSE;
    --(deadAnswers > 0 ? deadAnswers : aliveAnswers);
    return SQL_SUCCESS;
  }
  return real(dbc, attribute, value, length, outLength);
}

namespace dravolin::db {
namespace {

namespace tds = testing::tds;

constexpr const char* kScript =
    "login sa segredo Loja\ncatalog Loja created \"2024-05-06 07:08:09.100\"\n"
    "table AD (id int) rows 2\ntable AL (id int) rows 2\n"
    "table numdoc (id int IDENTITY(1,1) PRIMARY KEY, VD int NOT NULL)\n";

// The connection kept between uses, as a run keeps it, after a first DELETE on it.
class DriversWord : public ::testing::Test {
 protected:
  DriversWord() : endpoint_(std::make_unique<tds::Endpoint>(tds::Script::Parse(kScript))) {}
  ~DriversWord() override { deadAnswers = aliveAnswers = 0; }

  void SetUp() override {
    if (!testing::HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
    cn.SetConnectionString(
        testing::SqlOleDbLink("User ID=sa;Password=segredo;Initial Catalog=Loja;" +
                              testing::DataSourceOf(*endpoint_) + "Connect Timeout=5"));
    cn.Open();
    cn.Keep();
    Run("DELETE FROM AD");
  }

  void Run(const std::string& sql) {
    cmd.SetCommandText(sql);
    cmd.Execute();
  }
  void InsertNumberingRow() {
    numdoc.SetTableName("numdoc");
    numdoc.Open();
    numdoc.Append();
    numdoc.FindField("VD")->SetAsInteger(0);
    numdoc.Post();
    numdoc.Close();
  }
  // Every connection to the old server is gone; the new one answers on the same port.
  void RestartServer() {
    const std::uint16_t port = endpoint_->port();
    endpoint_.reset();
    endpoint_ = std::make_unique<tds::Endpoint>(tds::Script::Parse(kScript), port);
  }
  // The statements the server has had, each with the number of the login it came on.
  std::vector<std::pair<std::string, int>> Sent() const {
    std::vector<std::pair<std::string, int>> sent;
    for (const tds::Batch& b : endpoint_->Snapshot().batches)
      if (b.utf8 != Connection::kServerIdentityQuery) sent.emplace_back(b.utf8, b.connection);
    return sent;
  }
  int Logins() const { return static_cast<int>(endpoint_->Snapshot().logins.size()); }

  std::unique_ptr<tds::Endpoint> endpoint_;
  Connection cn;
  Command cmd{cn};
  Table numdoc{cn};
};

using Batches = std::vector<std::pair<std::string, int>>;

// Reported dead before it is used: nothing goes out on it; the work goes out once, on a new
// login, even the work that may never run twice.
TEST_F(DriversWord, ReportedDeadTheInsertGoesOutOnceOnAFreshLogin) {
  deadAnswers = 1;
  Run("INSERT INTO AL VALUES (7)");
  EXPECT_EQ(Sent(), (Batches{{"DELETE FROM AD", 1}, {"INSERT INTO AL VALUES (7)", 2}}));
  EXPECT_EQ(Logins(), 2);
  EXPECT_EQ(endpoint_->Query("Loja", "SELECT count(*) FROM AL"),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_F(DriversWord, ReportedDeadTheNumberingRowGoesOutOnceOnAFreshLogin) {
  deadAnswers = 1;
  InsertNumberingRow();
  EXPECT_EQ(Sent(), (Batches{{"DELETE FROM AD", 1},
                             {"SELECT * FROM \"numdoc\" WHERE 1=0", 2},
                             {"INSERT INTO \"numdoc\" (\"VD\") VALUES (0)", 2}}));
  EXPECT_EQ(Logins(), 2);
}

// Reported alive but lost (the server restarted in between): a DELETE finds out and runs once
// more on a fresh login; an INSERT ends there with the driver's message and is not sent again.
TEST_F(DriversWord, ReportedAliveButLostADeleteRunsOnceMoreOnAFreshLogin) {
  RestartServer();
  aliveAnswers = 1;
  Run("DELETE FROM AL");
  EXPECT_EQ(Sent(), (Batches{{"DELETE FROM AL", 1}}));
  EXPECT_EQ(Logins(), 1);
  EXPECT_EQ(endpoint_->Query("Loja", "SELECT count(*) FROM AL"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(DriversWord, ReportedAliveButLostAnInsertEndsWithTheDriversMessage) {
  RestartServer();
  aliveAnswers = 1;
  try {
    Run("INSERT INTO AL VALUES (7)");
    ADD_FAILURE() << "an INSERT on a lost connection must not go on as if done";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.IsTransient()) << e.sqlState() << " " << e.what();
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_TRUE(Sent().empty()) << "never sent again on a fresh login";
  EXPECT_EQ(Logins(), 0);
}

}  // namespace
}  // namespace dravolin::db
