// Keeping the connection between uses, on a real SQLite database through the SQLite3 ODBC
// driver: what is kept is the same connection, no other database is ever reached once keeping
// has started, and nothing stays open once the connection forgets its description.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "OpenFiles.h"
#include "ProductDatabase.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

using testing::OpenFilesUnder;
using testing::ProductDatabase;
using testing::TestFolder;

const char* kSchema = "CREATE TABLE vendas (id INTEGER); INSERT INTO vendas VALUES (1), (2);";

class Keep : public ::testing::Test {
 protected:
  Keep() {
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

TEST_F(Keep, KeepsTheOneConnectionBetweenStatementsAndDisconnectsItWhenForgetting) {
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(folder.path());
  cn.Open();
  cn.Keep();
  Run("CREATE TEMP TABLE sessao (v INTEGER)");  // lives only as long as its connection
  EXPECT_FALSE(cn.Connected()) << "closed for its users";
  // The driver's file of the connection and the connection's own look at it, held to see
  // another program's writes between uses: one connection.
  constexpr int kKept = 2;
  EXPECT_EQ(OpenFiles(), kKept) << "and kept";
  Run("INSERT INTO sessao VALUES (1)");
  Run("DELETE FROM vendas");
  EXPECT_EQ(OpenFiles(), kKept);
  cn.Forget();
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(Count("loja.db"), 0);
  EXPECT_THROW(Run("DELETE FROM vendas"), DatabaseError) << "the description is gone";
}

// What happens to the database file between two statements, with the connection kept or
// released (as before a question) in between.
struct Change {
  const char* name;
  std::function<void()> change;
};
void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

// How the data link names the database file: every form the SQLite3 driver reads.
enum class Naming { Path, Uri, UriWithAuthority };

void PrintTo(Naming n, std::ostream* os) {
  *os << (n == Naming::Path ? "path" : n == Naming::Uri ? "uri" : "uri_with_authority");
}

SecretBytes DataLinkNaming(const ProductDatabase& db, Naming naming) {
  const std::string path = testing::DriverPath(db.path());
  std::string name = path;
  if (naming == Naming::Uri) name = "file:" + path + "?mode=rw";
  if (naming == Naming::UriWithAuthority)
    name = (path.front() == '/' ? "file://" : "file:///") + path + "?mode=rw&cache=private";
  std::u16string init =
      u"Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;NoCreat=1;Database=";
  AppendUtf16FromUtf8(init, name);
  return testing::WindowsDataLink(init + u";\"");
}

class FileChanged : public Keep,
                    public ::testing::WithParamInterface<std::tuple<Change, bool, Naming>> {};

TEST_P(FileChanged, TheNextStatementFailsAndNoOtherFileIsTouched) {
  const auto& [c, released, naming] = GetParam();
  if (!released) SKIP_WHERE_OPEN_FILES_STAY_IN_PLACE();
  cn.SetConnectionString(DataLinkNaming(ProductDatabase("loja.db"), naming));
  cn.Keep();
  Run("DELETE FROM vendas");
  if (released) cn.Release();
  c.change();
  try {
    Run("DELETE FROM vendas");
    ADD_FAILURE() << "the statement reached another database";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState().substr(0, 2), "08") << e.sqlState() << " " << e.what();
  }
  cn.Forget();
  EXPECT_FALSE(std::filesystem::exists("loja.db") && std::filesystem::file_size("loja.db") == 0)
      << "nothing may be created";
  if (std::filesystem::exists("antiga.db")) {
    EXPECT_EQ(Count("antiga.db"), 0);
  }
  if (std::filesystem::exists("loja.db") && std::filesystem::file_size("loja.db") > 100) {
    EXPECT_EQ(Count("loja.db"), 2) << "the new file is never reached";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keep, FileChanged,
    ::testing::Combine(
        ::testing::Values(Change{"replaced_by_another_database",
                                 [] {
                                   std::filesystem::rename("loja.db", "antiga.db");
                                   ProductDatabase("loja.db", kSchema);
                                 }},
                          Change{"moved_away",
                                 [] { std::filesystem::rename("loja.db", "antiga.db"); }},
                          Change{"replaced_by_a_file_that_is_no_database",
                                 [] {
                                   std::filesystem::rename("loja.db", "antiga.db");
                                   std::ofstream("loja.db")
                                       << "isto não é uma base de dados, nem de longe; "
                                          "é só texto com tamanho suficiente para parecer.";
                                 }}),
        ::testing::Bool(), ::testing::Values(Naming::Path, Naming::Uri, Naming::UriWithAuthority)),
    [](const auto& p) {
      const Naming naming = std::get<2>(p.param);
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) ? "_while_released" : "_while_kept") +
             (naming == Naming::Path  ? "_path"
              : naming == Naming::Uri ? "_uri"
                                      : "_uri_with_authority");
    });

// A byte-for-byte copy of the database file moved over it, after the connection's last use: the
// header is the one the connection left, and nothing was committed on the file it holds; only
// the file's identity tells. The copy at the path is never reached.
class CopiedOver : public Keep, public ::testing::WithParamInterface<bool> {};

TEST_P(CopiedOver, TheNextStatementFailsAndTheCopyIsLeftAsItIs) {
  SKIP_WHERE_OPEN_FILES_STAY_IN_PLACE();
  {
    ProductDatabase("loja.db").Exec(
        "CREATE TABLE caixa (id INTEGER); INSERT INTO caixa VALUES (1)");
  }
  cn.Keep();
  Run("DELETE FROM vendas");
  if (GetParam()) cn.Release();
  std::filesystem::copy_file("loja.db", "copia.db");
  std::filesystem::rename("copia.db", "loja.db");
  try {
    Run("DELETE FROM caixa");
    ADD_FAILURE() << "the statement went on the file that is no longer at the path";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), "08004") << e.what();
  }
  cn.Forget();
  EXPECT_EQ(ProductDatabase("loja.db").Count("caixa"), 1) << "the copy is never reached";
}

INSTANTIATE_TEST_SUITE_P(Keep, CopiedOver, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "while_released" : "while_kept"; });

TEST_F(Keep, ANewDescriptionGivesUpWhatWasKeptAndTheDatabaseItWasOn) {
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(folder.path());
  { ProductDatabase other("outra.db", kSchema); }
  cn.Keep();
  Run("DELETE FROM vendas");
  cn.SetConnectionString(ProductDatabase("outra.db").DataLink());
  EXPECT_EQ(OpenFiles(), 0);
  cn.Keep();
  Run("INSERT INTO vendas VALUES (3)");
  EXPECT_EQ(Count("outra.db"), 3);
  EXPECT_EQ(Count("loja.db"), 0);
}

TEST(Command, RepeatsOnlyWhatLeavesTheSameResultWhenRunTwice) {
  const std::pair<const char*, bool> cases[] = {
      {"DELETE FROM vendas", true},
      {"  delete from [FA Anuladas]", true},
      {"UPDATE cartoes SET saldo=0", true},
      {"UPDATE Existencias SET existencia = 0 , reservada=0", true},
      {"INSERT INTO numdoc (vd) VALUES (0)", false},
      {"UPDATE cartoes SET saldo=saldo+1", false},
      {"UPDATE cartoes SET saldo=0 WHERE id=1", false},  // still the same, but not the rule
      {"UPDATE cartoes SET estado=0, mingrupo=minimo", false},
      {"UPDATE cartoes SET saldo=0; INSERT INTO t VALUES (1)", false},
      {"DELETE FROM a; INSERT INTO b VALUES (1)", false},
      {"DELETE FROM vendas;", true},
      {"DELETEFROM vendas", false},
      {"", false},
  };
  for (const auto& [sql, repeatable] : cases)
    EXPECT_EQ(Command::Repeatable(sql), repeatable) << sql;
}

}  // namespace
}  // namespace dravolin::db
