// A driver list (ODBCSYSINI, set in this test's environment) that registers the SQLite3 driver's
// library under the names of the SQL Server drivers, as a configuration left for another tool
// can: the driver that answers to "FreeTDS" is no SQL Server driver, and a connection made
// through it reaches no SQL Server. The connection is refused before anything is sent on it.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestFolder.h"
#include "common/Utf.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"

namespace dravolin::db {
namespace {

using testing::TestFolder;
using testing::WindowsDataLink;

bool FreeTdsIsRegistered() {
  odbc::Handle env(SQL_HANDLE_ENV, SQLHANDLE{});
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  const std::vector<std::string> drivers = odbc::InstalledDrivers(env);
  return std::find(drivers.begin(), drivers.end(), "FreeTDS") != drivers.end();
}

TEST(DriverKind, ADriverNamedForSqlServerThatReachesAnotherSystemIsRefused) {
  if (!FreeTdsIsRegistered()) GTEST_SKIP() << "the test's driver list is not in use";
  for (const char16_t* link :
       {u"Provider=SQLOLEDB.1;User ID=sa;Password=segredo;Initial Catalog=Loja;Data "
        u"Source=127.0.0.1,1",
        u"Provider=MSDASQL.1;User ID=sa;Password=segredo;Extended "
        u"Properties=\"DRIVER=FreeTDS;Server=127.0.0.1;Port=1;Database=Loja;\""}) {
    SCOPED_TRACE(dravolin::Utf8(link, std::char_traits<char16_t>::length(link)));
    TestFolder folder;
    Connection cn;
    cn.SetConnectionString(WindowsDataLink(link));
    try {
      cn.Open();
      ADD_FAILURE() << "connected through a driver that reached no SQL Server";
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.IsConnectionFailure()) << e.sqlState();
      EXPECT_NE(std::string(e.what()).find("\"SQLite\", e não a \"Microsoft SQL Server\""),
                std::string::npos)
          << e.what();
      EXPECT_EQ(std::string(e.what()).find("segredo"), std::string::npos);
    }
    EXPECT_FALSE(cn.Connected());
    // Nothing is sent on it: no statement reaches the file the other driver opened.
    Command cmd(cn);
    cmd.SetCommandText("CREATE TABLE marca (id INTEGER)");
    EXPECT_THROW(cmd.Execute(), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists("Loja") && std::filesystem::file_size("Loja") > 0);
  }
}

}  // namespace
}  // namespace dravolin::db
