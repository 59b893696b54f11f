#pragma once
// What the connection, command and table components do whatever the driver: one list of
// behaviours, run over a fixture per driver. A driver fixture gives the same small product
// schema (vendas, "FA Anuladas", cartoes, fullsync, numdoc) and:
//   bool Available()            whether its driver is installed (else the test is skipped)
//   SecretBytes DataLink()      a clear data link that reaches it
//   std::string Query(sql)      rows in SQLite's SQL, one line a row, values "|"-separated
//   kMissingTable, kMissingTableState   the driver's message and SQLSTATE for a missing table
//   kRowsAfterRefusedPost       the rows left by a post of VD=9, which the database refuses
//                               (after the row went in on SQLite; before it on the server)
// Each driver's test file instantiates the list for its fixture.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Table.h"

namespace dravolin::db {

template <class Driver>
class DbBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver.Available()) GTEST_SKIP() << "the driver is not installed";
    cn.SetConnectionString(driver.DataLink());
  }

  void Run(const std::string& sql) {
    cmd.SetCommandText(sql);
    cmd.Execute();
  }
  long Count(const std::string& table) {
    return std::stol(driver.Query("SELECT COUNT(*) FROM " + table));
  }

  Driver driver;
  Connection cn;
  Command cmd{cn};
  Table numbering{cn};
};

TYPED_TEST_SUITE_P(DbBehaviour);

TYPED_TEST_P(DbBehaviour, StatementsRunAsWrittenAndTakeEffect) {
  this->cn.Open();
  this->Run("DELETE FROM vendas");
  this->Run("DELETE FROM [FA Anuladas]");
  this->Run("UPDATE cartoes SET estado=0, mingrupo=minimo, maxgrupo=maximo");
  this->Run("UPDATE cartoes SET saldo=0");
  this->Run("DELETE FROM fullsync");
  this->Run("INSERT INTO fullsync (sync) VALUES (1)");
  this->Run("SELECT * FROM cartoes");  // a result set is simply dropped
  EXPECT_EQ(this->Count("vendas"), 0);
  EXPECT_EQ(this->Count("[FA Anuladas]"), 0);
  EXPECT_EQ(
      this->driver.Query("SELECT id, saldo, estado, mingrupo, maxgrupo FROM cartoes ORDER BY id"),
      "1|0.0|0|10|20\n2|0.0|0|30|40");
  EXPECT_EQ(this->driver.Query("SELECT sync FROM fullsync"), "1");
}

TYPED_TEST_P(DbBehaviour, MissingTableFailsWithTheDriversMessage) {
  try {
    this->Run("DELETE FROM naoexiste");
    FAIL() << "the table does not exist";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), TypeParam::kMissingTableState);
    EXPECT_NE(std::string(e.what()).find(TypeParam::kMissingTable), std::string::npos) << e.what();
  }
  EXPECT_FALSE(this->cn.Connected());
  this->Run("DELETE FROM vendas");  // the connection is usable afterwards
  EXPECT_EQ(this->Count("vendas"), 0);
}

TYPED_TEST_P(DbBehaviour, OpenTableHoldsTheConnectionForStatementsToo) {
  this->numbering.SetTableName("numdoc");
  this->numbering.Open();
  EXPECT_TRUE(this->cn.Connected());
  this->Run("DELETE FROM vendas");
  EXPECT_TRUE(this->cn.Connected());
  this->numbering.Close();
  EXPECT_FALSE(this->cn.Connected());
}

TYPED_TEST_P(DbBehaviour, NumberingRowGetsTheFieldsSetAndDefaultsElsewhere) {
  Table& numdoc = this->numbering;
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
  EXPECT_EQ(this->driver.Query("SELECT vd, FA, Serie, Ano FROM numdoc"), "0|0|A|2026");
}

TYPED_TEST_P(DbBehaviour, AbandonedRowIsNeverInserted) {
  Table& numdoc = this->numbering;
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
  EXPECT_EQ(this->driver.Query("SELECT vd, FA, Serie, Ano FROM numdoc"), "NULL|NULL|A|2026");
}

TYPED_TEST_P(DbBehaviour, MissingNumberingTableFailsToOpen) {
  this->numbering.SetTableName("naoexiste");
  EXPECT_THROW(this->numbering.Open(), DatabaseError);
  EXPECT_FALSE(this->numbering.Active());
  EXPECT_FALSE(this->cn.Connected());
}

TYPED_TEST_P(DbBehaviour, CloseLeavesTheConnectionToTheOpenTable) {
  Table& numdoc = this->numbering;
  numdoc.SetTableName("numdoc");
  numdoc.Open();
  this->cn.Close();  // the table still holds it: nothing to close yet
  EXPECT_TRUE(this->cn.Connected());
  this->Run("DELETE FROM vendas");
  EXPECT_TRUE(this->cn.Connected()) << "a statement must not close the table's connection";
  numdoc.Append();
  numdoc.FindField("VD")->SetAsInteger(0);
  numdoc.Post();
  numdoc.Close();
  EXPECT_FALSE(this->cn.Connected());
  EXPECT_EQ(this->driver.Query("SELECT vd FROM numdoc"), "0");
}

TYPED_TEST_P(DbBehaviour, RowIsPostedAtMostOnceEvenWhenThePostFails) {
  Table& numdoc = this->numbering;
  numdoc.SetTableName("numdoc");
  numdoc.Open();
  numdoc.Append();
  numdoc.FindField("VD")->SetAsInteger(9);  // refused by the database
  EXPECT_THROW(numdoc.Post(), DatabaseError);
  EXPECT_THROW(numdoc.Post(), std::logic_error) << "the row was posted already";
  numdoc.Close();
  EXPECT_EQ(this->Count("numdoc"), TypeParam::kRowsAfterRefusedPost);
}

REGISTER_TYPED_TEST_SUITE_P(DbBehaviour, StatementsRunAsWrittenAndTakeEffect,
                            MissingTableFailsWithTheDriversMessage,
                            OpenTableHoldsTheConnectionForStatementsToo,
                            NumberingRowGetsTheFieldsSetAndDefaultsElsewhere,
                            AbandonedRowIsNeverInserted, MissingNumberingTableFailsToOpen,
                            CloseLeavesTheConnectionToTheOpenTable,
                            RowIsPostedAtMostOnceEvenWhenThePostFails);

}  // namespace dravolin::db
