#include "tds/TdsEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <stdexcept>

namespace dravolin::testing::tds {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Same(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

// ---- T-SQL words --------------------------------------------------------------------------

struct Token {
  enum Kind { Word, Ident, String, Number, Punct } kind = Word;
  std::string value;  // Ident/String: without quotes; otherwise as written
  std::size_t begin = 0, end = 0;
  bool Is(std::string_view word) const { return kind == Word && Same(value, word); }
  bool IsPunct(std::string_view p) const { return kind == Punct && value == p; }
  bool Name() const { return kind == Word || kind == Ident; }
};

struct Lexed {
  std::vector<Token> tokens;
  std::optional<ServerError> error;
};

bool WordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '@' || c == '#' || c == '$' || u >= 0x80;
}

Lexed Lex(std::string_view s) {
  Lexed out;
  std::size_t i = 0;
  const auto unclosed = [&](std::size_t from) {
    out.error = ServerError{105, 15, 1,
                            "Unclosed quotation mark after the character string '" +
                                std::string(s.substr(from)) + "'."};
  };
  // A text or a quoted name from `from` to its `close` (doubled inside), as one token.
  const auto quoted = [&](std::size_t from, char close, Token::Kind kind) {
    std::string v;
    for (std::size_t j = from; j < s.size(); ++j) {
      if (s[j] != close) {
        v += s[j];
      } else if (j + 1 < s.size() && s[j + 1] == close) {
        v += close;
        ++j;
      } else {
        out.tokens.push_back({kind, v, i, j + 1});
        i = j + 1;
        return;
      }
    }
    unclosed(from);
  };
  while (i < s.size() && !out.error) {
    const char c = s[i];
    const std::size_t start = i;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t close = s.find("*/", i + 2);
      if (close == std::string_view::npos) {
        out.error = ServerError{113, 15, 1, "Missing end comment mark '*/'."};
        break;
      }
      i = close + 2;
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'')) {
      quoted(c == '\'' ? i + 1 : i + 2, '\'', Token::String);
    } else if (c == '[' || c == '"') {
      quoted(i + 1, c == '[' ? ']' : '"', Token::Ident);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() &&
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.tokens.push_back({Token::Number, std::string(s.substr(i, j - i)), start, j});
      i = j;
    } else if (WordChar(c)) {
      std::size_t j = i;
      while (j < s.size() && WordChar(s[j])) ++j;
      out.tokens.push_back({Token::Word, std::string(s.substr(i, j - i)), start, j});
      i = j;
    } else {
      static const char* pairs[] = {"<>", "<=", ">=", "!=", "||", "==", "!<", "!>"};
      std::string p(1, c);
      for (const char* two : pairs)
        if (s.substr(i, 2) == two) p = two;
      i += p.size();
      out.tokens.push_back({Token::Punct, p, start, i});
    }
  }
  return out;
}

// Encloses text in `mark`, doubling the mark inside it, as SQL quotes names and strings.
std::string Quote(std::string_view text, char mark) {
  std::string out(1, mark);
  for (char c : text) {
    if (c == mark) out += mark;
    out += c;
  }
  return out + mark;
}

std::string QuoteIdent(std::string_view name) {
  return Quote(name, '"');
}
std::string QuoteString(std::string_view text) {
  return Quote(text, '\'');
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

ServerError SyntaxNear(std::string_view near) {
  return {102, 15, 1, "Incorrect syntax near '" + std::string(near) + "'."};
}

// Words SQL Server does not know that SQLite would take.
bool SqliteOnly(const Token& t) {
  static const char* words[] = {"PRAGMA", "ATTACH", "DETACH",        "GLOB",   "REGEXP",
                                "LIMIT",  "VACUUM", "AUTOINCREMENT", "NOTNULL"};
  if (t.kind == Token::Punct && (t.value == "||" || t.value == "==" || t.value == "`")) return true;
  for (const char* w : words)
    if (t.Is(w)) return true;
  return false;
}

// The words that start a T-SQL statement (the ones this engine does not run included).
bool StatementWord(const Token& t) {
  static const char* words[] = {
      "SELECT",      "INSERT",   "UPDATE",   "DELETE",    "TRUNCATE",   "MERGE",  "CREATE",
      "ALTER",       "DROP",     "EXEC",     "EXECUTE",   "DECLARE",    "BEGIN",  "END",
      "COMMIT",      "ROLLBACK", "SAVE",     "WHILE",     "IF",         "ELSE",   "PRINT",
      "RAISERROR",   "THROW",    "WITH",     "GRANT",     "REVOKE",     "DENY",   "BACKUP",
      "RESTORE",     "DBCC",     "BULK",     "OPEN",      "CLOSE",      "FETCH",  "DEALLOCATE",
      "RETURN",      "WAITFOR",  "GOTO",     "BREAK",     "CONTINUE",   "KILL",   "CHECKPOINT",
      "RECONFIGURE", "SHUTDOWN", "READTEXT", "WRITETEXT", "UPDATETEXT", "REVERT", "ENABLE",
      "DISABLE",     "SET",      "USE",      "GO"};
  for (const char* w : words)
    if (t.Is(w)) return true;
  return false;
}

// The set options a client sends at connect time or around its statements.
bool KnownSetOption(std::string_view option) {
  static const char* options[] = {"NOCOUNT",
                                  "ANSI_NULLS",
                                  "ANSI_PADDING",
                                  "ANSI_WARNINGS",
                                  "ANSI_NULL_DFLT_ON",
                                  "ARITHABORT",
                                  "CONCAT_NULL_YIELDS_NULL",
                                  "QUOTED_IDENTIFIER",
                                  "XACT_ABORT",
                                  "CURSOR_CLOSE_ON_COMMIT",
                                  "NUMERIC_ROUNDABORT",
                                  "TEXTSIZE",
                                  "LOCK_TIMEOUT",
                                  "DATEFORMAT",
                                  "DATEFIRST",
                                  "LANGUAGE",
                                  "TRANSACTION",
                                  "DEADLOCK_PRIORITY",
                                  "IMPLICIT_TRANSACTIONS",
                                  "ROWCOUNT"};
  for (const char* o : options)
    if (Same(option, o)) return true;
  return false;
}

// A column's type as declared.
struct ColumnType {
  ColumnInfo::Kind kind = ColumnInfo::Kind::Integer;
  int size = 4;
  int scale = 0;
  const char* storage = "INTEGER";  // the STRICT table's type
};

std::optional<ColumnType> TypeOf(std::string_view name, std::optional<int> length,
                                 std::optional<int> scale) {
  using K = ColumnInfo::Kind;
  const std::string n = Lower(name);
  if (n == "int") return ColumnType{K::Integer, 4, 0, "INTEGER"};
  if (n == "bigint") return ColumnType{K::Integer, 8, 0, "INTEGER"};
  if (n == "smallint") return ColumnType{K::Integer, 2, 0, "INTEGER"};
  if (n == "tinyint") return ColumnType{K::Integer, 1, 0, "INTEGER"};
  if (n == "bit") return ColumnType{K::Bit, 1, 0, "INTEGER"};
  if (n == "float" || n == "real") return ColumnType{K::Float, 8, 0, "REAL"};
  if (n == "money" || n == "smallmoney") return ColumnType{K::Money, 8, 4, "REAL"};
  if (n == "decimal" || n == "numeric")
    return ColumnType{K::Decimal, length.value_or(18), scale.value_or(0), "REAL"};
  if (n == "char" || n == "varchar") return ColumnType{K::VarChar, length.value_or(1), 0, "TEXT"};
  if (n == "nchar" || n == "nvarchar") return ColumnType{K::Text, length.value_or(1), 0, "TEXT"};
  if (n == "text" || n == "ntext") return ColumnType{K::Text, 0, 0, "TEXT"};
  if (n == "datetime" || n == "smalldatetime") return ColumnType{K::DateTime, 8, 0, "TEXT"};
  if (n == "date" || n == "datetime2") return ColumnType{K::Text, 27, 0, "TEXT"};
  return std::nullopt;
}

}  // namespace

// ---- batches ----------------------------------------------------------------------------------

std::vector<std::string> SplitBatch(std::string_view batch) {
  const Lexed lexed = Lex(batch);
  std::vector<std::string> out;
  if (lexed.error) {  // the server's error comes from the whole text
    const std::string all = Trim(batch);
    if (!all.empty()) out.push_back(all);
    return out;
  }
  const auto& t = lexed.tokens;
  std::size_t start = 0;  // byte offset of the current statement
  std::size_t first = 0;  // its first token
  int depth = 0;
  const auto cut = [&](std::size_t at) {
    const std::string s = Trim(batch.substr(start, at - start));
    if (!s.empty() && s != ";") out.push_back(s);
    start = at;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    if (t[i].IsPunct(";") && depth == 0) {
      cut(t[i].end);
      first = i + 1;
      continue;
    }
    if (depth != 0 || i == first || t[i].kind != Token::Word) continue;
    const Token& head = t[first];
    const Token& before = t[i - 1];
    bool starts = t[i].Is("DELETE") || t[i].Is("INSERT") || t[i].Is("USE") || t[i].Is("TRUNCATE") ||
                  t[i].Is("IF");
    if (t[i].Is("UPDATE")) starts = true;
    if (t[i].Is("SET")) starts = !head.Is("UPDATE");
    if (t[i].Is("SELECT"))
      starts = !head.Is("INSERT") && !before.Is("UNION") && !before.Is("ALL") &&
               !before.Is("EXCEPT") && !before.Is("INTERSECT");
    // The statement after IF's condition belongs to it.
    if (head.Is("IF")) starts = false;
    if (starts) {
      cut(t[i].begin);
      first = i;
    }
  }
  cut(batch.size());
  for (std::string& s : out)  // a final ';' belongs to the statement but says nothing
    if (!s.empty() && s.back() == ';') s = Trim(std::string_view(s).substr(0, s.size() - 1));
  return out;
}

// ---- catalogues ------------------------------------------------------------------------------

namespace {

// A declared table's column.
struct ColumnMeta {
  ColumnType type;
  bool identity = false;
};
// Declared tables: lower-case table -> lower-case column -> its declaration.
using Tables = std::map<std::string, std::map<std::string, ColumnMeta>>;

}  // namespace

struct Engine::Catalog {
  std::string name;
  std::string created;  // sys.databases' create_date
  int id = 1;           // and database_id
  sqlite3* db = nullptr;
  // declared tables: lower-case table -> lower-case column -> meta
  Tables tables;
  std::map<std::string, std::string> identity;  // lower-case table -> its identity column

  explicit Catalog(std::string n) : name(std::move(n)) {
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("cannot open an in-memory SQLite database");
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);  // "x" is a name, never a text
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  }
  ~Catalog() { sqlite3_close(db); }

  void Exec(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string why = message ? message : "unknown failure";
      sqlite3_free(message);
      throw std::runtime_error("catalogue " + name + ": " + why);
    }
  }
};

Engine::Engine() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.000", &utc);
  started_ = text;
  AddCatalog("master", "2003-04-08 09:13:36.390");
}
Engine::~Engine() = default;

void Engine::AddCatalog(const std::string& name, const std::string& created) {
  std::lock_guard lock(mutex_);
  auto& c = catalogs_[Lower(name)];
  if (c) return;
  // master is 1; tempdb, model and msdb (2 to 4) are not kept here; the rest follow from 5.
  const int id = catalogs_.size() == 1 ? 1 : static_cast<int>(catalogs_.size()) + 3;
  c = std::make_unique<Catalog>(name);
  c->id = id;
  c->created = created.empty() ? started_ : created;
}

void Engine::SetServerName(const std::string& name) {
  std::lock_guard lock(mutex_);
  serverName_ = name;
}

std::optional<std::string> Engine::FindCatalog(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = catalogs_.find(Lower(name));
  if (it == catalogs_.end()) return std::nullopt;
  return it->second->name;
}

std::vector<std::string> Engine::Catalogs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, c] : catalogs_) out.push_back(c->name);
  return out;
}

std::string Engine::DatabasesView() const {
  std::vector<const Catalog*> byId;
  for (const auto& [key, c] : catalogs_) byId.push_back(c.get());
  std::sort(byId.begin(), byId.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::string view;
  for (const Catalog* c : byId)
    view += std::string(view.empty() ? "(SELECT " : " UNION ALL SELECT ") + QuoteString(c->name) +
            " COLLATE NOCASE" + " AS name, " + std::to_string(c->id) + " AS database_id, " +
            QuoteString(c->created) + " AS create_date";
  return view + ")";
}

Engine::Catalog& Engine::Get(const std::string& catalog) {
  const auto it = catalogs_.find(Lower(catalog));
  if (it == catalogs_.end()) throw std::runtime_error("no catalogue " + catalog);
  return *it->second;
}

namespace {

// Translates the words of a statement (or of a declaration's part) into SQLite's SQL: names
// quoted its way, dbo. and the catalogue's own prefix dropped. Sets `error` or `unsupported`
// when it cannot.
// A word that goes on a statement after a table's name, rather than naming an alias.
bool IsClauseWord(const Token& t) {
  static const char* words[] = {"WHERE", "ORDER", "GROUP",  "HAVING",    "JOIN",
                                "INNER", "LEFT",  "RIGHT",  "FULL",      "CROSS",
                                "OUTER", "UNION", "EXCEPT", "INTERSECT", "ON"};
  for (const char* w : words)
    if (t.Is(w)) return true;
  return false;
}

// What the system functions and views of a statement read: the server's, the connection's.
struct System {
  std::string serverName;
  std::string databases;  // sys.databases as SQLite's SQL
  Context context;
};

// The value of SERVERPROPERTY(name), as SQLite's SQL.
std::string ServerProperty(const System& s, std::string_view name) {
  if (Same(name, "ProductVersion")) return "'16.0.1000.6'";
  if (Same(name, "ProductLevel")) return "'RTM'";
  if (Same(name, "Edition")) return "'Developer Edition (64-bit)'";
  if (Same(name, "EngineEdition")) return "3";
  if (Same(name, "ServerName") || Same(name, "MachineName")) return QuoteString(s.serverName);
  if (Same(name, "Collation")) return "'Latin1_General_CI_AS'";
  return "NULL";  // as a server answers a property it does not know
}

std::string IdentityValue(const Context& c) {
  return c.identity ? std::to_string(*c.identity) : "NULL";
}

// @@NAME, as SQLite's SQL; nothing when the endpoint does not answer it.
std::optional<std::string> GlobalVariable(const System& s, std::string_view name) {
  if (Same(name, "@@SERVERNAME")) return QuoteString(s.serverName);
  if (Same(name, "@@VERSION"))
    return QuoteString("tds_endpoint 16.0.1000.6 (X64), a scripted SQL Server stand-in for tests");
  if (Same(name, "@@SPID")) return std::to_string(s.context.spid);
  if (Same(name, "@@TRANCOUNT")) return "0";
  if (Same(name, "@@ROWCOUNT")) return std::to_string(s.context.rowCount);
  if (Same(name, "@@IDENTITY")) return IdentityValue(s.context);
  if (Same(name, "@@MAX_PRECISION")) return "38";
  if (Same(name, "@@LANGUAGE")) return "'us_english'";
  if (Same(name, "@@ERROR")) return "0";
  return std::nullopt;
}

struct Translator {
  const std::string& catalog;
  std::optional<ServerError> error;
  std::string unsupported;
  const System* system = nullptr;  // none: no system functions (a table's declaration)

  // A system function call at t[i] (NAME ( [argument] )): its value as SQLite's SQL, and the
  // index of its ")" in `end`.
  std::optional<std::string> SystemFunction(const std::vector<Token>& t, std::size_t i,
                                            std::size_t to, std::size_t& end) const {
    if (!system || i + 2 >= to || !t[i + 1].IsPunct("(")) return std::nullopt;
    if (t[i + 2].IsPunct(")")) {
      end = i + 2;
      if (t[i].Is("DB_NAME")) return QuoteString(catalog);
      if (t[i].Is("SCOPE_IDENTITY")) return IdentityValue(system->context);
      return std::nullopt;
    }
    if (t[i].Is("SERVERPROPERTY") && i + 3 < to && t[i + 2].kind == Token::String &&
        t[i + 3].IsPunct(")")) {
      end = i + 3;
      return ServerProperty(*system, t[i + 2].value);
    }
    return std::nullopt;
  }

  std::string Words(const std::vector<Token>& t, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && !error && unsupported.empty(); ++i) {
      const Token& k = t[i];
      if (!out.empty()) out += ' ';
      if (SqliteOnly(k)) {
        error = SyntaxNear(k.value.substr(0, 1) == "|" ? "|" : k.value);
        break;
      }
      if (k.Name() && i + 1 < to && t[i + 1].IsPunct(".")) {
        // A multi-part name: [catalogue.]dbo.object[.column], or table.column.
        std::vector<std::string> parts = {k.value};
        std::size_t j = i + 1;
        while (j + 1 < to && t[j].IsPunct(".")) {
          parts.push_back(t[j + 1].kind == Token::Punct ? "" : t[j + 1].value);
          j += (t[j + 1].kind == Token::Punct && !t[j + 1].IsPunct("*")) ? 1 : 2;
          if (t[j - 1].IsPunct("*")) parts.back() = "*";
        }
        if (parts.size() >= 3 && (Same(parts[1], "dbo") || parts[1].empty())) {
          if (!Same(parts[0], catalog)) {
            unsupported = "names in another catalogue (" + parts[0] + ")";
            break;
          }
          parts.erase(parts.begin(), parts.begin() + 2);
        } else if (Same(parts[0], "dbo")) {
          parts.erase(parts.begin());
        } else if (system && parts.size() == 2 && Same(parts[0], "sys") &&
                   Same(parts[1], "databases")) {
          // The view in place of the name; named "databases" unless an alias follows.
          out += system->databases;
          const bool alias = j < to && (t[j].kind == Token::Ident ||
                                        (t[j].kind == Token::Word && !IsClauseWord(t[j])));
          if (!alias) out += " AS \"databases\"";
          i = j - 1;
          continue;
        } else if (Same(parts[0], "sys") || Same(parts[0], "INFORMATION_SCHEMA")) {
          unsupported = "the catalogue views (" + parts[0] + "." + parts[1] + ")";
          break;
        }
        std::string name;
        for (const std::string& p : parts)
          name += (name.empty() ? "" : ".") + (p == "*" ? p : QuoteIdent(p));
        out += name;
        i = j - 1;
        continue;
      }
      switch (k.kind) {
        case Token::Ident:
          out += QuoteIdent(k.value);
          break;
        case Token::String:
          out += QuoteString(k.value);
          break;
        case Token::Word: {
          std::size_t end = 0;
          if (system && k.value.rfind("@@", 0) == 0 && GlobalVariable(*system, k.value)) {
            out += *GlobalVariable(*system, k.value);
          } else if (const auto value = SystemFunction(t, i, to, end)) {
            out += *value;
            i = end;
          } else if (k.value[0] == '@') {
            unsupported = "variables and system functions (" + k.value + ")";
          } else if (k.value[0] == '#') {
            unsupported = "temporary tables (" + k.value + ")";
          } else if (k.Is("ISNULL")) {
            out += "IFNULL";
          } else if (k.Is("LEN")) {
            out += "LENGTH";
          } else if (k.Is("GETDATE") && i + 2 < to && t[i + 1].IsPunct("(") &&
                     t[i + 2].IsPunct(")")) {
            out += "CURRENT_TIMESTAMP";
            i += 2;
          } else if (k.Is("TOP") || k.Is("WITH") || k.Is("OUTPUT") || k.Is("EXEC") ||
                     k.Is("EXECUTE") || k.Is("MERGE") || k.Is("PIVOT") || k.Is("NOLOCK")) {
            unsupported = "T-SQL the endpoint does not run (" + k.value + ")";
          } else {
            out += k.value;
          }
          break;
        }
        default:
          out += k.value;
      }
    }
    return out;
  }
};

std::string TableName(const std::vector<Token>& t, std::size_t& i) {
  // [catalogue.][dbo.]name: the last part.
  std::string name;
  while (i < t.size() && t[i].Name()) {
    name = t[i].value;
    ++i;
    if (i < t.size() && t[i].IsPunct(".")) {
      ++i;
      if (i < t.size() && t[i].IsPunct(".")) ++i;  // catalogue..name
      continue;
    }
    break;
  }
  return name;
}

bool IdentifierLike(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

std::string Engine::DeclareTable(const std::string& catalog, std::string_view declaration) {
  std::lock_guard lock(mutex_);
  Catalog& c = Get(catalog);
  const Lexed lexed = Lex(declaration);
  const auto bad = [&](const std::string& why) {
    throw std::runtime_error("table " + std::string(declaration) + ": " + why);
  };
  if (lexed.error) bad(lexed.error->text);
  const auto& t = lexed.tokens;
  std::size_t i = 0;
  const std::string table = TableName(t, i);
  if (table.empty() || i >= t.size() || !t[i].IsPunct("(") || !t.back().IsPunct(")"))
    bad("expected NAME (column definitions)");
  const std::size_t last = t.size() - 1;
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  int depth = 0;
  std::size_t from = i + 1;
  for (std::size_t k = i + 1; k < last; ++k) {
    if (t[k].IsPunct("(")) ++depth;
    if (t[k].IsPunct(")")) --depth;
    if (depth == 0 && t[k].IsPunct(",")) {
      parts.emplace_back(from, k);
      from = k + 1;
    }
  }
  parts.emplace_back(from, last);
  Translator tr{c.name, {}, {}};
  std::string sql = "CREATE TABLE " + QuoteIdent(table) + " (";
  auto& meta = c.tables[Lower(table)];
  for (std::size_t p = 0; p < parts.size(); ++p) {
    auto [b, e] = parts[p];
    if (b >= e) bad("an empty column definition");
    if (p) sql += ", ";
    if (t[b].Is("CONSTRAINT") || t[b].Is("PRIMARY") || t[b].Is("FOREIGN") || t[b].Is("UNIQUE") ||
        t[b].Is("CHECK")) {
      sql += tr.Words(t, b, e);
      continue;
    }
    if (!t[b].Name() || b + 1 >= e || t[b + 1].kind != Token::Word) bad("expected NAME TYPE");
    const std::string column = t[b].value;
    const std::string typeName = t[b + 1].value;
    std::size_t k = b + 2;
    std::optional<int> length, scale;
    if (k < e && t[k].IsPunct("(")) {
      if (k + 1 < e && t[k + 1].Is("max"))
        length = 0;
      else if (k + 1 < e && t[k + 1].kind == Token::Number)
        length = std::stoi(t[k + 1].value);
      if (k + 3 < e && t[k + 2].IsPunct(",") && t[k + 3].kind == Token::Number)
        scale = std::stoi(t[k + 3].value);
      while (k < e && !t[k].IsPunct(")")) ++k;
      ++k;
    }
    std::optional<ColumnType> type = TypeOf(typeName, length, scale);
    if (!type) bad("unknown column type " + typeName);
    bool identity = false, primary = false;
    std::vector<Token> rest;
    for (; k < e; ++k) {
      if (t[k].Is("IDENTITY")) {
        identity = true;
        if (k + 1 < e && t[k + 1].IsPunct("(")) {
          while (k < e && !t[k].IsPunct(")")) ++k;
        }
        continue;
      }
      if (t[k].Is("PRIMARY")) primary = true;
      rest.push_back(t[k]);
    }
    if (identity && type->kind != ColumnInfo::Kind::Integer)
      bad("IDENTITY on a non-integer column");
    sql += QuoteIdent(column) + " " + type->storage;
    if (identity && !primary) sql += " PRIMARY KEY";
    if (!rest.empty()) sql += " " + tr.Words(rest, 0, rest.size());
    if (type->kind == ColumnInfo::Kind::Text || type->kind == ColumnInfo::Kind::VarChar) {
      sql += " COLLATE NOCASE";  // the default collation is case-insensitive
      if (type->size > 0)
        sql += " CONSTRAINT " + QuoteIdent("len:" + column) + " CHECK (length(" +
               QuoteIdent(column) + ") <= " + std::to_string(type->size) + ")";
    }
    if (type->kind == ColumnInfo::Kind::Bit) sql += " CHECK (" + QuoteIdent(column) + " IN (0, 1))";
    meta[Lower(column)] = {*type, identity};
    if (identity) c.identity[Lower(table)] = column;
  }
  sql += ") STRICT";
  if (tr.error) bad(tr.error->text);
  if (!tr.unsupported.empty()) bad(tr.unsupported);
  c.Exec(sql);
  return table;
}

void Engine::Setup(const std::string& catalog, std::string_view statement) {
  for (const std::string& s : SplitBatch(statement)) {
    const Outcome o = Run(catalog, s);
    if (o.error) throw std::runtime_error(s + ": " + o.error->text);
    if (!o.unsupported.empty()) throw std::runtime_error(s + ": " + o.unsupported);
  }
}

std::vector<std::vector<std::string>> Engine::Query(const std::string& catalog,
                                                    std::string_view sqliteQuery) {
  std::lock_guard lock(mutex_);
  Catalog& c = Get(catalog);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c.db, std::string(sqliteQuery).c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqliteQuery) + ": " + sqlite3_errmsg(c.db));
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int k = 0; k < sqlite3_column_count(st); ++k) {
      const auto* text = sqlite3_column_text(st, k);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE)
    throw std::runtime_error(std::string(sqliteQuery) + ": " + sqlite3_errmsg(c.db));
  return rows;
}

namespace {

std::string After(std::string_view message, std::string_view prefix) {
  return std::string(message.substr(prefix.size()));
}

// The last part of "table.column" / "main.table".
std::string LastPart(const std::string& s) {
  const std::size_t dot = s.rfind('.');
  return dot == std::string::npos ? s : s.substr(dot + 1);
}
std::string FirstPart(const std::string& s) {
  const std::size_t dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

}  // namespace

namespace {

Outcome Failed(ServerError e, bool ends) {
  Outcome o;
  o.error = std::move(e);
  o.endsBatch = ends;
  return o;
}

// SET a, b, c ON|OFF, or SET option value: checked, and NOCOUNT noted.
Outcome RunSet(const std::vector<Token>& t) {
  Outcome o;
  const auto fail = [&](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  if (t.size() < 2 || t[1].kind != Token::Word) return fail(SyntaxNear("SET"), true);
  if (t[1].value[0] == '@') {
    o.unsupported = "variables (" + t[1].value + ")";
    return o;
  }
  // SET a, b, c ON|OFF, or SET option value
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i].IsPunct(",")) continue;
    if (!KnownSetOption(t[i].value))
      return fail({195, 15, 1, "'" + t[i].value + "' is not a recognized SET option."}, true);
    if (t[i].Is("IMPLICIT_TRANSACTIONS") && i + 1 < t.size() && t[i + 1].Is("ON")) {
      o.unsupported = "transactions (SET IMPLICIT_TRANSACTIONS ON)";
      return o;
    }
    if (t[i].Is("TRANSACTION") || t[i].Is("LANGUAGE") || t[i].Is("DATEFORMAT") ||
        t[i].Is("TEXTSIZE") || t[i].Is("LOCK_TIMEOUT") || t[i].Is("DATEFIRST") ||
        t[i].Is("DEADLOCK_PRIORITY") || t[i].Is("ROWCOUNT"))
      break;  // its value follows
    if (i + 1 < t.size() && (t[i + 1].Is("ON") || t[i + 1].Is("OFF"))) break;
    if (!(i + 1 < t.size() && t[i + 1].IsPunct(",")))
      return fail(SyntaxNear(i + 1 < t.size() ? t[i + 1].value : t[i].value), true);
  }
  const bool nocount =
      std::any_of(t.begin(), t.end(), [](const Token& k) { return k.Is("NOCOUNT"); });
  if (nocount && (t.back().Is("ON") || t.back().Is("OFF"))) o.nocount = t.back().Is("ON");
  return o;
}

// USE catalogue.
Outcome RunUse(const Engine& engine, const std::vector<Token>& t) {
  Outcome o;
  const auto fail = [&](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  if (t.size() != 2 || !t[1].Name()) return fail(SyntaxNear("USE"), true);
  const auto found = engine.FindCatalog(t[1].value);
  if (!found)
    return fail({911, 16, 1,
                 "Database '" + t[1].value +
                     "' does not exist. Make sure that the name is entered correctly."},
                true);
  o.catalog = *found;
  return o;
}

// IF: only the transaction check clients send around their statements.
Outcome RunIf(const std::vector<Token>& t, std::string_view statement) {
  Outcome o;
  // IF @@TRANCOUNT > 0 COMMIT|ROLLBACK [TRAN|TRANSACTION]: nothing is ever open here.
  if (t.size() >= 5 && t.size() <= 6 && t[1].Is("@@TRANCOUNT") && t[2].IsPunct(">") &&
      t[3].value == "0" && (t[4].Is("COMMIT") || t[4].Is("ROLLBACK")) &&
      (t.size() == 5 || t[5].Is("TRAN") || t[5].Is("TRANSACTION")))
    return o;
  o.unsupported = "statement not understood: " + std::string(statement);
  return o;
}

// What the SQLite failure `m` of a statement is as SQL Server tells it.
struct Failure {
  const std::vector<Token>& tokens;
  std::string_view statement;
  const std::string& catalog;
  sqlite3* db;
  std::string verb;  // DELETE, INSERT or UPDATE
};

Outcome MapSqliteError(const std::string& m, const Failure& f) {
  const auto fail = [](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  const auto& t = f.tokens;
  const bool del = f.verb == "DELETE";
  Outcome o;
  if (m.rfind("no such table: ", 0) == 0) {
    std::string name = After(m, "no such table: ");
    if (name.rfind("main.", 0) == 0) name = name.substr(5);
    return fail({208, 16, 1, "Invalid object name '" + name + "'."}, true);
  }
  if (m.rfind("no such column: ", 0) == 0) {
    const std::string name = After(m, "no such column: ");
    if (name.find('.') != std::string::npos)
      return fail({4104, 16, 1, "The multi-part identifier \"" + name + "\" could not be bound."},
                  true);
    return fail({207, 16, 1, "Invalid column name '" + name + "'."}, true);
  }
  if (m.find(" has no column named ") != std::string::npos)
    return fail(
        {207, 16, 1, "Invalid column name '" + After(m, m.substr(0, m.find(" named ") + 7)) + "'."},
        true);
  if (m.rfind("NOT NULL constraint failed: ", 0) == 0) {
    const std::string where = After(m, "NOT NULL constraint failed: ");
    return fail(
        {515, 16, 2,
         "Cannot insert the value NULL into column '" + LastPart(where) + "', table '" + f.catalog +
             ".dbo." + FirstPart(where) + "'; column does not allow nulls. " + f.verb + " fails."},
        false);
  }
  if (m.rfind("FOREIGN KEY constraint failed", 0) == 0)
    return fail(
        {547, 16, 0,
         "The " + f.verb + " statement conflicted with the " + (del ? "REFERENCE" : "FOREIGN KEY") +
             " constraint. The conflict occurred in database '" + f.catalog + "'."},
        false);
  if (m.rfind("UNIQUE constraint failed: ", 0) == 0) {
    const std::string where = After(m, "UNIQUE constraint failed: ");
    const std::string t1 = FirstPart(where);
    int pk = 0;
    sqlite3_table_column_metadata(f.db, nullptr, t1.c_str(), LastPart(where).c_str(), nullptr,
                                  nullptr, nullptr, &pk, nullptr);
    return fail({2627, 14, 1,
                 std::string("Violation of ") + (pk ? "PRIMARY KEY" : "UNIQUE KEY") +
                     " constraint '" + (pk ? "PK_" : "UQ_") + t1 +
                     "'. Cannot insert duplicate key in object 'dbo." + t1 + "'."},
                false);
  }
  if (m.rfind("CHECK constraint failed: len:", 0) == 0)
    return fail({8152, 16, 14, "String or binary data would be truncated."}, false);
  if (m.rfind("CHECK constraint failed", 0) == 0)
    return fail({547, 16, 0,
                 "The " + f.verb +
                     " statement conflicted with the CHECK constraint. The conflict "
                     "occurred in database '" +
                     f.catalog + "'."},
                false);
  if (m.rfind("cannot store ", 0) == 0)
    return fail(
        {245, 16, 1, "Conversion failed when converting a value to the column's type (" + m + ")."},
        false);
  if (m.find("syntax error") != std::string::npos) {
    const std::size_t q = m.find('"');
    const std::string near =
        q == std::string::npos ? t.back().value : m.substr(q + 1, m.find('"', q + 1) - q - 1);
    return fail(SyntaxNear(near), true);
  }
  if (m == "incomplete input") return fail(SyntaxNear(t.back().value), true);
  if (m.find("values were supplied") != std::string::npos ||
      m.find("values for") != std::string::npos)
    return fail(
        {213, 16, 1, "Column name or number of supplied values does not match table definition."},
        true);
  if (m.rfind("ambiguous column name: ", 0) == 0)
    return fail(
        {209, 16, 1, "Ambiguous column name '" + After(m, "ambiguous column name: ") + "'."}, true);
  if (m.rfind("no such function: ", 0) == 0)
    return fail({195, 15, 10,
                 "'" + After(m, "no such function: ") +
                     "' is not a recognized built-in "
                     "function name."},
                true);
  o.unsupported = "the engine refused " + std::string(f.statement) + ": " + m;
  return o;
}

// The value of a result's column k in the current row.
Value ReadValue(sqlite3_stmt* st, int k) {
  Value v;
  switch (sqlite3_column_type(st, k)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      v.null = false;
      v.integer = sqlite3_column_int64(st, k);
      break;
    case SQLITE_FLOAT:
      v.null = false;
      v.isReal = true;
      v.real = sqlite3_column_double(st, k);
      break;
    default:
      v.null = false;
      v.isText = true;
      v.text = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
  }
  return v;
}

// The SQLite SQL of a DELETE, TRUNCATE TABLE, INSERT, UPDATE or SELECT, in `sql`; an outcome
// when the statement fails before it reaches SQLite. An INSERT into a table with an identity
// sets `identityInsert`.
std::optional<Outcome> TranslateStatement(const std::vector<Token>& t, Translator& tr, sqlite3* db,
                                          const std::map<std::string, std::string>& identities,
                                          std::string& sql, bool& identityInsert) {
  const auto fail = [](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  const Token& head = t[0];
  const bool insert = head.Is("INSERT"), del = head.Is("DELETE"), truncate = head.Is("TRUNCATE");
  if (truncate) {
    std::size_t i = 1;
    if (!(i < t.size() && t[i].Is("TABLE"))) return fail(SyntaxNear("TRUNCATE"), true);
    ++i;
    if (i >= t.size()) return fail(SyntaxNear("TABLE"), true);
    sql = "DELETE FROM " + tr.Words(t, i, t.size());
  } else if (del) {
    std::size_t i = 1;
    if (i < t.size() && t[i].Is("FROM")) ++i;
    if (i >= t.size()) return fail(SyntaxNear(t.back().value), true);
    sql = "DELETE FROM " + tr.Words(t, i, t.size());
  } else if (insert) {
    std::size_t i = 1;
    if (i < t.size() && t[i].Is("INTO")) ++i;
    if (i >= t.size()) return fail(SyntaxNear(t.back().value), true);
    const std::size_t nameAt = i;
    const std::string table = TableName(t, i);
    const auto id = identities.find(Lower(table));
    identityInsert = id != identities.end();
    std::string columns;
    if (id != identities.end()) {
      if (i < t.size() && t[i].IsPunct("(")) {
        for (std::size_t k = i + 1; k < t.size() && !t[k].IsPunct(")"); ++k)
          if (t[k].Name() && Same(t[k].value, id->second))
            return fail({544, 16, 1,
                         "Cannot insert explicit value for identity column in table '" + table +
                             "' when IDENTITY_INSERT is set to OFF."},
                        false);
      } else if (i < t.size() && (t[i].Is("VALUES") || t[i].Is("SELECT"))) {
        // Without a column list the values fill every column but the identity.
        sqlite3_stmt* info = nullptr;
        const std::string q = "SELECT name FROM pragma_table_info(" + QuoteString(table) + ")";
        sqlite3_prepare_v2(db, q.c_str(), -1, &info, nullptr);
        while (info && sqlite3_step(info) == SQLITE_ROW) {
          const std::string n = reinterpret_cast<const char*>(sqlite3_column_text(info, 0));
          if (Same(n, id->second)) continue;
          columns += (columns.empty() ? "" : ", ") + QuoteIdent(n);
        }
        sqlite3_finalize(info);
        columns = " (" + columns + ")";
      }
    }
    sql = "INSERT INTO " + tr.Words(t, nameAt, i) + columns + " " + tr.Words(t, i, t.size());
  } else {
    sql = tr.Words(t, 0, t.size());
  }
  return std::nullopt;
}

// The columns of a prepared statement's result as a client is told of them; `expression`:
// those no table column gives (typed by their values later).
std::vector<ColumnInfo> DescribeColumns(sqlite3* db, sqlite3_stmt* st, const Tables& tables,
                                        std::vector<bool>& expression) {
  const int count = sqlite3_column_count(st);
  std::vector<ColumnInfo> columns(static_cast<std::size_t>(count));
  expression.assign(static_cast<std::size_t>(count), false);
  for (int k = 0; k < count; ++k) {
    ColumnInfo& info = columns[static_cast<std::size_t>(k)];
    const char* origin = sqlite3_column_origin_name(st, k);
    const char* from = sqlite3_column_table_name(st, k);
    const char* name = sqlite3_column_name(st, k);
    info.name = name ? name : "";
    if (origin && from) {
      int notNull = 0;
      const char* declared = nullptr;
      sqlite3_table_column_metadata(db, nullptr, from, origin, &declared, nullptr, &notNull,
                                    nullptr, nullptr);
      info.nullable = !notNull;
      const auto tableMeta = tables.find(Lower(from));
      if (tableMeta != tables.end() && tableMeta->second.count(Lower(origin))) {
        const auto& m = tableMeta->second.at(Lower(origin));
        info.kind = m.type.kind;
        info.size = m.type.size;
        info.scale = m.type.scale;
        info.identity = m.identity;
        if (m.identity) info.nullable = false;
      } else {  // not declared here (sqlite_schema): its declared type's affinity
        const std::string d = Lower(declared ? declared : "");
        if (d.find("int") != std::string::npos) {
          info.kind = ColumnInfo::Kind::Integer;
          info.size = d.find("big") != std::string::npos ? 8 : 4;
        } else if (d.find("real") != std::string::npos || d.find("floa") != std::string::npos ||
                   d.find("doub") != std::string::npos) {
          info.kind = ColumnInfo::Kind::Float;
          info.size = 8;
        } else {
          info.kind = ColumnInfo::Kind::Text;
          info.size = 0;
        }
      }
    } else {
      expression[static_cast<std::size_t>(k)] = true;
      if (!IdentifierLike(info.name)) info.name.clear();  // no name of its own
    }
  }
  return columns;
}

}  // namespace

Outcome Engine::Run(const std::string& catalog, std::string_view statement,
                    const Context& context) {
  return Execute(catalog, statement, false, context);
}

std::optional<Outcome> Engine::CompileCheck(const std::string& catalog,
                                            std::string_view statement) {
  Outcome o = Execute(catalog, statement, true, {});
  if ((o.error && o.error->severity == 15) || !o.unsupported.empty()) return o;
  return std::nullopt;
}

Outcome Engine::Execute(const std::string& catalog, std::string_view statement, bool trial,
                        const Context& context) {
  Outcome o;
  const Lexed lexed = Lex(statement);
  if (lexed.error) {
    o.error = lexed.error;
    o.endsBatch = true;
    return o;
  }
  const auto& t = lexed.tokens;
  if (t.empty()) return o;
  const Token& head = t[0];
  const auto fail = [&](ServerError e, bool ends) {
    o.error = std::move(e);
    o.endsBatch = ends;
    return o;
  };

  if (head.Is("SET")) return RunSet(t);
  if (head.Is("USE")) return RunUse(*this, t);
  if (head.Is("IF")) return RunIf(t, statement);
  const bool select = head.Is("SELECT"), insert = head.Is("INSERT"), update = head.Is("UPDATE"),
             del = head.Is("DELETE"), truncate = head.Is("TRUNCATE");
  if (!(select || insert || update || del || truncate)) {
    // A batch that starts with a name that is no statement runs it as a procedure.
    if (head.kind == Token::Word && head.value[0] != '@' && !StatementWord(head))
      return fail({2812, 16, 62, "Could not find stored procedure '" + head.value + "'."}, true);
    o.unsupported = "statement not understood: " + std::string(statement);
    return o;
  }

  std::lock_guard lock(mutex_);
  Catalog& c = Get(catalog);
  // A trial leaves nothing behind: it runs inside a savepoint rolled back at its end.
  struct Trial {
    sqlite3* db;
    explicit Trial(sqlite3* d) : db(d) {
      if (db) sqlite3_exec(db, "SAVEPOINT trial", nullptr, nullptr, nullptr);
    }
    ~Trial() {
      if (db) sqlite3_exec(db, "ROLLBACK TO trial; RELEASE trial", nullptr, nullptr, nullptr);
    }
  } trialScope(trial ? c.db : nullptr);
  const System system{serverName_, DatabasesView(), context};
  Translator tr{c.name, {}, {}, &system};
  std::string sql;
  bool identityInsert = false;
  if (auto failed = TranslateStatement(t, tr, c.db, c.identity, sql, identityInsert))
    return *failed;
  if (tr.error) return fail(*tr.error, true);
  if (!tr.unsupported.empty()) {
    o.unsupported = tr.unsupported + ": " + std::string(statement);
    return o;
  }

  const std::string verb = del || truncate ? "DELETE" : insert ? "INSERT" : "UPDATE";
  const Failure failure{t, statement, c.name, c.db,
                        del || truncate ? "DELETE"
                        : insert        ? "INSERT"
                                        : "UPDATE"};
  const auto mapError = [&](const std::string& m) { return MapSqliteError(m, failure); };
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, &tail) != SQLITE_OK)
    return mapError(sqlite3_errmsg(c.db));
  if (tail && !Trim(tail).empty()) {
    sqlite3_finalize(st);
    return fail(SyntaxNear(Trim(tail).substr(0, 10)), true);
  }
  const int count = sqlite3_column_count(st);
  std::vector<bool> expression;
  std::vector<ColumnInfo> columns = DescribeColumns(c.db, st, c.tables, expression);
  const int changesBefore = sqlite3_total_changes(c.db);
  int rc;
  std::vector<std::vector<Value>> data;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<Value>& row = data.emplace_back();
    for (int k = 0; k < count; ++k) row.push_back(ReadValue(st, k));
  }
  if (rc != SQLITE_DONE) {
    const std::string m = sqlite3_errmsg(c.db);
    sqlite3_finalize(st);
    return mapError(m);
  }
  sqlite3_finalize(st);
  o.changed = sqlite3_total_changes(c.db) != changesBefore;
  if (identityInsert && o.changed) o.identity = sqlite3_last_insert_rowid(c.db);
  if (count > 0) {
    // An expression's type is its values' (SELECT 1 is an int).
    for (int k = 0; k < count; ++k) {
      ColumnInfo& info = columns[static_cast<std::size_t>(k)];
      if (!expression[static_cast<std::size_t>(k)] || data.empty()) continue;
      const Value& v = data[0][static_cast<std::size_t>(k)];
      if (v.isText)
        info.kind = ColumnInfo::Kind::Text, info.size = 0;
      else if (v.isReal)
        info.kind = ColumnInfo::Kind::Float, info.size = 8;
    }
    o.columns = std::move(columns);
    o.data = std::move(data);
    o.rows = o.data.size();
    o.counted = true;
  } else if (!truncate) {
    o.rows = static_cast<std::uint64_t>(sqlite3_changes(c.db));
    o.counted = true;
  }
  return o;
}

}  // namespace dravolin::testing::tds
