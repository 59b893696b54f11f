// The run's connection between statements, on real product folders: one connection is kept
// from statement to statement, a statement after the database file changed reaches what its
// path names now (or fails under its own policy), and none is left open however the run ends.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#include "OpenFiles.h"
#include "ProductFolder.h"
#include "db/DatabaseError.h"
#include "db/FileIdentity.h"

namespace dravolin::cleaning {
namespace {

using datalink::Edition;
using testing::BeforeStep;
using testing::OpenFilesUnder;
using testing::ProductDatabase;
using testing::ProductFolder;
using testing::ScriptedOperator;

const char* kSchema = R"sql(
  CREATE TABLE a (id INTEGER); INSERT INTO a VALUES (1), (2);
  CREATE TABLE b (id INTEGER); INSERT INTO b VALUES (1);
  CREATE TABLE c (id INTEGER); INSERT INTO c VALUES (1);
  CREATE TABLE numdoc (vd INTEGER);
)sql";

const EditionSet kAll = EditionSet::All();

int OpenFiles(const ProductFolder& folder) {
  const auto n = OpenFilesUnder(std::filesystem::path(folder.ClearPath()).parent_path());
  if (!n) ADD_FAILURE() << "this system does not list open files";
  return n.value_or(-1);
}

struct Ending {
  const char* name;
  PurgePlan plan;
  bool fails;
};
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class RunEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(RunEnding, KeepsOneConnectionBetweenStatementsAndNoneAfterTheRun) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(std::filesystem::path(folder.ClearPath()).parent_path());
  const int before = OpenFiles(folder);  // the test's own look into the database
  BeforeStep progress;
  int between = -1;
  progress.actions[2] = [&] { between = OpenFiles(folder); };
  ScriptedOperator op;
  if (GetParam().fails)
    EXPECT_THROW(folder.Run(GetParam().plan, op, &progress), db::DatabaseError);
  else
    EXPECT_NO_THROW(folder.Run(GetParam().plan, op, &progress));
  // The first statement's connection, kept for the second, and the connection's own look at the
  // file (held open to see another program's writes between statements): one connection.
  EXPECT_EQ(between, before + 2) << "the first statement's connection, kept for the second";
  EXPECT_EQ(OpenFiles(folder), before);
  EXPECT_FALSE(folder.cn.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunEnding,
    ::testing::Values(Ending{"completed",
                             {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                              Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM naoexiste"),
                              Numbering(kAll, "numdoc", "VD", {})},
                             false},
                      Ending{"statement_failed",
                             {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                              Statement(kAll, ErrorPolicy::Abort, "DELETE FROM naoexiste")},
                             true},
                      Ending{"numbering_failed",
                             {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                              Numbering(kAll, "numdoc", "NAOHA", {})},
                             true}),
    [](const auto& p) { return std::string(p.param.name); });

// Answers Yes and notes how many files are open whenever a box is up.
class CountingOperator final : public Operator {
 public:
  explicit CountingOperator(const ProductFolder& folder) : folder_(folder) {}
  DialogResult MessageBox(const Dialog& dialog) override {
    openDuringBoxes.push_back(OpenFiles(folder_));
    return dialog.buttons == DialogButtons::YesNo ? DialogResult::Yes : DialogResult::Ok;
  }
  void Terminate() override {}
  std::vector<int> openDuringBoxes;

 private:
  const ProductFolder& folder_;
};

// A database file's connection stays while a question is up (it holds no lock, and only it can
// tell whether another program commits meanwhile), with the connection's own look at the file;
// none is left at the completion.
TEST(RunConnection, OnlyTheFilesOwnWaitsOnTheOperatorAtAQuestionAndNoneAtTheCompletion) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(std::filesystem::path(folder.ClearPath()).parent_path());
  const int before = OpenFiles(folder);
  CountingOperator op(folder);
  const PurgePlan plan = {
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
      Question(kAll, "Pergunta?", {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM b")}, {}),
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM c")};
  CleaningRun(folder.cn, folder.cmd, folder.numdoc, op).Execute(plan);
  EXPECT_EQ(op.openDuringBoxes, (std::vector<int>{before + 2, before}));
  EXPECT_EQ(folder.db().Count("a") + folder.db().Count("b") + folder.db().Count("c"), 0);
}

TEST(RunConnection, TheExplicitOpensIsKeptAtAQuestionBeforeAnyStatement) {
  ProductFolder folder(Edition::Tindrel, kSchema);
  SKIP_UNLESS_OPEN_FILES_ARE_LISTED(std::filesystem::path(folder.ClearPath()).parent_path());
  const int before = OpenFiles(folder);
  CountingOperator op(folder);
  const PurgePlan plan = {
      Question(kAll, "Pergunta?", {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM b")}, {}),
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM c")};
  CleaningRun(folder.cn, folder.cmd, folder.numdoc, op).Execute(plan);
  EXPECT_EQ(op.openDuringBoxes, (std::vector<int>{before + 2, before}))
      << "the explicit open's connection is the one kept, and no other is made";
  EXPECT_EQ(folder.db().Count("b") + folder.db().Count("c"), 0);
}

struct FileChange {
  const char* name;
  ErrorPolicy policy;
  bool replacedAtOnce;  // else moved away first, the other file put in place a step later
};
void PrintTo(const FileChange& c, std::ostream* os) {
  *os << c.name;
}

class DatabaseFileChanged : public ::testing::TestWithParam<FileChange> {};

// Statement 2 finds the database file moved away, or another database in its place: the
// run's database is gone, and that ends the run whatever the statement's policy, with no
// completion and without touching the other database.
TEST_P(DatabaseFileChanged, EndsTheRunAtTheNextStatementWhateverItsPolicy) {
  SKIP_WHERE_OPEN_FILES_STAY_IN_PLACE();
  const FileChange& c = GetParam();
  ProductFolder folder(Edition::Bravik, kSchema);
  folder.db().Exec("VACUUM INTO 'outra.db'");
  BeforeStep progress;
  progress.actions[2] = [&] {
    std::filesystem::rename("produto.db", "antiga.db");
    if (c.replacedAtOnce) std::filesystem::copy_file("outra.db", "produto.db");
  };
  progress.actions[3] = [] { std::filesystem::copy_file("outra.db", "produto.db"); };
  const PurgePlan plan = {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                          Statement(kAll, c.policy, "DELETE FROM b"),
                          Statement(kAll, ErrorPolicy::Abort, "DELETE FROM c")};
  ScriptedOperator op;
  try {
    folder.Run(plan, op, &progress);
    ADD_FAILURE() << "the run went on without its database";
  } catch (const db::DatabaseError& e) {
    EXPECT_TRUE(e.IsTransient()) << e.sqlState() << " " << e.what();
    EXPECT_NE(std::string(e.what()).find("A base de dados mudou"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(op.dialogs.empty()) << "no completion";
  ProductDatabase moved("antiga.db");  // the first statement only
  EXPECT_EQ(moved.Count("a") * 100 + moved.Count("b") * 10 + moved.Count("c"), 11);
  ProductDatabase other("outra.db");
  EXPECT_EQ(other.Count("a") * 100 + other.Count("b") * 10 + other.Count("c"), 211);
  if (c.replacedAtOnce) {
    ProductDatabase replacement("produto.db");  // never reached
    EXPECT_EQ(replacement.Count("a") * 100 + replacement.Count("b") * 10 + replacement.Count("c"),
              211);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DatabaseFileChanged,
    ::testing::Values(FileChange{"moved_away_Abort", ErrorPolicy::Abort, false},
                      FileChange{"moved_away_Ignore", ErrorPolicy::Ignore, false},
                      FileChange{"replaced_Abort", ErrorPolicy::Abort, true},
                      FileChange{"replaced_Ignore", ErrorPolicy::Ignore, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Another program writes the database file between two of the run's statements, the file
// staying the same one: a backup or cloud-sync program putting an older copy back over it in
// place, or the product's synchroniser adding a row, in a database in WAL mode too (whose
// commits leave the file's header alone). The run's connection, kept from statement to
// statement and while the question is up, must not go on as if nothing had happened.
struct Writer {
  const char* name;
  bool atQuestion;   // else between two statements on the kept connection
  bool olderCopy;    // else a row added the way any SQLite program adds it
  bool wal = false;  // the database in WAL mode
};
void PrintTo(const Writer& w, std::ostream* os) {
  *os << w.name;
}

class DatabaseWrittenByAnother : public ::testing::TestWithParam<Writer> {};

TEST_P(DatabaseWrittenByAnother, EndsTheRunBeforeTheNextStatement) {
  const Writer& w = GetParam();
  ProductFolder folder(Edition::Bravik, kSchema);
  if (w.wal) {
    ASSERT_EQ(folder.db().Query("PRAGMA journal_mode=wal"), "wal");
  }
  std::filesystem::copy_file("produto.db", "antes.db");  // the copy taken before the run
  const std::optional<db::FileId> id = db::FileIdentity(testing::Utf8(folder.db().path()));
  ASSERT_TRUE(id);
  const auto write = [&] {
    if (w.olderCopy) {
      std::ifstream in("antes.db", std::ios::binary);
      const std::string older((std::istreambuf_iterator<char>(in)), {});
      std::ofstream("produto.db", std::ios::binary | std::ios::trunc) << older;  // in place
    } else {
      folder.db().Exec("INSERT INTO c VALUES (7)");
    }
    EXPECT_EQ(db::FileIdentity(testing::Utf8(folder.db().path())), id) << "the same file";
  };
  BeforeStep progress;
  if (!w.atQuestion) progress.actions[3] = write;
  struct WritingOperator final : Operator {
    std::function<void()> atQuestion;
    std::vector<Dialog> dialogs;
    DialogResult MessageBox(const Dialog& dialog) override {
      dialogs.push_back(dialog);
      if (dialog.buttons != DialogButtons::YesNo) return DialogResult::Ok;
      if (atQuestion) atQuestion();
      return DialogResult::Yes;
    }
    void Terminate() override {}
  } op;
  if (w.atQuestion) op.atQuestion = write;
  const PurgePlan plan = {
      Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
      Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM b"),
      Question(kAll, "Pergunta?", {Statement(kAll, ErrorPolicy::Ignore, "DELETE FROM c")}, {}),
      Numbering(kAll, "numdoc", "VD", {})};
  try {
    CleaningRun(folder.cn, folder.cmd, folder.numdoc, op, &progress).Execute(plan);
    ADD_FAILURE() << "the run went on on a database another program had written";
  } catch (const db::DatabaseError& e) {
    EXPECT_TRUE(e.IsTransient()) << e.sqlState() << " " << e.what();
    EXPECT_NE(std::string(e.what()).find("A base de dados mudou"), std::string::npos) << e.what();
  }
  EXPECT_EQ(op.dialogs.size(), 1u) << "the question, and no completion";
  // What the other program left is left as it is: nothing more is deleted, no numbering row.
  ProductDatabase& db = folder.db();
  EXPECT_EQ(db.Count("a") * 1000 + db.Count("b") * 100 + db.Count("c") * 10 + db.Count("numdoc"),
            w.olderCopy ? 2110 : 20);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, DatabaseWrittenByAnother,
    ::testing::Values(Writer{"older_copy_over_it_between_statements", false, true},
                      Writer{"older_copy_over_it_at_a_question", true, true},
                      Writer{"row_added_between_statements", false, false},
                      Writer{"row_added_at_a_question", true, false},
                      Writer{"row_added_between_statements_in_wal_mode", false, false, true},
                      Writer{"row_added_at_a_question_in_wal_mode", true, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

#ifdef __linux__
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVOLIN_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef DRAVOLIN_HAS_ADDRESS_SANITIZER
#define DRAVOLIN_HAS_ADDRESS_SANITIZER 0
#endif

// A password that exists in this process only in masked form, and a scan of the process's
// writable memory (heap, anonymous mappings, stack) for a clear copy of it, as UTF-8 or as
// UTF-16LE (a data link's own encoding).
class MaskedPassword {
 public:
  static constexpr unsigned char kMask = 0x5A;
  MaskedPassword() {
    std::random_device random;
    const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    for (int i = 0; i < 24; ++i)
      masked_.push_back(static_cast<unsigned char>(alphabet[random() % 56] ^ kMask));
  }

  // Writes the edition's clear data link reaching `db` with this password, leaving no clear
  // copy of it in the test's own memory.
  void WriteDataLink(const std::string& path, const ProductDatabase& db) const {
    WriteDataLink(path, db.InitString());
  }
  void WriteDataLink(const std::string& path, const std::u16string& initString) const {
    std::u16string text = u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" +
                          initString + u";Password=";
    std::vector<unsigned char> bytes;
    bytes.reserve(2 + 2 * (text.size() + masked_.size() + 2));  // never moved: one block to wipe
    bytes.push_back(0xFF), bytes.push_back(0xFE);
    const auto put = [&](char16_t c) {
      bytes.push_back(static_cast<unsigned char>(c & 0xFF));
      bytes.push_back(static_cast<unsigned char>(c >> 8));
    };
    for (char16_t c : text) put(c);
    for (unsigned char c : masked_) put(static_cast<char16_t>(c ^ kMask));
    put(u'\r'), put(u'\n');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    SecureWipe(bytes.data(), bytes.capacity());
  }

  // The number of clear copies found, UTF-8 and UTF-16LE together. Freed blocks and the
  // unused stack are read too, which the address sanitizer must let pass.
#if defined(__clang__) || defined(__GNUC__)
  __attribute__((no_sanitize("address")))
#endif
  int CopiesInMemory() const {
    int copies = 0;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    while (std::getline(maps, line)) {
      std::istringstream in(line);
      std::string range, perms, offset, device, inode, name;
      in >> range >> perms >> offset >> device >> inode >> name;
      if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
      if (!name.empty() && name != "[heap]" && name != "[stack]") continue;
      const std::size_t dash = range.find('-');
      regions.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16),
                           std::stoull(range.substr(dash + 1), nullptr, 16));
    }
    for (const auto& [begin, end] : regions) {
      const auto* p = reinterpret_cast<const unsigned char*>(begin);
      const std::size_t n = end - begin;
      for (const std::size_t width : {std::size_t{1}, std::size_t{2}}) {
        const std::size_t length = masked_.size() * width;
        for (std::size_t at = 0; at + length <= n; ++at) {
          if ((p[at] ^ kMask) != masked_[0]) continue;
          bool match = true;
          for (std::size_t i = 0; match && i < masked_.size(); ++i)
            match = (p[at + i * width] ^ kMask) == masked_[i] &&
                    (width == 1 || p[at + i * width + 1] == 0);
          copies += match;
        }
      }
    }
    return copies;
  }

 private:
  std::vector<unsigned char> masked_;
};

enum class Reaching { Database, MissingFile, ClosedServerPort };

struct SecretEnding {
  const char* name;
  PurgePlan plan;
  Reaching reaching;
};
void PrintTo(const SecretEnding& e, std::ostream* os) {
  *os << e.name;
}

// Answers every box as the scripted operator does, and scans the memory while it is up.
class ScanningOperator final : public Operator {
 public:
  explicit ScanningOperator(const MaskedPassword& password) : password_(password) {}
  DialogResult MessageBox(const Dialog& dialog) override {
    copiesWhileUp.push_back(password_.CopiesInMemory());
    return scripted.MessageBox(dialog);
  }
  void Terminate() override { scripted.Terminate(); }
  ScriptedOperator scripted;
  std::vector<int> copiesWhileUp;

 private:
  const MaskedPassword& password_;
};

class PasswordAfterTheRun : public ::testing::TestWithParam<SecretEnding> {};

// However a run ends, nothing it made from the data link stays behind with the password in
// it, from the moment the run's last box is shown; the next run reads the data link again.
TEST_P(PasswordAfterTheRun, NoCopyOfItStaysInTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || DRAVOLIN_HAS_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory is far too large to scan";
#endif
  const SecretEnding& c = GetParam();
  ProductFolder folder(Edition::Bravik, kSchema);
  const MaskedPassword password;
  const bool databaseThere = c.reaching == Reaching::Database;
  if (c.reaching == Reaching::MissingFile) {
    ProductDatabase missing("naoha.db");
    password.WriteDataLink(folder.ClearPath(), missing);
  } else if (c.reaching == Reaching::ClosedServerPort) {
    // Port 1 on loopback refuses at once: the driver (FreeTDS where installed) has had the
    // password and failed.
    password.WriteDataLink(folder.ClearPath(),
                           u"Provider=SQLOLEDB.1;User ID=sa;Data Source=127.0.0.1,1;Connect "
                           u"Timeout=5");
  } else {
    password.WriteDataLink(folder.ClearPath(), folder.db());
  }
  ScanningOperator op(password);
  try {
    CleaningRun(folder.cn, folder.cmd, folder.numdoc, op).Execute(c.plan);
  } catch (const db::DatabaseError&) {
  }
  if (databaseThere)
    ASSERT_EQ(folder.db().Count("a"), 0) << "the run reached the database";
  else
    ASSERT_EQ(op.scripted.dialogs, std::vector<Dialog>{OpenFailureDialog()});
  EXPECT_EQ(op.copiesWhileUp, std::vector<int>(op.scripted.dialogs.size(), 0))
      << "a copy while a box is up";
  EXPECT_EQ(password.CopiesInMemory(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PasswordAfterTheRun,
    ::testing::Values(SecretEnding{"completed",
                                   {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                                    Numbering(kAll, "numdoc", "VD", {})},
                                   Reaching::Database},
                      SecretEnding{"statement_failed",
                                   {Statement(kAll, ErrorPolicy::Abort, "DELETE FROM a"),
                                    Statement(kAll, ErrorPolicy::Abort, "DELETE FROM naoexiste")},
                                   Reaching::Database},
                      SecretEnding{"open_failed", {}, Reaching::MissingFile},
                      SecretEnding{"open_failed_sql_server", {}, Reaching::ClosedServerPort}),
    [](const auto& p) { return std::string(p.param.name); });
#endif

}  // namespace
}  // namespace dravolin::cleaning
