/*
 * Checks how a DatabaseError is classified from what the driver reported, using two tables of
 * cases and no database. The first test builds errors from a SQLSTATE alone and asks whether the
 * connection failed and whether a retry may help. The second adds native code and message text,
 * and asks whether another driver is worth trying.
 */
#include <gtest/gtest.h>

#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

TEST(DatabaseError, OnlyConnectionTimeOutCancelAndDeadlockStatesAreTransient) {
  struct Case {
    const char* sqlState;
    bool connection;  // the connection was lost or not made
    bool transient;   // the statement may run if tried again
  };
  // Connection states are a subset of the transient ones: HYT00 is transient with the connection
  // still counted as up. Near misses pin the match down: 40002 differs from 40001 in one digit,
  // 80001 from 08001 in digit order, and "0" and "" are shorter than a two-character class.
  const Case cases[] = {
      {"08001", true, true},   {"08S01", true, true},   {"08003", true, true},
      {"08004", true, true},   {"HYT00", false, true},  {"HYT01", false, true},
      {"HY008", false, true},  {"40001", false, true},  {"42S02", false, false},
      {"42S22", false, false}, {"42000", false, false}, {"23000", false, false},
      {"22003", false, false}, {"HY000", false, false}, {"40002", false, false},
      {"01000", false, false}, {"0", false, false},     {"", false, false},
      {"80001", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sqlState);
    // The text stays the same for each row, so only the SQLSTATE can change the answers.
    const DatabaseError error("x", c.sqlState);
    EXPECT_EQ(error.IsConnectionFailure(), c.connection);
    EXPECT_EQ(error.IsTransient(), c.transient);
  }
}

// ---- Another driver after a failure --------------------------------------------------------
TEST(AnotherDriver, OnlyAfterATlsFailure) {
  struct Case {
    const char* state;
    long native;
    const char* text;
    bool retry;
  };
  // SQLSTATE 08001 appears with both answers, so the state alone cannot decide; the rows expecting
  // true have differing native codes but share an SSL message.
  const Case cases[] = {
      {"08001", -2146893019,
       "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: The certificate chain was issued "
       "by an authority that is not trusted.",
       true},
      {"08001", -2146893007, "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider", true},
      {"08001", -1,
       "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: [error:0A000086:SSL "
       "routines::certificate verify failed]",
       true},
      {"08001", 18, "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SSL Security error", true},
      {"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'.", false},
      {"42000", 4060, "Cannot open database \"Loja\" requested by the login.", false},
      {"08004", 4060, "Cannot open database \"Loja\" requested by the login.", false},
      {"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source", false},
      {"08S01", 20009, "Unable to connect: Adaptive Server is unavailable or does not exist",
       false},
      {"HYT00", 0, "Login timeout expired", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AnotherDriverMayConnect(DatabaseError(c.text, c.state, c.native)), c.retry);
  }
}

}  // namespace
}  // namespace dravolin::db
