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
    const DatabaseError error("x", c.sqlState);
    EXPECT_EQ(error.IsConnectionFailure(), c.connection);
    EXPECT_EQ(error.IsTransient(), c.transient);
  }
}

}  // namespace
}  // namespace dravolin::db
