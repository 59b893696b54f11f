// Keeping the connection between uses, on a real SQLite database through the SQLite3 ODBC
// driver: what is kept is the same connection, it is given up when it no longer reaches the
// database its description names, and nothing stays open once the reuse has ended.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "OpenFiles.h"
#include "ProductDatabase.h"
#include "db/Command.h"
#include "db/ConnectionReuse.h"
#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

using testing::OpenFilesUnder;
using testing::ProductDatabase;
using testing::TestFolder;

const char* kSchema = "CREATE TABLE vendas (id INTEGER); INSERT INTO vendas VALUES (1), (2);";

class Reuse : public ::testing::Test {
 protected:
  Reuse() {
    { ProductDatabase db("loja.db", kSchema); }  // closed: only the tool's connections count
    cn.SetConnectionString(ProductDatabase("loja.db").DataLink());
  }

  void Run(const std::string& sql) {
    cmd.SetCommandText(sql);
    cmd.Execute();
  }
  int OpenFiles() {
    const auto n = OpenFilesUnder(folder.path());
    if (!n) ADD_FAILURE() << "this system does not list open files";
    return n.value_or(-1);
  }
  static long Count(const std::string& file) { return ProductDatabase(file).Count("vendas"); }

  TestFolder folder;
  Connection cn;
  Command cmd{cn};
};

TEST_F(Reuse, KeepsTheOneConnectionBetweenStatementsAndDisconnectsItAtTheEnd) {
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(folder.path());
  {
    const ConnectionReuse reuse(cn);
    cn.Open();
    Run("CREATE TEMP TABLE sessao (v INTEGER)");  // lives only as long as its connection
    EXPECT_FALSE(cn.Connected()) << "closed for its users";
    EXPECT_EQ(OpenFiles(), 1) << "and kept";
    Run("INSERT INTO sessao VALUES (1)");
    Run("DELETE FROM vendas");
    EXPECT_EQ(OpenFiles(), 1);
  }
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(Count("loja.db"), 0);
}

TEST_F(Reuse, LeavingItsScopeByAFailureDisconnectsToo) {
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(folder.path());
  try {
    const ConnectionReuse reuse(cn);
    Run("DELETE FROM vendas");
    Run("DELETE FROM naoexiste");
    FAIL() << "the table does not exist";
  } catch (const DatabaseError&) {
  }
  EXPECT_EQ(OpenFiles(), 0);
}

// What happens to the database file between two statements, and what the second one must do.
struct Change {
  const char* name;
  std::function<void()> change;
  bool secondSucceeds;
  const char* emptiedByTheSecond;  // the file whose rows the second statement deleted, if any
  bool kept = false;               // the second statement ran on the first one's connection
};
void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

class FileChanged : public Reuse, public ::testing::WithParamInterface<Change> {};

TEST_P(FileChanged, TheNextStatementReachesWhatThePathNamesNowOrFails) {
  const Change& c = GetParam();
  if (std::string(c.name) != "unchanged") SKIP_WHERE_OPEN_FILES_STAY_IN_PLACE();
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(folder.path());
  {
    const ConnectionReuse reuse(cn);
    Run("CREATE TEMP TABLE sessao (v INTEGER)");
    c.change();
    if (c.secondSucceeds) {
      Run("DELETE FROM vendas");
      if (c.kept)
        EXPECT_NO_THROW(Run("INSERT INTO sessao VALUES (1)"));
      else
        EXPECT_THROW(Run("INSERT INTO sessao VALUES (1)"), DatabaseError)
            << "a new connection, not the kept one";
    } else {
      EXPECT_THROW(Run("DELETE FROM vendas"), DatabaseError);
      EXPECT_FALSE(std::filesystem::exists("loja.db") && std::filesystem::file_size("loja.db") == 0)
          << "nothing may be created";
    }
  }
  EXPECT_EQ(OpenFiles(), 0);
  for (const char* file : {"loja.db", "antiga.db"}) {
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) < 100) continue;
    EXPECT_EQ(Count(file), c.emptiedByTheSecond == std::string(file) ? 0 : 2) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reuse, FileChanged,
    ::testing::Values(Change{"unchanged", [] {}, true, "loja.db", true},
                      Change{"replaced_by_another_database",
                             [] {
                               std::filesystem::rename("loja.db", "antiga.db");
                               ProductDatabase("loja.db", kSchema);
                             },
                             true, "loja.db"},
                      Change{"moved_away", [] { std::filesystem::rename("loja.db", "antiga.db"); },
                             false, ""},
                      Change{"deleted", [] { std::filesystem::remove("loja.db"); }, false, ""},
                      Change{"replaced_by_a_file_that_is_no_database",
                             [] {
                               std::filesystem::rename("loja.db", "antiga.db");
                               std::ofstream("loja.db")
                                   << "isto não é uma base de dados, nem de longe; "
                                      "é só texto com tamanho suficiente para parecer.";
                             },
                             false, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Reuse, ANewDescriptionGivesUpWhatWasKept) {
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(folder.path());
  { ProductDatabase other("outra.db", kSchema); }
  const ConnectionReuse reuse(cn);
  Run("DELETE FROM vendas");
  cn.SetConnectionString(ProductDatabase("outra.db").DataLink());
  EXPECT_EQ(OpenFiles(), 0);
  Run("INSERT INTO vendas VALUES (3)");
  EXPECT_EQ(Count("outra.db"), 3);
  EXPECT_EQ(Count("loja.db"), 0);
}

}  // namespace
}  // namespace dravolin::db
