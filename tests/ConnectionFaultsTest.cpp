// The connection when the driver manager refuses a call after the connection was made. The
// refusal is injected at the ODBC API: this executable defines SQLSetConnectAttr, so the
// database layer linked into it calls this one, which passes everything on to the real driver
// manager except the call a test makes fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ProductDatabase.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"

namespace {

SQLINTEGER failAttribute = -1;  // the attribute SQLSetConnectAttr refuses, or -1 for none

}  // namespace

extern "C" SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                               SQLINTEGER length) {
  using Real = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SQLSetConnectAttr"));
  if (attribute == failAttribute) return SQL_ERROR;
  return real(dbc, attribute, value, length);
}

namespace dravolin::db {
namespace {

using testing::ProductDatabase;
using testing::TestFolder;

// How many of this process's file descriptors are open on `file`.
int DescriptorsOn(const std::filesystem::path& file) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code readError;
    if (std::filesystem::read_symlink(fd.path(), readError) == file) ++n;
  }
  return n;
}

TEST(ConnectionFaults, RefusedAutoCommitStillDisconnects) {
  TestFolder folder;
  ProductDatabase db("loja.db", "CREATE TABLE vendas (id INTEGER);");
  Connection cn;
  cn.SetConnectionString(db.DataLink());
  const int before = DescriptorsOn(db.path());
  failAttribute = SQL_ATTR_AUTOCOMMIT;
  try {
    cn.Open();
    ADD_FAILURE() << "the auto-commit mode was refused";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState().substr(0, 2), "08") << e.sqlState();
  }
  failAttribute = -1;
  EXPECT_FALSE(cn.Connected());
  EXPECT_EQ(DescriptorsOn(db.path()), before) << "the driver still holds the database open";

  cn.Open();  // and the next attempt connects normally
  EXPECT_EQ(DescriptorsOn(db.path()), before + 1);
  cn.Close();
  EXPECT_EQ(DescriptorsOn(db.path()), before);
}

}  // namespace
}  // namespace dravolin::db
