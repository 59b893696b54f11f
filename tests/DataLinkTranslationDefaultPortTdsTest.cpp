// The default instance on the wire: data links that name neither a port nor an instance reach
// the scripted endpoint listening on TCP 1433 through the real FreeTDS driver. The port is
// fixed: CTest runs these tests one at a time (RESOURCE_LOCK tcp_1433).
#include <gtest/gtest.h>

#include "db/Connection.h"
#include "tds/TdsDataLink.h"

namespace dravolin::db {
namespace {

namespace tds = testing::tds;

TEST(TdsDefaultInstance, DataSourceFormsWithoutAPortReachPort1433) {
  if (!testing::HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  tds::Endpoint endpoint(tds::Script::Parse("login sa segredo\ncatalog Loja\n"), 1433);
  const char* forms[] = {"Data Source=127.0.0.1;", "Data Source=(local);", "Data Source=.;",
                         "Data Source=localhost;", "",  // no Data Source: the local server
                         "Data Source=tcp:127.0.0.1;", "Data Source=TCP:(local),1433;",
                         "Data Source=127.0.0.1,1433;"};
  std::size_t logins = 0;
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    Connection cn;
    cn.SetConnectionString(testing::SqlOleDbLink(
        std::string(form) + "User ID=sa;Password=segredo;Initial Catalog=Loja;Connect Timeout=5"));
    cn.Open();
    cn.Close();
    const tds::Record r = endpoint.Snapshot();
    ASSERT_EQ(r.logins.size(), ++logins);
    EXPECT_EQ(r.logins.back().database, "Loja");
    EXPECT_EQ(r.logins.back().tdsVersion, "7.4");
  }
}

}  // namespace
}  // namespace dravolin::db
