// The database layer against the scripted TDS endpoint through the real FreeTDS driver: what
// a data link's login looks like on the wire, and how login failures come back.
#include <gtest/gtest.h>

#include "TdsDataLink.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

using testing::EndpointProperties;
using testing::HasFreeTds;
using testing::SqlOleDbLink;
namespace tds = testing::tds;

TEST(TdsLogin, Probe) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  tds::Endpoint endpoint(tds::Script::Parse("user sa\npassword segredo\ntable vendas rows 2\n"));
  Connection cn;
  cn.SetConnectionString(SqlOleDbLink(EndpointProperties(endpoint)));
  cn.Open();
  Command cmd(cn);
  cmd.SetCommandText("DELETE FROM vendas");
  cmd.Execute();
  for (const auto& l : endpoint.Snapshot().lines) std::cout << l << "\n";
}

}  // namespace
}  // namespace dravolin::db
