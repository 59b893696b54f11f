// Driver fallback on the wire: the real FreeTDS driver against the scripted endpoint, with the
// test's own driver list (ODBCSYSINI) registering the FreeTDS library a second time, under the
// name of Microsoft's ODBC Driver 17, so that the choice between two drivers can be watched
// through one real driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "TdsDataLink.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

using testing::DataSourceOf;
using testing::HasFreeTds;
using testing::WindowsDataLink;
namespace tds = testing::tds;

constexpr const char* kSecondName = "ODBC Driver 17 for SQL Server";

bool HasSecondName() {
  odbc::Handle env(SQL_HANDLE_ENV, SQLHANDLE{});
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  const std::vector<std::string> drivers = odbc::InstalledDrivers(env);
  return std::find(drivers.begin(), drivers.end(), kSecondName) != drivers.end();
}

datalink::Bytes Link(const std::string& initString) {
  return WindowsDataLink(tds::Utf8ToUtf16(initString));
}

// A refused login is the server's answer, whichever driver asks: no second driver is tried.
TEST(TdsDriverFallback, RefusedLoginIsNotTriedThroughAnotherDriver) {
  if (!HasFreeTds() || !HasSecondName())
    GTEST_SKIP() << "the test's driver list (FreeTDS under a second name) is not in use";
  tds::Endpoint endpoint(tds::Script::Parse("user sa\npassword segredo\n"));
  Connection cn;
  cn.SetConnectionString(Link("Provider=MSOLEDBSQL;User ID=sa;Password=errada;" +
                              DataSourceOf(endpoint) + "Connect Timeout=5"));
  try {
    cn.Open();
    FAIL() << "the password is wrong";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.nativeCode(), 18456) << e.what();
  }
  const tds::Record r = endpoint.Snapshot();
  EXPECT_EQ(r.connections, 1);
  EXPECT_EQ(r.logins.size(), 1u);
}

}  // namespace
}  // namespace dravolin::db
