#pragma once
// The SQL engine behind the scripted TDS endpoint: one in-memory SQLite database per catalogue,
// holding the tables the script declares, and the translation of what a client sends as T-SQL
// into what SQLite runs, with SQLite's failures told as SQL Server tells them.
//
// A batch is cut into its statements (at ';' and where a new statement starts, as T-SQL allows
// without a separator) and each runs in turn. What reaches SQLite: SELECT, INSERT, UPDATE,
// DELETE and TRUNCATE TABLE, with [bracketed] names, N'' literals, CAST and CONVERT (without a
// style), parameters (@name, of a parameterised statement) and dbo./catalogue.dbo. prefixes read
// as a server reads them. Handled here: SET options, USE, IF (a condition and one statement),
// the transaction statements (BEGIN, COMMIT, ROLLBACK and SAVE TRANSACTION, nested as a server
// counts them, implicit transactions, XACT_ABORT, savepoints), EXEC of a procedure (handed to
// the endpoint), the system functions a client asks at connect time (@@SPID, @@VERSION,
// @@SERVERNAME, @@TRANCOUNT, @@LANGUAGE, DB_NAME(), SCOPE_IDENTITY(), SERVERPROPERTY(...), ...)
// and the catalogue view sys.databases (name, database_id, create_date). Everything else (other
// catalogue views, DDL, variables, blocks, SQLite's own dialect) is refused with a clear error,
// never answered as done.
//
// Transactions: a connection's transaction holds each catalogue it has changed (or read, at
// REPEATABLE READ and above) until it ends, and another connection's statement there waits for
// it (reads at READ UNCOMMITTED excepted), as for a server's locks but a whole catalogue at a
// time; a wait ends at the connection's LOCK_TIMEOUT (error 1222), at its attention, or as the
// victim of a deadlock (error 1205, its transaction rolled back). A connection that ends rolls
// its transaction back.
//
// Column types, as declared: int, bigint, smallint, tinyint, bit, float, real, money,
// smallmoney, decimal, numeric, char, varchar, varchar(max), nchar, nvarchar, nvarchar(max),
// text, ntext, date, time, datetime, smalldatetime, datetime2; with IDENTITY, NULL / NOT NULL,
// DEFAULT, PRIMARY KEY, UNIQUE, REFERENCES and table constraints. Values are typed as SQLite
// STRICT tables type them (a string in an int column fails), string lengths are enforced, dates
// must be dates and decimals fit their precision; each type goes on the wire as a server sends
// it (TdsTokens.h), an expression as its CAST, its literal or its values type it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tds/TdsValues.h"

struct sqlite3;

namespace dravolin::testing::tds {

// A transaction beginning or ending, as ENVCHANGE tells a client (TDS 7.2 on).
struct Transition {
  enum class Kind { Began, Committed, RolledBack } kind = Kind::Began;
  std::uint64_t descriptor = 0;
};

// A procedure a statement calls (EXEC), for the endpoint to run as it runs an RPC request.
struct Call {
  std::string procedure;
  std::vector<Parameter> arguments;  // typed by their literals
};

// What one statement did.
struct Outcome {
  std::optional<ServerError> error;
  bool endsBatch = false;  // the rest of the batch is not run (as a server does)
  bool counted = false;    // DONE carries `rows`
  std::uint64_t rows = 0;
  std::optional<std::vector<ColumnInfo>> columns;  // a result set
  std::vector<std::vector<Value>> data;
  std::optional<std::string> catalog;    // USE: the catalogue now in use
  std::optional<std::string> language;   // SET LANGUAGE: the language now in use
  bool changed = false;                  // the statement changed a row
  std::optional<std::int64_t> identity;  // the identity value an INSERT gave
  std::vector<Transition> transitions;   // before the statement's results, in order
  std::optional<Call> call;              // EXEC: the procedure to run
  bool interrupted = false;  // a wait for another connection's lock ended by this one's client
  std::string unsupported;   // why the endpoint refuses it (a problem to note)
};

enum class Isolation { ReadUncommitted = 1, ReadCommitted, RepeatableRead, Serializable, Snapshot };

// A connection's settings and what its statements read of it (@@SPID, @@ROWCOUNT,
// SCOPE_IDENTITY()); the engine keeps its transaction, by `spid`.
struct Context {
  int spid = 0;
  std::uint64_t rowCount = 0;            // of the connection's last statement
  std::optional<std::int64_t> identity;  // its last identity value, in this scope
  bool nocount = false;
  bool implicitTransactions = false;
  bool xactAbort = false;
  Isolation isolation = Isolation::ReadCommitted;
  std::int64_t lockTimeoutMs = -1;  // SET LOCK_TIMEOUT: -1 waits
  std::int64_t textSize = -1;       // SET TEXTSIZE: bytes of a large value sent; -1: all
  std::string language = "us_english";
  std::string dateFormat = "mdy";  // the language's, or SET DATEFORMAT's
  // While a statement waits for another connection's lock: whether to stop waiting (the
  // client sent an attention, the endpoint stops); asked every 100 ms or so.
  std::function<bool()> interrupted;
  // How long a wait without a LOCK_TIMEOUT may last before the endpoint gives up on it.
  std::chrono::milliseconds lockWaitBound{60000};
  // The parameters of a parameterised statement (sp_executesql's), declared and converted.
  const std::vector<Parameter>* parameters = nullptr;
};

// sp_executesql's arguments, read: the statement and its parameters.
struct ParameterisedStatement {
  std::string statement;
  std::vector<Parameter> parameters;  // declared, with the values given (NULL when none)
};

// The statements of a batch, as a server would cut it; each trimmed.
std::vector<std::string> SplitBatch(std::string_view batch);

// A statement as a rule matches it: trimmed, without a final ';', letter case folded.
std::string NormalStatement(std::string_view statement);

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Catalogue names are matched without regard to letter case; master always exists.
  // `created`: its creation date in sys.databases ("YYYY-MM-DD hh:mm:ss.fff"; empty: now).
  void AddCatalog(const std::string& name, const std::string& created = "");
  // @@SERVERNAME and SERVERPROPERTY('ServerName').
  void SetServerName(const std::string& name);
  std::optional<std::string> FindCatalog(std::string_view name) const;
  std::vector<std::string> Catalogs() const;

  // A table in T-SQL ("NAME (column definitions)"). Throws std::runtime_error when the
  // declaration is not understood. Gives the table's name.
  std::string DeclareTable(const std::string& catalog, std::string_view declaration);
  // Runs T-SQL as a client would (rows for the declared tables). Throws on any failure.
  void Setup(const std::string& catalog, std::string_view statement);

  // Runs one statement (from SplitBatch) in `catalog`, for the connection `context`.
  Outcome Run(const std::string& catalog, std::string_view statement, Context& context);
  Outcome Run(const std::string& catalog, std::string_view statement);  // a connection of its own
  // What keeps a batch holding this statement from running at all, found by a trial run that
  // changes nothing: an error that stops it compiling (syntax: severity 15), or T-SQL this
  // engine does not run (Outcome::unsupported). Nothing when the statement may run.
  std::optional<Outcome> CompileCheck(const std::string& catalog, std::string_view statement,
                                      const Context& context);

  // The transaction manager's requests, which run as BEGIN, COMMIT, ROLLBACK [savepoint] and
  // SAVE TRANSACTION do; a COMMIT or ROLLBACK with no transaction open is refused (3902, 3903)
  // unless `quietWhenNone` (the transaction manager's, which a server takes as done).
  Outcome Begin(Context& context, std::string_view name = {});
  Outcome Commit(Context& context, bool quietWhenNone = false);
  Outcome Rollback(Context& context, std::string_view savepoint = {}, bool quietWhenNone = false);
  Outcome Save(Context& context, std::string_view name);
  int TransactionCount(int spid) const;  // @@TRANCOUNT
  // The connection's open transaction's descriptor (what ENVCHANGE gave it), 0 for none.
  std::uint64_t TransactionDescriptor(int spid) const;
  // The connection ended: its open transaction is rolled back, as a server does. Whether one
  // was.
  bool EndConnection(int spid);

  // sp_executesql's arguments (@stmt, @params and the values), as a server reads them: the
  // statement, and each declared parameter with its value converted to its type; or the
  // server's error (a parameter not declared, or declared and not given, a value that does
  // not convert).
  static std::variant<ParameterisedStatement, ServerError> ExecuteSqlArguments(
      const std::vector<Parameter>& arguments);

  // The language a login or SET LANGUAGE names (by its name or alias, without regard to letter
  // case), as sys.syslanguages lists them: its official name and its date order.
  struct Language {
    std::string name, dateFormat;
  };
  static std::optional<Language> FindLanguage(std::string_view name);

  // For tests: a query in SQLite's own SQL, every value as text ("NULL" for null).
  std::vector<std::vector<std::string>> Query(const std::string& catalog,
                                              std::string_view sqliteQuery);

 private:
  struct Catalog;
  Catalog& Get(const std::string& catalog);
  struct Transaction;
  Outcome Execute(const std::string& catalog, std::string_view statement, bool trial,
                  Context& context);
  Outcome RunStatement(const std::string& catalog, std::string_view statement, bool trial,
                       Context& context);
  Outcome RunTransactionStatement(std::string_view statement, bool trial, Context& context);
  Outcome RunIf(const std::string& catalog, std::string_view statement, bool trial,
                Context& context);
  // Waits while another connection's transaction holds the catalogue; an outcome when the
  // statement is not to run (a deadlock, a time-out, an attention).
  std::optional<Outcome> AwaitCatalogue(std::unique_lock<std::mutex>& lock, const std::string& key,
                                        bool reading, Context& context);
  bool Deadlocked(int spid, int holder) const;
  void Hold(Catalog& c, const std::string& key, Context& context);
  // `unseen`: the transaction IMPLICIT_TRANSACTIONS starts before a statement.
  Outcome BeginLocked(Context& context, std::string_view name, bool unseen = false);
  Outcome CommitLocked(Context& context, bool quietWhenNone);
  Outcome RollbackLocked(Context& context, std::string_view savepoint, bool quietWhenNone);
  Outcome SaveLocked(Context& context, std::string_view name);
  void EndTransaction(int spid, bool commit);
  std::string DatabasesView() const;  // sys.databases as SQLite's SQL
  mutable std::mutex mutex_;          // one statement at a time, as on one server
  std::condition_variable released_;  // a transaction ended: its catalogues are free
  std::map<std::string, std::unique_ptr<Catalog>> catalogs_;  // key: lower case
  std::map<int, Transaction> transactions_;                   // by connection
  std::map<std::string, int> holders_;  // catalogue key -> the connection whose transaction has it
  std::map<int, std::string> waiting_;  // connection -> the catalogue key it waits for
  std::uint64_t nextDescriptor_ = 0x0000000100000001;
  std::string serverName_ = "DRAVOLIN-TDS";
  std::string started_;  // when the engine was made, as a creation date
};

}  // namespace dravolin::testing::tds
