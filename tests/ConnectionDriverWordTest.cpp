// What the driver says of a kept connection, faked at the ODBC API: this executable defines
// SQLGetConnectAttr, so the database layer linked into it asks this one whether a connection is
// dead, and it answers as the test says for the next questions, passing everything else on to
// the real driver manager. The connection is FreeTDS's to the scripted endpoint, so that every
// login and statement is counted on the wire.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"
#include "db/Table.h"
#include "tds/TdsDataLink.h"

namespace {

// How the next questions about SQL_ATTR_CONNECTION_DEAD are answered, in turn (true: "dead"),
// then truly.
std::deque<bool> answers;
constexpr bool kDead = true, kAlive = false;

}  // namespace

extern "C" SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER length, SQLINTEGER* outLength) {
  using Real = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLGetConnectAttr"));
  if (attribute == SQL_ATTR_CONNECTION_DEAD && !answers.empty()) {
    *static_cast<SQLUINTEGER*>(value) = answers.front() ? SQL_CD_TRUE : SQL_CD_FALSE;
    answers.pop_front();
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
  ~DriversWord() override { answers.clear(); }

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
  answers = {kDead};
  Run("INSERT INTO AL VALUES (7)");
  EXPECT_EQ(Sent(), (Batches{{"DELETE FROM AD", 1}, {"INSERT INTO AL VALUES (7)", 2}}));
  EXPECT_EQ(Logins(), 2);
  EXPECT_EQ(endpoint_->Query("Loja", "SELECT count(*) FROM AL"),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_F(DriversWord, ReportedDeadTheNumberingRowGoesOutOnceOnAFreshLogin) {
  answers = {kDead};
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
  answers = {kAlive};
  Run("DELETE FROM AL");
  EXPECT_EQ(Sent(), (Batches{{"DELETE FROM AL", 1}}));
  EXPECT_EQ(Logins(), 1);
  EXPECT_EQ(endpoint_->Query("Loja", "SELECT count(*) FROM AL"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

// A driver that reports the loss of a kept connection only as the statement's failure (08S01),
// and not in the connection's state: the DELETE runs once more on a fresh login, never again on
// the lost connection, and the run goes on there.
TEST_F(DriversWord, LostButNotReportedDeadADeleteRunsOnceMoreOnAFreshLogin) {
  RestartServer();
  // Taken back alive; the statement's failure makes it lost (08S01); then, asked again, alive.
  answers = {kAlive, kDead, kAlive};
  Run("DELETE FROM AL");
  Run("DELETE FROM AD");
  EXPECT_EQ(Sent(), (Batches{{"DELETE FROM AL", 1}, {"DELETE FROM AD", 1}}));
  EXPECT_EQ(Logins(), 1);
}

TEST_F(DriversWord, ReportedAliveButLostAnInsertEndsWithTheDriversMessage) {
  RestartServer();
  answers = {kAlive};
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
