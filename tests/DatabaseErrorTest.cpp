#include <gtest/gtest.h>

#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

TEST(DatabaseError, OnlyConnectionTimeOutCancelAndDeadlockStatesAreTransient) {
  struct Case {
    const char* sqlState;
    bool transient;
  };
  const Case cases[] = {
      {"08001", true},  {"08S01", true},  {"08003", true},  {"08004", true},  {"HYT00", true},
      {"HYT01", true},  {"HY008", true},  {"40001", true},  {"42S02", false}, {"42S22", false},
      {"42000", false}, {"23000", false}, {"22003", false}, {"HY000", false}, {"40002", false},
      {"01000", false}, {"0", false},     {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sqlState);
    const DatabaseError error("x", c.sqlState);
    EXPECT_EQ(error.IsTransient(), c.transient);
  }
}

}  // namespace
}  // namespace dravolin::db
