#pragma once
// The SQL engine behind the scripted TDS endpoint: one in-memory SQLite database per catalogue,
// holding the tables the script declares, and the translation of what a client sends as T-SQL
// into what SQLite runs, with SQLite's failures told as SQL Server tells them.
//
// A batch is cut into its statements (at ';' and where a new statement starts, as T-SQL allows
// without a separator) and each runs in turn. What reaches SQLite: SELECT, INSERT, UPDATE,
// DELETE and TRUNCATE TABLE, with [bracketed] names, N'' literals and dbo./catalogue.dbo.
// prefixes read as a server reads them. SET options, USE and "IF @@TRANCOUNT > 0 COMMIT|ROLLBACK"
// are handled here, and so are the system functions a client asks at connect time (@@SPID,
// @@VERSION, @@SERVERNAME, DB_NAME(), SCOPE_IDENTITY(), SERVERPROPERTY(...), ...) and the
// catalogue view sys.databases (name, database_id, create_date). Everything else (other
// catalogue views, DDL, procedures, SQLite's own dialect) is refused with a clear error, never
// answered as done.
//
// Column types, as declared: int, bigint, smallint, tinyint, bit, float, real, money, decimal,
// numeric, char, varchar, nchar, nvarchar, text, ntext, date, datetime, datetime2; with
// IDENTITY, NULL / NOT NULL, DEFAULT, PRIMARY KEY, UNIQUE, REFERENCES and table constraints.
// Values are typed as SQLite STRICT tables type them (a string in an int column fails), string
// lengths are enforced; on the wire each type goes as a server sends it (money as MONEYN,
// decimal(p,s) as DECIMALN, datetime as DATETIMEN, varchar and char as varchar with the
// collation), but nchar, text and ntext as nvarchar, date and datetime2 as nvarchar text.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace dravolin::testing::tds {

struct ServerError {
  std::int32_t number = 0;
  std::uint8_t severity = 16;
  std::uint8_t state = 1;
  std::string text;  // UTF-8
};

// A column as a client is told of it.
struct ColumnInfo {
  std::string name;  // empty for an unnamed expression
  // Text is nvarchar (and nchar, ntext, text, date, datetime2); VarChar is varchar and char.
  enum class Kind {
    Integer,
    Bit,
    Float,
    Money,
    Decimal,
    DateTime,
    VarChar,
    Text
  } kind = Kind::Integer;
  int size = 4;   // bytes of an integer; characters of a text (0: no limit); a decimal's precision
  int scale = 0;  // a decimal's scale
  bool nullable = true;
  bool identity = false;
};

struct Value {
  bool null = true;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // UTF-8
  bool isText = false;
  bool isReal = false;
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
  bool changed = false;                  // the statement changed a row
  std::optional<std::int64_t> identity;  // the identity value an INSERT gave
  std::optional<bool> nocount;           // SET NOCOUNT ON|OFF
  std::string unsupported;               // why the endpoint refuses it (a problem to note)
};

// What a statement's system functions read from its connection (@@SPID, @@ROWCOUNT,
// SCOPE_IDENTITY()).
struct Context {
  int spid = 0;
  std::uint64_t rowCount = 0;            // of the connection's last statement
  std::optional<std::int64_t> identity;  // its last identity value, in this scope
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
  // declaration is not understood.
  // declaration is not understood. Gives the table's name.
  std::string DeclareTable(const std::string& catalog, std::string_view declaration);
  // Runs T-SQL as a client would (rows for the declared tables). Throws on any failure.
  void Setup(const std::string& catalog, std::string_view statement);

  // Runs one statement (from SplitBatch) in `catalog`.
  Outcome Run(const std::string& catalog, std::string_view statement, const Context& context = {});
  // What keeps a batch holding this statement from running at all, found by a trial run that
  // changes nothing: an error that stops it compiling (syntax: severity 15), or T-SQL this
  // engine does not run (Outcome::unsupported). Nothing when the statement may run.
  std::optional<Outcome> CompileCheck(const std::string& catalog, std::string_view statement);

  // For tests: a query in SQLite's own SQL, every value as text ("NULL" for null).
  std::vector<std::vector<std::string>> Query(const std::string& catalog,
                                              std::string_view sqliteQuery);

 private:
  struct Catalog;
  Catalog& Get(const std::string& catalog);
  Outcome Execute(const std::string& catalog, std::string_view statement, bool trial,
                  const Context& context);
  std::string DatabasesView() const;  // sys.databases as SQLite's SQL
  mutable std::mutex mutex_;          // one statement at a time, as on one server
  std::map<std::string, std::unique_ptr<Catalog>> catalogs_;  // key: lower case
  std::string serverName_ = "DRAVOLIN-TDS";
  std::string started_;  // when the engine was made, as a creation date
};

}  // namespace dravolin::testing::tds
