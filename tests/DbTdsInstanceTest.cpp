// A named instance reached through the SQL Browser answer of the scripted TDS endpoint. The
// browser port, UDP 1434, is fixed: CTest runs these tests one at a time (RESOURCE_LOCK), and
// the endpoint waits a while for the port when a run in another build tree holds it.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestFolder.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "tds/TdsDataLink.h"

namespace dravolin::db {
namespace {

namespace tds = testing::tds;

TEST(TdsInstance, DataSourceWithAnInstanceNameIsResolvedThroughTheBrowserAnswer) {
  if (!testing::HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  tds::Endpoint endpoint(
      tds::Script::Parse("login sa segredo\ncatalog Loja\ninstance DRAVOLIN\nbrowser-wait 30\n"));
  Connection cn;
  cn.SetConnectionString(testing::SqlOleDbLink(
      "User ID=sa;Password=segredo;Initial Catalog=Loja;Data Source=127.0.0.1\\DRAVOLIN;"
      "Connect Timeout=5"));
  cn.Open();
  cn.Close();
  const tds::Record r = endpoint.Snapshot();
  ASSERT_EQ(r.logins.size(), 1u);
  EXPECT_EQ(r.logins[0].database, "Loja");
  const auto asked =
      std::find(r.lines.begin(), r.lines.end(), "browser request=4 instance=\"DRAVOLIN\"");
  EXPECT_NE(asked, r.lines.end()) << "the instance was not looked up";
}

TEST(TdsInstance, EndpointSaysSoWhenTheBrowserPortIsTaken) {
  tds::Endpoint first(tds::Script::Parse("instance DRAVOLIN\nbrowser-wait 30\n"));
  try {
    tds::Endpoint second(tds::Script::Parse("instance OUTRA\n"));
    FAIL() << "two endpoints answered on UDP 1434";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("UDP 127.0.0.1:1434 is taken"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace dravolin::db
