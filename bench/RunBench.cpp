// What a whole cleaning run costs against what the database itself spends on the plan.
//   run_bench [ROWS]            (default 1,000,000 rows per product folder)
//
// Builds a Bravik and a Molvera product database (the test fixtures' schemas with ROWS rows
// spread over the tables the plan touches), then, on fresh copies, times alternately:
//   (a) SQLite's C API running the plan's statements and the numbering insert on one connection;
//   (b) CleaningRun::Execute with an operator that answers Yes, through our database layer and
//       the SQLite3 ODBC driver, data link files included;
//   (c) for Bravik, with the scripted TDS endpoint (testkit/) built in: (b) with an SQLOLEDB data
//       link reaching the endpoint through the FreeTDS ODBC driver, counting its logins. The
//       endpoint answers without doing any work, so (c) is our layer, FreeTDS and the wire;
//       it counts round trips (requests that wait for an answer). (d) is (c) with each answer
//       50 ms late, against the limit of one round trip a statement at that delay.
// Each timed run is a child process of its own (so each pays the driver's loading, as the
// program does, and its peak RSS is its own); copying a database is never timed. Prints the
// median of 9 runs of each and (b)/(a). The SQLite files lie on a disk and, side by side, on a
// memory file system (/dev/shm), where the disk's fsync no longer hides what a run costs; the
// runs against the TDS endpoint, whose tables are in memory, are timed once. With the
// program's window available (DRAVOLIN_EXE and Xvfb), also (w), (b) through the program's
// window, and for Bravik (dw), (d) through it, each timed from the press of Executar (the
// window on screen and its progress window built, as the program has them once its window is
// up) until the run asks for the completion's box; the program's start until its window is mapped;
// and what a step costs the run's thread, how soon a step longer than a frame is on the screen, and
// how soon the window answers a window manager's ping while a step is held. It prints the targets
// against their figures.
#include <fcntl.h>
#include <linux/magic.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProgressWindowRun.h"
#include "WindowStart.h"
#include "WindowsDataLink.h"
#include "YesOperator.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/StandardPurgePlan.h"
#include "common/Utf.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/Table.h"
#ifdef DRAVOLIN_WITH_TDS
#include <memory>

#include "tds/TdsDataLink.h"
#endif

namespace fs = std::filesystem;
using dravolin::datalink::Edition;
using dravolin::datalink::EditionName;
using namespace dravolin::cleaning;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "run_bench: %s\n", what.c_str());
  std::exit(1);
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
    Fail("sqlite: " + std::string(error ? error : "?") + " in " + sql.substr(0, 80));
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  if (!in) Fail("cannot read " + file.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The plan as one edition runs it when every question is answered Yes.
struct PlannedStatement {
  std::string text;
  ErrorPolicy policy;
};
struct EditionPlan {
  std::vector<PlannedStatement> statements;
  std::vector<NumberingStep> numbering;
};

void Collect(const std::vector<PurgeStep>& steps, Edition edition, EditionPlan& out) {
  for (const PurgeStep& step : steps) {
    if (!step.editions.Contains(edition)) continue;
    std::visit(StepVisitor{[&](const StatementStep& s) {
                             out.statements.push_back({s.text, s.policy});
                           },
                           [&](const QuestionStep& q) { Collect(q.yesSteps, edition, out); },
                           [&](const NumberingStep& n) { out.numbering.push_back(n); }},
               step.kind);
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Quote(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The tables of the database, by lower-case name.
std::map<std::string, std::string> Tables(sqlite3* db) {
  std::map<std::string, std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    tables[Lower(name)] = name;
  }
  sqlite3_finalize(st);
  return tables;
}

// Fills `table` with `rows` rows after the fixture's own: every column gets a value of its
// declared type, keys numbered past the fixture's.
void Fill(sqlite3* db, const std::string& table, long rows) {
  std::vector<std::string> values;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, ("PRAGMA table_info(" + Quote(table) + ")").c_str(), -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string type = Lower(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    const bool key = sqlite3_column_int(st, 5) != 0;
    if (type.find("int") != std::string::npos)
      values.push_back(key ? "i + 1000" : "i % 97");
    else if (type.find("real") != std::string::npos || type.find("num") != std::string::npos)
      values.push_back("i * 0.5");
    else
      values.push_back((key ? "'k' || i" : "'" + table + " ' || i"));
  }
  sqlite3_finalize(st);
  std::string list;
  for (const std::string& v : values) list += (list.empty() ? "" : ", ") + v;
  Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(rows) + ") INSERT INTO " + Quote(table) + " SELECT " + list +
               " FROM n");
}

// The product database of an edition: its fixture, and `rows` rows spread evenly over the
// fixture's tables that the edition's statements name.
void BuildDatabase(const fs::path& file, const std::string& fixture, const EditionPlan& plan,
                   long rows) {
  fs::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Fail("cannot create " + file.string());
  Exec(db, ReadText(fs::path(DRAVOLIN_SQL_FIXTURES) / fixture));
  const auto tables = Tables(db);
  const std::regex named(R"((?:from|update)\s+("[^"]+"|\w+))", std::regex::icase);
  std::set<std::string> touched;
  for (const PlannedStatement& s : plan.statements) {
    std::smatch m;
    if (!std::regex_search(s.text, m, named)) continue;
    std::string name = m[1].str();
    if (name.front() == '"') name = name.substr(1, name.size() - 2);
    if (auto it = tables.find(Lower(name)); it != tables.end()) touched.insert(it->second);
  }
  if (touched.empty()) Fail("no table of the plan in " + fixture);
  Exec(db, "BEGIN");
  long left = rows;
  std::size_t i = 0;
  for (const std::string& table : touched) {
    const long share = left / static_cast<long>(touched.size() - i++);
    Fill(db, table, share);
    left -= share;
  }
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

void WriteBytes(const fs::path& file, const dravolin::SecretBytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A clear data link as Windows writes it, reaching the SQLite database through its ODBC driver.
void WriteClearDataLink(const fs::path& file, const fs::path& database) {
  std::u16string initString;
  dravolin::AppendUtf16FromUtf8(
      initString,
      "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DRIVER=SQLite3;"
      "Database=" +
          database.string() + ";NoCreat=1;\"");
  WriteBytes(file, dravolin::testing::WindowsDataLink(initString));
}

// (a): the same statements on one connection of SQLite's own, with the synchronous mode the
// ODBC driver uses (NORMAL), and the numbering row with the columns the table has.
void RunDirect(const fs::path& database, const EditionPlan& plan) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    Fail("cannot open " + database.string());
  Exec(db, "PRAGMA synchronous=NORMAL");
  for (const PlannedStatement& s : plan.statements) {
    char* error = nullptr;
    if (sqlite3_exec(db, s.text.c_str(), nullptr, nullptr, &error) != SQLITE_OK &&
        s.policy == ErrorPolicy::Abort)
      Fail("(a): " + std::string(error ? error : "?"));
    sqlite3_free(error);
  }
  for (const NumberingStep& n : plan.numbering) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM " + Quote(n.table) + " WHERE 1=0").c_str(), -1, &st,
                           nullptr) != SQLITE_OK)
      Fail("(a): no table " + n.table);
    std::set<std::string> present;
    for (int c = 0; c < sqlite3_column_count(st); ++c)
      present.insert(Lower(sqlite3_column_name(st, c)));
    sqlite3_finalize(st);
    std::string columns = Quote(n.requiredColumn), values = "0";
    for (const std::string& o : n.optionalColumns) {
      if (!present.count(Lower(o))) continue;
      columns += ", " + Quote(o);
      values += ", 0";
    }
    Exec(db, "INSERT INTO " + Quote(n.table) + " (" + columns + ") VALUES (" + values + ")");
  }
  sqlite3_close(db);
}

// (b): one whole run in the product folder, as the window's "Executar" does it, without the
// window.
double RunOurs(const fs::path& folder, const std::string& label) {
  fs::current_path(folder);
  dravolin::db::Connection cn;
  dravolin::db::Command cmd(cn);
  dravolin::db::Table numdoc(cn);
  YesOperator op;
  const auto start = Clock::now();
  try {
    CleaningRun(cn, cmd, numdoc, op).Execute(StandardPurgePlan());
  } catch (const std::exception& e) {
    Fail(label + ": " + e.what());
  }
  if (!op.completed) Fail(label + ": the run did not complete");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system: less disturbed by a busy machine than the time
  long peakKiB = 0;
};

// Runs `body` in a child process named `name`: the seconds it measured and its peak RSS.
// Runs `body` in a child process named `name`; what it returned (a value of a trivially copied
// type) comes back through a pipe. Fails when the child does.
template <typename T>
T FromChild(const char* name, const std::function<T()>& body, rusage& usage) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) Fail("pipe");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    close(pipeFds[0]);
    prctl(PR_SET_NAME, name);  // tells the runs apart in a profile
    const T value = body();
    if (write(pipeFds[1], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  T value{};
  const bool got = read(pipeFds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  close(pipeFds[0]);
  int status = 0;
  wait4(pid, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(std::string(name) + " failed");
  return value;
}

// Runs `body` in a child process named `name`: the seconds it measured and its peak RSS.
Sample InChild(const char* name, const std::function<double()>& body) {
  rusage usage{};
  Sample sample;
  sample.seconds = FromChild<double>(name, body, usage);
  sample.peakKiB = usage.ru_maxrss;
  auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  sample.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
  return sample;
}

struct Variant {
  Variant(const char* l, std::function<double()> r) : label(l), run(std::move(r)) {}
  const char* label;
  std::function<double()> run;
  std::vector<double> seconds, cpuSeconds;
  long peakKiB = 0;
  // Before each run, after its fresh product folder: what the run is to reach (the TDS
  // endpoint); after it, what that saw.
  std::function<void()> before;
  std::function<void(Variant&)> after;
  std::string note;
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double Median() const { return Median(seconds); }
  std::string Runs() const {
    std::string s;
    for (double x : seconds) s += " " + std::to_string(x).substr(0, 5);
    return s;
  }
};

// Why (c) cannot be measured here, or nothing when it can.
std::string TdsLeftOut() {
#ifdef DRAVOLIN_WITH_TDS
  return dravolin::testing::HasFreeTds() ? "" : "the FreeTDS ODBC driver is not installed";
#else
  return "built without the TDS endpoint of testkit/";
#endif
}

#ifdef DRAVOLIN_WITH_TDS
// The fewest round trips a run can make: one a statement, three for the login (pre-login,
// login, and the one batch asking the server's own name and the database's creation date, by
// which a later login knows the database again) and two a numbering row (its column query and
// its insert).
std::size_t RoundTripLimit(const EditionPlan& plan) {
  return plan.statements.size() + 2 * plan.numbering.size() + 3;
}

// (c): before each run, a fresh endpoint holding the fixture's tables (its T-SQL form) that
// answers each request after `delayMs` (a link's round-trip time), and a clear SQLOLEDB data
// link to it in place of the SQLite one; after it, the logins, connections, batches and round
// trips it counted.
// With a `display`, the run goes through the program's window and progress window there.
void AddTdsVariant(std::vector<Variant>& variants, const EditionPlan& plan,
                   const std::string& fixture, const fs::path& dataLink, const char* label,
                   int delayMs, const std::string& display = {}, double* ofLimit = nullptr) {
  namespace tds = dravolin::testing::tds;
  const std::string script = "delay " + std::to_string(delayMs) +
                             "\nlogin sa segredo\ncatalog Loja\n" +
                             ReadText(fs::path(DRAVOLIN_FIXTURES) / "tds" /
                                      fs::path(fixture).replace_extension(".script"));
  auto endpoint = std::make_shared<std::unique_ptr<tds::Endpoint>>();
  // logins, connections, batches and round trips of each run
  auto counts = std::make_shared<std::vector<std::array<int, 4>>>();
  const std::size_t limit = RoundTripLimit(plan);
  const std::size_t statements = plan.statements.size() + plan.numbering.size();
  Variant& c = variants.emplace_back(label, [dataLink, label, display] {
    if (display.empty()) return RunOurs(dataLink.parent_path(), label);
    fs::current_path(dataLink.parent_path());
    return RunThroughWindow(display);
  });
  c.before = [=] {
    *endpoint = std::make_unique<tds::Endpoint>(tds::Script::Parse(script));
    WriteBytes(dataLink,
               dravolin::testing::SqlOleDbLink(
                   "Persist Security Info=True;User ID=sa;Password=segredo;Initial Catalog=Loja;" +
                   dravolin::testing::DataSourceOf(**endpoint) + "Connect Timeout=5"));
  };
  c.after = [endpoint, counts, limit, statements, delayMs, ofLimit](Variant& v) {
    const tds::Record r = (*endpoint)->Snapshot();
    endpoint->reset();
    if (!r.problems.empty()) Fail("(c): the endpoint did not understand " + r.problems.front());
    counts->push_back({static_cast<int>(r.logins.size()), r.connections,
                       static_cast<int>(r.batches.size()), r.roundTrips});
    auto range = [&](std::size_t k) {  // "n", or "low-high" when the runs differ
      const auto [low, high] =
          std::minmax_element(counts->begin(), counts->end(),
                              [k](const auto& x, const auto& y) { return x[k] < y[k]; });
      return std::to_string((*low)[k]) +
             ((*low)[k] == (*high)[k] ? "" : "-" + std::to_string((*high)[k]));
    };
    char perStatement[64];
    std::snprintf(perStatement, sizeof perStatement, "%.2f",
                  static_cast<double>(r.roundTrips) / static_cast<double>(statements));
    v.note = "  logins " + range(0) + ", connections " + range(1) + ", batches " + range(2) +
             ", round trips " + range(3) + " (" + perStatement + " a statement; limit " +
             std::to_string(limit) + ")";
    if (delayMs > 0) {
      char atDelay[160];
      const double limitSeconds = static_cast<double>(limit) * delayMs / 1000.0;
      if (ofLimit) *ofLimit = v.Median() / limitSeconds;
      std::snprintf(atDelay, sizeof atDelay,
                    "\n      at %d ms a round trip: %.2f s, limit %.2f s (%.2f of it)", delayMs,
                    v.Median(), limitSeconds, v.Median() / limitSeconds);
      v.note += atDelay;
    } else {
      v.note += " (our layer + FreeTDS + loopback + the endpoint's in-memory engine)";
    }
  };
}
#endif

// The figures the targets are about; 0 where not measured.
struct Figures {
  double oursOverDirect = 0;          // (b)/(a)
  double oursOverDirectPaired = 0;    // the median of each round's (b)/(a)
  double oursMicrosPerStatement = 0;  // ((b) - (a)) a statement
  double windowOverOurs = 0;          // (w)/(b)
  double windowLinkOverLink = 0;      // (dw)/(d)
  double linkOverLimit = 0;        // (d) against the limit of one round trip a statement at 50 ms
  double windowLinkOverLimit = 0;  // (dw) against it
};

// (a), (b), for Bravik (c) and (d) and, with a display, (w): (b) with the program's window and
// progress window, and for Bravik (dw): (d) with them.
Figures Measure(Edition edition, const char* fixture, long rows, const fs::path& work, int runs,
                const std::string& display, bool withTds) {
  Figures figures;
  const std::string name(EditionName(edition));
  EditionPlan plan;
  Collect(StandardPurgePlan(), edition, plan);
  const fs::path folder = work / name;
  fs::create_directories(folder);
  const fs::path master = work / (name + "-master.db");
  const fs::path database = folder / "produto.db";
  BuildDatabase(master, fixture, plan, rows);

  std::vector<Variant> variants;
  variants.push_back({"a", [&] {
                        const auto start = Clock::now();
                        RunDirect(database, plan);
                        return std::chrono::duration<double>(Clock::now() - start).count();
                      }});
  variants.push_back({"b", [&] { return RunOurs(folder, "(b)"); }});
#ifdef DRAVOLIN_WITH_TDS
  if (edition == Edition::Bravik && withTds && TdsLeftOut().empty()) {
    AddTdsVariant(variants, plan, fixture, folder / (name + ".udl"), "c", 0);
    AddTdsVariant(variants, plan, fixture, folder / (name + ".udl"), "d", 50, {},
                  &figures.linkOverLimit);
    if (!display.empty() && ProgressWindowAvailable())
      AddTdsVariant(variants, plan, fixture, folder / (name + ".udl"), "dw", 50, display,
                    &figures.windowLinkOverLimit);
  }
#endif
  if (!display.empty() && ProgressWindowAvailable())
    variants.push_back({"w", [&] {
                          fs::current_path(folder);
                          return RunThroughWindow(display);
                        }});
  for (int i = 0; i < runs; ++i) {
    // Alternating, each round in another order; a fresh product folder, never timed, each time.
    for (std::size_t k = 0; k < variants.size(); ++k) {
      Variant& v = variants[(i + k) % variants.size()];
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
      fs::copy_file(master, database);
      WriteClearDataLink(folder / (name + ".udl"), database);
      if (v.before) v.before();
      const std::string child = std::string("bench-") + v.label;
      const Sample s = InChild(child.c_str(), v.run);
      v.seconds.push_back(s.seconds);
      if (v.after) v.after(v);
      v.cpuSeconds.push_back(s.cpuSeconds);
      v.peakKiB = std::max(v.peakKiB, s.peakKiB);
    }
  }
  const double a = variants[0].Median();
  // Each run against the (a) of its own round, which ran beside it: what drifts on a busy
  // machine from round to round drops out.
  const auto paired = [&](const Variant& v) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < v.seconds.size(); ++i)
      ratios.push_back(v.seconds[i] / variants[0].seconds[i]);
    return Variant::Median(ratios);
  };
  const std::size_t statements = plan.statements.size() + plan.numbering.size();
  std::printf("%s: %ld rows, %zu statements\n", name.c_str(), rows, statements);
  for (const Variant& v : variants)
    std::printf(
        "  (%-2s) %7.3f s  /(a) %5.3f (paired %5.3f)  %6.3f ms/statement  cpu %6.3f s  peak RSS "
        "%5.1f MB  runs:%s%s\n",
        v.label, v.Median(), v.Median() / a, paired(v),
        v.Median() * 1000 / static_cast<double>(statements), Variant::Median(v.cpuSeconds),
        static_cast<double>(v.peakKiB) / 1024.0, v.Runs().c_str(), v.note.c_str());
  figures.oursOverDirect = variants[1].Median() / a;
  figures.oursOverDirectPaired = paired(variants[1]);
  figures.oursMicrosPerStatement =
      (variants[1].Median() - a) * 1e6 / static_cast<double>(statements);
  std::map<std::string, double> medians;
  for (const Variant& v : variants) medians[v.label] = v.Median();
  if (medians.count("w")) figures.windowOverOurs = medians["w"] / medians["b"];
  if (medians.count("dw")) figures.windowLinkOverLink = medians["dw"] / medians["d"];
  return figures;
}

// Prints a figure against its target.
void PrintTarget(const char* what, double figure, double target) {
  std::printf("target: %s %.3f, at most %.2f: %s\n", what, figure, target,
              figure <= target ? "met" : "MISSED");
}

// Where the benchmark's SQLite files go: a folder on a disk and one on a memory file system,
// each with what it is; a path is empty where the machine has none.
struct Place {
  const char* what;
  fs::path folder;
};

bool OnMemory(const fs::path& path) {
  struct statfs s {};
  return statfs(path.c_str(), &s) == 0 && static_cast<unsigned long>(s.f_type) == TMPFS_MAGIC;
}

std::vector<Place> Places() {
  const std::string own = "dravolin-run-bench-" + std::to_string(getpid());
  fs::path disk = fs::temp_directory_path();
  if (OnMemory(disk)) disk = "/var/tmp";
  const fs::path memory = "/dev/shm";
  std::vector<Place> places;
  places.push_back({"disk", OnMemory(disk) ? fs::path() : disk / own / "files"});
  places.push_back({"memory file system", OnMemory(memory) ? memory / own : fs::path()});
  return places;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (rows < 0) Fail("ROWS must not be negative");
  constexpr int kRuns = 9;
  const fs::path work =
      fs::temp_directory_path() / ("dravolin-run-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "runtime");
  fs::permissions(work / "runtime", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);  // for the window's toolkit
  const OwnXServer server;

  std::printf(
      "median of %d alternating runs, in seconds\n"
      "  (a) SQLite's C API, the same statements on one connection\n"
      "  (b) CleaningRun::Execute through our layer and the SQLite3 ODBC driver\n"
      "  (w) the same through the program's window on Xvfb, from the press of Executar until the\n"
      "      run asks for the completion's box\n"
      "  cpu: user and system time of the whole child process (for (w) its window's start too)\n",
      kRuns);
  if (const std::string leftOut = TdsLeftOut(); leftOut.empty())
    std::printf(
        "  (c) Bravik: (b) through the FreeTDS ODBC driver against the scripted TDS\n"
        "      endpoint on loopback, whose engine holds the tables in memory: our layer + FreeTDS\n"
        "      + the wire, not a SQL Server's time (timed once, with the memory file system)\n"
        "  (d) Bravik: (c) with each answer 50 ms late, a wide-area link's round trip\n"
        "  (dw) Bravik: (d) through the program's window on Xvfb\n");
  else
    std::printf("  (c) left out: %s\n", leftOut.c_str());
  std::map<std::string, Figures> bravik;
  for (const Place& place : Places()) {
    if (place.folder.empty()) {
      std::printf("\nthe SQLite files on a %s: not measured (none here)\n", place.what);
      continue;
    }
    const bool memory = std::string(place.what) != "disk";
    std::printf("\nthe SQLite files on a %s (%s)\n", place.what, place.folder.c_str());
    fs::create_directories(place.folder);
    bravik[place.what] =
        Measure(Edition::Bravik, "bravik.sql", rows, place.folder, kRuns, server.display(), memory);
    Measure(Edition::Molvera, "molvera.sql", rows, place.folder, kRuns, server.display(), false);
    fs::remove_all(place.folder);
  }
  std::printf("\n");
  PrintWindowStart(server, work);
  StepFigures steps;
  if (!server.display().empty() && ProgressWindowAvailable()) {
    rusage usage{};
    steps = FromChild<StepFigures>(
        "bench-steps", [&] { return MeasureSteps(server.display()); }, usage);
  }
  fs::remove_all(work);
  for (const auto& [place, f] : bravik) {
    std::printf(
        "figure: (b)/(a) = %.3f (paired %.3f; (b) - (a) %.1f us a statement) at %ld rows (Bravik, "
        "the SQLite files on a %s)\n",
        f.oursOverDirect, f.oursOverDirectPaired, f.oursMicrosPerStatement, rows, place.c_str());
    if (f.windowOverOurs > 0)
      PrintTarget(
          ("(w)/(b), Bravik through the window on Xvfb, the files on a " + place + ",").c_str(),
          f.windowOverOurs, 1.02);
    if (f.windowLinkOverLink > 0) {
      PrintTarget("(dw)/(d), Bravik through the window across 50 ms,", f.windowLinkOverLink, 1.02);
      std::printf("figure: against the least a run can cost at 50 ms: (d) %.3f, (dw) %.3f\n",
                  f.linkOverLimit, f.windowLinkOverLimit);
    }
  }
  if (bravik.count("memory file system"))
    PrintTarget("(b)/(a), Bravik, the files on a memory file system,",
                bravik["memory file system"].oursOverDirect, 1.05);
  if (steps.steps > 0) {
    PrintTarget("the run's thread's cost of one step, in us,", steps.storeMicros, 10);
    std::printf(
        "figure: a step held longer than a frame, from its start to its paint on the "
        "screen: median %.1f ms, 95th percentile %.1f ms, at most %.1f ms (%d steps; the window "
        "looks once a frame, %d ms)\n",
        steps.paintMedianMs, steps.paintP95Ms, steps.paintMaxMs, steps.steps, steps.frameMs);
    PrintTarget("the slowest of those, in ms,", steps.paintMaxMs, 20);
    std::printf(
        "figure: a _NET_WM_PING to the main window while a step is held: answered in "
        "median %.2f ms, at most %.2f ms (%d pings)\n",
        steps.pingMedianMs, steps.pingMaxMs, steps.steps);
    PrintTarget("the slowest answer to a ping, in ms,", steps.pingMaxMs, 100);
  }
  return 0;
}
