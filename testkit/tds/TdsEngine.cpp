/*
 * Stands in for a SQL Server on top of SQLite: T-SQL is cut into tokens, rewritten as SQLite's SQL
 * and run in one in-memory database per catalogue, and SQLite's failures are told back with SQL
 * Server's numbers and texts. SplitBatch cuts a batch into statements; Engine::Execute takes one
 * and picks its handler by the first word. What the engine will not run comes back as
 * Outcome::unsupported instead of a made-up answer. Connections share catalogues, transactions,
 * holders and waiters under mutex_: the methods ending in Locked, and AwaitCatalogue, Hold and
 * EndTransaction, expect it held.
 */
#include "tds/TdsEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>

namespace dravolin::testing::tds {

namespace {

using Kind = ColumnInfo::Kind;

bool Same(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

// ---- T-SQL words --------------------------------------------------------------------------

struct Token {
  // `begin` and `end` below are byte offsets into the lexed text, quotes included, so SplitBatch
  // and RunIf can cut the original statement at a token.
  enum Kind { Word, Ident, String, Number, Punct } kind = Word;
  std::string value;  // Ident/String: without quotes; otherwise as written
  std::size_t begin = 0, end = 0;
  bool unicode = false;  // a String written N'...'
  // Matches a bare Word whatever its case, so a quoted [select] stays a name and is not taken for
  // the keyword.
  bool Is(std::string_view word) const { return kind == Word && Same(value, word); }
  bool IsPunct(std::string_view p) const { return kind == Punct && value == p; }
  bool Name() const { return kind == Word || kind == Ident; }
  // True for `@name`. `@@name` is one of the server's own values, answered by GlobalVariable, and
  // a lone '@' is neither.
  bool Variable() const {
    return kind == Word && value.size() > 1 && value[0] == '@' && value[1] != '@';
  }
};

struct Lexed {
  std::vector<Token> tokens;
  std::optional<ServerError> error;
};

// Bytes from 0x80 up count as letters, which keeps a name written in UTF-8 in one token. The cast
// comes first because std::isalnum takes no negative value.
bool WordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '@' || c == '#' || c == '$' || u >= 0x80;
}

// Walks the text once; a branch either moves `i` past what it took or sets the error that ends the
// loop. The order of the branches matters: comments come before the operators '-' and '/', N'...'
// before words because N is a word character, and numbers before words because digits are word
// characters too. Tokens found before an error stay in the result.
Lexed Lex(std::string_view s) {
  Lexed out;
  std::size_t i = 0;
  const auto unclosed = [&](std::size_t from) {
    out.error = ServerError{105, 15, 1,
                            "Unclosed quotation mark after the character string '" +
                                std::string(s.substr(from)) + "'."};
  };
  // A text or a quoted name from `from` to its `close` (doubled inside), as one token.
  const auto quoted = [&](std::size_t from, char close, Token::Kind kind, bool unicode) {
    std::string v;
    for (std::size_t j = from; j < s.size(); ++j) {
      if (s[j] != close) {
        v += s[j];
      } else if (j + 1 < s.size() && s[j + 1] == close) {
        v += close;
        ++j;
      } else {
        // `i` still stands at the opening quote, or at the N before it, so the token's range
        // covers the whole literal: 'it''s' gives the value it's and a range of 7 bytes.
        Token t{kind, v, i, j + 1};
        t.unicode = unicode;
        out.tokens.push_back(std::move(t));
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
      quoted(c == '\'' ? i + 1 : i + 2, '\'', Token::String, c != '\'');
    } else if (c == '[' || c == '"') {
      quoted(i + 1, c == '[' ? ']' : '"', Token::Ident, false);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() &&
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // A sign belongs to the number when it comes right after an e or E: `1e-5` is one token,
      // `1-5` is three. s[j - 1] can be read there, because the number's first character is a
      // digit or a '.'.
      std::size_t j = i;
      while (j < s.size() &&
             (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
        ++j;
      out.tokens.push_back({Token::Number, std::string(s.substr(i, j - i)), start, j});
      i = j;
    } else if (WordChar(c)) {
      std::size_t j = i;
      while (j < s.size() && WordChar(s[j])) ++j;
      out.tokens.push_back({Token::Word, std::string(s.substr(i, j - i)), start, j});
      i = j;
    } else {
      // Two-character operators are kept whole because the tokens are later joined with spaces,
      // which would tear `<>` apart, and because SqliteOnly has to recognise `||` and `==`.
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

// Severity 15 marks an error of compiling: CompileCheck returns errors of this severity, and
// Execute leaves them out of XACT_ABORT's rollback.
ServerError SyntaxNear(std::string_view near) {
  return {102, 15, 1, "Incorrect syntax near '" + std::string(near) + "'."};
}

// `ends` true says that the rest of the batch is not to run after this error.
Outcome Failed(ServerError e, bool ends) {
  Outcome o;
  o.error = std::move(e);
  o.endsBatch = ends;
  return o;
}

Outcome Refused(std::string why) {
  Outcome o;
  o.unsupported = std::move(why);
  return o;
}

// Words SQL Server does not know that SQLite would take.
bool SqliteOnly(const Token& t) {
  // Translator::Words turns these into a syntax error. Passed on, SQLite would run them, and a
  // test would succeed with SQL that a server refuses.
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

// The words that start a statement where a batch goes on without a ';' (SET and SELECT are
// judged by what comes before them).
bool StartsStatement(const Token& t) {
  static const char* words[] = {"DELETE",  "INSERT", "USE",       "TRUNCATE", "IF",     "UPDATE",
                                "BEGIN",   "COMMIT", "ROLLBACK",  "SAVE",     "EXEC",   "EXECUTE",
                                "DECLARE", "PRINT",  "RAISERROR", "ELSE",     "RETURN", "WHILE"};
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
                                  "ANSI_DEFAULTS",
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

// The type SQLite's STRICT table keeps a column of this type in.
const char* Storage(const ColumnInfo& t) {
  // A STRICT table knows few type names, so the finer T-SQL type is kept in the catalogue's
  // Tables, and its limits are enforced by the CHECKs that DeclareTable adds. Dates fall under the
  // default and are kept as text.
  switch (t.kind) {
    case Kind::Integer:
    case Kind::Bit:
      return "INTEGER";
    case Kind::Float:
    case Kind::Money:
    case Kind::Decimal:
      return "REAL";
    default:
      return "TEXT";
  }
}

// The index of the ')' that closes the '(' at t[open], before `to`; npos when there is none.
std::size_t Closing(const std::vector<Token>& t, std::size_t open, std::size_t to) {
  // t[open] has to be a '('. For `( a ( b ) )` the depth goes 1, 2, 1, 0, and the index of the
  // last token is returned.
  int depth = 0;
  for (std::size_t k = open; k < to; ++k) {
    if (t[k].IsPunct("(")) ++depth;
    if (t[k].IsPunct(")") && --depth == 0) return k;
  }
  return std::string::npos;
}

// A type written in a statement at t[i] (NAME, NAME(n), NAME(max), NAME(p, s)); `next` is set
// past it. CAST and CONVERT give a character type without a length 30 characters.
std::variant<ColumnInfo, ServerError> ReadType(const std::vector<Token>& t, std::size_t i,
                                               std::size_t to, std::size_t& next,
                                               bool castLengths) {
  if (i >= to || !t[i].Name()) return SyntaxNear(i < to ? t[i].value : t[to - 1].value);
  const std::string name = t[i].value;
  std::optional<int> length, scale;
  next = i + 1;
  if (next < to && t[next].IsPunct("(")) {
    // Counted from the '(' at `next`: `(20)` and `(max)` close at next + 2 and `(9, 2)` at next +
    // 4. Other shapes are syntax errors.
    const std::size_t close = Closing(t, next, to);
    if (close == std::string::npos) return SyntaxNear(t[to - 1].value);
    if (close == next + 2 && t[next + 1].Is("max")) {
      length = ColumnInfo::kMax;
    } else if (close >= next + 2 && t[next + 1].kind == Token::Number) {
      length = std::atoi(t[next + 1].value.c_str());
      if (close == next + 4 && t[next + 2].IsPunct(",") && t[next + 3].kind == Token::Number)
        scale = std::atoi(t[next + 3].value.c_str());
      else if (close != next + 2)
        return SyntaxNear(t[next + 2].value);
    } else {
      return SyntaxNear(t[next + 1].value);
    }
    next = close + 1;
  }
  const std::string n = Lower(name);
  if (!length && castLengths && (n == "char" || n == "varchar" || n == "nchar" || n == "nvarchar"))
    length = 30;
  if (const std::optional<ColumnInfo> type = TypeOf(name, length, scale)) return *type;
  // The name is known when asked for without a length, so it was the length that TypeOf refused.
  // Otherwise the name itself is unknown, which is error 243.
  if (TypeOf(name)) {
    const int limit = n == "nchar" || n == "nvarchar" ? 4000 : 8000;
    return ServerError{131, 15, 2,
                       "The size (" + std::to_string(length.value_or(0)) + ") given to the type '" +
                           name + "' exceeds the maximum allowed for any data type (" +
                           std::to_string(limit) + ")."};
  }
  return ServerError{243, 16, 1, "Type " + name + " is not a defined system type."};
}

// CAST(expression AS type) or CONVERT(type, expression) at t[i].
struct CastForm {
  ColumnInfo type;
  std::size_t from = 0, to = 0;  // the expression's tokens
  std::size_t close = 0;         // the index of its ')'
};

// The CAST or CONVERT at t[i], nothing when there is none there, or the server's error.
std::optional<std::variant<CastForm, ServerError, std::string>> ReadCast(
    const std::vector<Token>& t, std::size_t i, std::size_t to) {
  // Three results are told apart inside the optional: the parsed form, a server's error, and a
  // string saying why the engine does not run it. An empty optional means that no call of CAST or
  // CONVERT starts here, and the caller treats the token as any other.
  const bool cast = t[i].Is("CAST"), convert = t[i].Is("CONVERT");
  if (!(cast || convert) || i + 1 >= to || !t[i + 1].IsPunct("(")) return std::nullopt;
  const std::size_t close = Closing(t, i + 1, to);
  if (close == std::string::npos) return SyntaxNear(t[to - 1].value);
  CastForm form;
  form.close = close;
  std::size_t next = 0;
  if (cast) {
    // The AS that counts lies outside inner parentheses. In `CAST(CAST(a AS int) AS varchar(5))`
    // the inner AS is met at depth 1 and passed over; the outer one, at depth 0, parts the
    // expression from the type.
    std::size_t as = std::string::npos;
    int depth = 0;
    for (std::size_t k = i + 2; k < close; ++k) {
      if (t[k].IsPunct("(")) ++depth;
      if (t[k].IsPunct(")")) --depth;
      if (depth == 0 && t[k].Is("AS")) as = k;
    }
    if (as == std::string::npos || as == i + 2) return SyntaxNear(t[close].value);
    auto type = ReadType(t, as + 1, close, next, true);
    if (auto* e = std::get_if<ServerError>(&type)) return *e;
    if (next != close) return SyntaxNear(t[next].value);
    form.type = std::get<ColumnInfo>(type);
    form.from = i + 2;
    form.to = as;
    return form;
  }
  // CONVERT writes the type first, so ReadType leaves `next` at the comma and the expression runs
  // from there to the closing parenthesis. A second comma outside inner parentheses begins a
  // style, which is refused rather than ignored, since it would change the result.
  auto type = ReadType(t, i + 2, close, next, true);
  if (auto* e = std::get_if<ServerError>(&type)) return *e;
  if (next >= close || !t[next].IsPunct(",")) return SyntaxNear(t[next].value);
  form.type = std::get<ColumnInfo>(type);
  form.from = next + 1;
  int depth = 0;
  for (form.to = form.from; form.to < close; ++form.to) {
    if (t[form.to].IsPunct("(")) ++depth;
    if (t[form.to].IsPunct(")")) --depth;
    if (depth == 0 && t[form.to].IsPunct(",")) return std::string("CONVERT with a style");
  }
  if (form.from == form.to) return SyntaxNear(")");
  return form;
}

// The type of a character literal: varchar or nvarchar of its length, (max) past 8,000 bytes
// or 4,000 characters.
ColumnInfo LiteralType(const Token& t) {
  // Lengths are counted in UTF-16 units. An empty literal still gets length 1: '' is varchar(1).
  // N'...' with 4,001 units is nvarchar(max).
  const std::size_t units = Utf8ToUtf16(t.value).size();
  ColumnInfo c = *TypeOf(t.unicode ? "nvarchar" : "varchar", 1);
  const std::size_t limit = t.unicode ? 4000 : 8000;
  c.size = units > limit ? ColumnInfo::kMax : static_cast<int>(std::max<std::size_t>(units, 1));
  return c;
}

// Names match whatever their case. `index` counts from 0 and is left alone when nothing matches; a
// null list finds nothing. The Translator writes the place as ?N with N = index + 1, and Bind
// takes the 1 off again.
const Parameter* FindParameter(const std::vector<Parameter>* parameters, std::string_view name,
                               std::size_t* index = nullptr) {
  if (!parameters) return nullptr;
  for (std::size_t k = 0; k < parameters->size(); ++k)
    if (Same((*parameters)[k].name, name)) {
      if (index) *index = k;
      return &(*parameters)[k];
    }
  return nullptr;
}

ServerError Undeclared(std::string_view name) {
  return {137, 15, 2, "Must declare the scalar variable \"" + std::string(name) + "\"."};
}

// ---- languages ----------------------------------------------------------------------------

struct LanguageRow {
  const char* name;
  const char* alias;
  const char* dateFormat;
};

// sys.syslanguages: each language's name, its alias and its date order.
constexpr LanguageRow kLanguages[] = {
    {"us_english", "English", "mdy"},
    {"Deutsch", "German", "dmy"},
    {"Français", "French", "dmy"},
    {"日本語", "Japanese", "ymd"},
    {"Dansk", "Danish", "dmy"},
    {"Español", "Spanish", "dmy"},
    {"Italiano", "Italian", "dmy"},
    {"Nederlands", "Dutch", "dmy"},
    {"Norsk", "Norwegian", "dmy"},
    {"Português", "Portuguese", "dmy"},
    {"Suomi", "Finnish", "dmy"},
    {"Svenska", "Swedish", "ymd"},
    {"čeština", "Czech", "dmy"},
    {"magyar", "Hungarian", "ymd"},
    {"polski", "Polish", "dmy"},
    {"română", "Romanian", "dmy"},
    {"hrvatski", "Croatian", "ymd"},
    {"slovenčina", "Slovak", "dmy"},
    {"slovenski", "Slovenian", "dmy"},
    {"ελληνικά", "Greek", "dmy"},
    {"български", "Bulgarian", "ymd"},
    {"русский", "Russian", "dmy"},
    {"Türkçe", "Turkish", "dmy"},
    {"British", "British English", "dmy"},
    {"eesti", "Estonian", "dmy"},
    {"latviešu", "Latvian", "ymd"},
    {"lietuvių", "Lithuanian", "ymd"},
    {"Português (Brasil)", "Brazilian", "dmy"},
    {"繁體中文", "Traditional Chinese", "ymd"},
    {"한국어", "Korean", "ymd"},
    {"简体中文", "Simplified Chinese", "ymd"},
    {"Arabic", "Arabic", "dmy"},
    {"ไทย", "Thai", "dmy"},
    {"norsk (bokmål)", "Bokmål", "dmy"},
};

// Either name finds the row, so "Deutsch" and "German" lead to the same language, and RunSet then
// keeps the first of the two as the connection's.
const LanguageRow* LanguageNamed(std::string_view name) {
  for (const LanguageRow& l : kLanguages)
    if (Same(l.name, name) || Same(l.alias, name)) return &l;
  return nullptr;
}

// ---- errors raised inside SQLite ----------------------------------------------------------

// A server's error raised by one of the engine's SQLite functions, as SQLite's message:
// "tds:NUMBER:SEVERITY:STATE:TEXT"; "tds-refused:WHY" for T-SQL the engine does not run.
std::string Raised(const ServerError& e) {
  // SQLite lets a function fail with a single text, so the error's fields travel inside it and
  // RaisedIn takes them apart again. The text goes last because it may contain ':' itself.
  return "tds:" + std::to_string(e.number) + ":" + std::to_string(e.severity) + ":" +
         std::to_string(e.state) + ":" + e.text;
}

std::optional<ServerError> RaisedIn(const std::string& m) {
  if (m.rfind("tds:", 0) != 0) return std::nullopt;
  ServerError e;
  std::size_t at = 4;
  // Reads up to the next ':' and steps over it: "tds:241:16:1:Conversion failed" gives 241, 16 and
  // 1 in three calls, and what is left is the text.
  const auto field = [&] {
    const std::size_t colon = m.find(':', at);
    const int n = std::atoi(m.substr(at, colon - at).c_str());
    at = colon + 1;
    return n;
  };
  e.number = field();
  e.severity = static_cast<std::uint8_t>(field());
  e.state = static_cast<std::uint8_t>(field());
  e.text = m.substr(at);
  return e;
}

Value ValueOf(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return Value::Null();
    case SQLITE_INTEGER:
      return Value::Integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return Value::Real(sqlite3_value_double(v));
    default:
      return Value::Text(reinterpret_cast<const char*>(sqlite3_value_text(v)));
  }
}

// SQLITE_TRANSIENT makes SQLite copy the text. That is needed because the Value belongs to the
// calling function and is gone once it returns.
void Result(sqlite3_context* ctx, const Value& v) {
  if (v.null)
    sqlite3_result_null(ctx);
  else if (v.isText)
    sqlite3_result_text(ctx, v.text.c_str(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
  else if (v.isReal)
    sqlite3_result_double(ctx, v.real);
  else
    sqlite3_result_int64(ctx, v.integer);
}

// A type as TypeName writes it, read back ("varchar(5)", "decimal(9,2)", "nvarchar(max)").
std::optional<ColumnInfo> TypeNamed(std::string_view text) {
  const Lexed lexed = Lex(text);
  if (lexed.error || lexed.tokens.empty()) return std::nullopt;
  std::size_t next = 0;
  auto type = ReadType(lexed.tokens, 0, lexed.tokens.size(), next, false);
  if (auto* c = std::get_if<ColumnInfo>(&type)) return *c;
  return std::nullopt;
}

// SQLite hands a function a bare value, so the source type is taken from how the value is stored
// and not from the column it came from.
std::string SourceType(const Value& v) {
  return v.isText ? "varchar" : v.isReal ? "float" : "int";
}

// The date order the statement being run reads dates in (SET DATEFORMAT, the language's):
// written by the engine under its lock before each statement, read by the functions below.
struct DateOrder {
  std::string order = "mdy";
};

// A datetime written 'YYYY-MM-DD' (or with '/' or '.') is read year-day-month under a date order
// other than mdy and ymd; the other forms and the other date types are read the same way in
// every order.
bool ReadYearDayMonth(const Value& v, const ColumnInfo& type, const DateOrder& order) {
  if (type.kind != Kind::DateTime || !v.isText || order.order == "mdy" || order.order == "ymd")
    return false;
  // '2024-05-06' under dmy is caught here. '2024-05-06T10:00:00' has a 'T' and '20240506' is
  // shorter than 10 characters, so both go on to Convert.
  const std::string s = Trim(v.text);
  return s.size() >= 10 && (s[4] == '-' || s[4] == '/' || s[4] == '.') &&
         s.find('T') == std::string::npos;
}

// The conversion of tds_cast and tds_check: argv[0] to the type named by argv[1]; nothing once
// the function's error is set.
std::optional<Value> Converted(sqlite3_context* ctx, sqlite3_value** argv) {
  const Value v = ValueOf(argv[0]);
  const std::optional<ColumnInfo> type =
      TypeNamed(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
  if (!type) {
    sqlite3_result_error(ctx, "tds: no such type", -1);
    return std::nullopt;
  }
  // The user data is the DateOrder that the Catalog registered with the function. The prefix
  // "tds-refused:" makes MapSqliteError return this as unsupported and not as a server's error.
  if (ReadYearDayMonth(v, *type, *static_cast<DateOrder*>(sqlite3_user_data(ctx)))) {
    sqlite3_result_error(ctx,
                         "tds-refused:a datetime written YYYY-MM-DD under a date order that reads "
                         "it year-day-month",
                         -1);
    return std::nullopt;
  }
  const auto converted = Convert(v, SourceType(v), *type, Conversion::Cast);
  if (const auto* e = std::get_if<ServerError>(&converted)) {
    sqlite3_result_error(ctx, Raised(*e).c_str(), -1);
    return std::nullopt;
  }
  return std::get<Value>(converted);
}

// tds_cast(value, 'type'): CAST and CONVERT.
void CastFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (const std::optional<Value> v = Converted(ctx, argv)) Result(ctx, *v);
}

// tds_check(value, 'type'): the CHECK of a date, decimal or money column: what a server would
// not store there is refused with the server's error.
void CheckFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // A good value gives 1, which satisfies the CHECK. A bad one raises an error instead of giving
  // 0, so the statement fails with the conversion's own number and not with the general CHECK
  // violation, 547.
  if (Converted(ctx, argv)) sqlite3_result_int(ctx, 1);
}

}  // namespace

// ---- batches ----------------------------------------------------------------------------------

std::vector<std::string> SplitBatch(std::string_view batch) {
  // Cuts after a ';' outside parentheses and before a word that starts a statement: `SELECT 1
  // DELETE FROM t; SELECT 2` gives `SELECT 1`, `DELETE FROM t` and `SELECT 2`. Working on tokens
  // keeps a ';' or a keyword inside quotes or comments from being taken for a boundary.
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
  std::size_t head = 0;   // the token its rules go by: its first, or its IF's statement's
  bool ifBody = false;    // an IF's statement has begun
  int depth = 0;
  // `start` moves on even when nothing is kept, so an empty statement or a lone ';' disappears
  // without joining the next one.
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
      first = head = i + 1;
      ifBody = false;
      continue;
    }
    // Passing over the statement's first token also guarantees that t[i - 1] exists below. Words
    // inside parentheses are passed over too, so a subquery's SELECT cuts nothing.
    if (depth != 0 || i == first || t[i].kind != Token::Word) continue;
    const Token& before = t[i - 1];
    bool starts = StartsStatement(t[i]);
    // SET goes with an UPDATE, and SELECT with an INSERT or a set operator before it: `INSERT INTO
    // a SELECT b FROM c UNION ALL SELECT 1` stays one statement.
    if (t[i].Is("SET")) starts = !t[head].Is("UPDATE");
    if (t[i].Is("SELECT"))
      starts = !t[head].Is("INSERT") && !before.Is("UNION") && !before.Is("ALL") &&
               !before.Is("EXCEPT") && !before.Is("INTERSECT");
    if (!starts) continue;
    // The statement after IF's condition belongs to it.
    if (t[first].Is("IF") && !ifBody) {
      ifBody = true;
      // In `IF 1 = 1 UPDATE t SET a = 1 SELECT 2` the UPDATE becomes `head` without a cut, so its
      // SET is judged by UPDATE and not by IF. The SELECT then does cut, which gives two
      // statements.
      head = i;
      continue;
    }
    cut(t[i].begin);
    first = head = i;
    ifBody = false;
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
  ColumnInfo type;
  bool identity = false;
};
// Declared tables: lower-case table -> lower-case column -> its declaration.
using Tables = std::map<std::string, std::map<std::string, ColumnMeta>>;

}  // namespace

// One SQLite handle serves the connections that use the catalogue, and SQLite cannot tell them
// apart. That is why a transaction has to hold the catalogue as a whole: a statement of another
// connection run meanwhile would land inside it.
struct Engine::Catalog {
  std::string name;
  std::string created;  // sys.databases' create_date
  int id = 1;           // and database_id
  sqlite3* db = nullptr;
  // declared tables: lower-case table -> lower-case column -> meta
  Tables tables;
  std::map<std::string, std::string> identity;  // lower-case table -> its identity column
  // tds_cast and tds_check are registered with this member's address, so the Catalog has to stay
  // in place while `db` is open. The engine keeps it behind a unique_ptr.
  DateOrder dateOrder;

  explicit Catalog(std::string n) : name(std::move(n)) {
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("cannot open an in-memory SQLite database");
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);  // "x" is a name, never a text
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // SQLite does not enforce foreign keys unless a connection asks for it. Without this line a
    // REFERENCES clause would be accepted and have no effect.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(db, "tds_cast", 2, flags, &dateOrder, CastFunction, nullptr, nullptr);
    sqlite3_create_function(db, "tds_check", 2, flags, &dateOrder, CheckFunction, nullptr, nullptr);
  }
  ~Catalog() { sqlite3_close(db); }

  // SQL run here creates declared tables and steers transactions. When it fails it throws, unlike
  // a client's statement, whose failure becomes an Outcome.
  void Exec(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string why = message ? message : "unknown failure";
      sqlite3_free(message);
      throw std::runtime_error("catalogue " + name + ": " + why);
    }
  }
};

// A connection's open transaction.
struct Engine::Transaction {
  // Nested BEGINs raise `count`, and a COMMIT takes effect when it falls to 0. `held` starts
  // empty: SQLite's own transaction is opened in a catalogue when Hold takes it, so an open
  // transaction may hold none.
  int count = 0;  // @@TRANCOUNT
  std::uint64_t descriptor = 0;
  std::string name;               // the outermost BEGIN TRANSACTION's
  std::vector<std::string> held;  // the catalogues (keys) whose SQLite transaction is this one
  struct Savepoint {
    std::string name;
    // The catalogues held when the savepoint was made. Just these have a SQLite savepoint of this
    // name; in those taken later, RollbackLocked undoes the whole SQLite transaction instead.
    std::set<std::string> heldThen;
  };
  std::vector<Savepoint> savepoints;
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
  // master has to come first, because AddCatalog gives id 1 to the first catalogue.
  AddCatalog("master", "2003-04-08 09:13:36.390");
}
Engine::~Engine() = default;

void Engine::AddCatalog(const std::string& name, const std::string& created) {
  std::lock_guard lock(mutex_);
  // operator[] has already made the entry when the id is worked out, so size() counts the new
  // catalogue: the first gets 1, the second 2 + 3 = 5, the third 6. A name that is already there,
  // in whatever case, is left as it was.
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
  // The name as it was declared, which may differ in case from the one asked for. RunUse passes
  // this form on.
  return it->second->name;
}

std::vector<std::string> Engine::Catalogs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, c] : catalogs_) out.push_back(c->name);
  return out;
}

// Takes no lock itself: RunStatement calls it with mutex_ held, and locking that again on the same
// thread would hang. The result is one parenthesised UNION ALL with a SELECT per catalogue, which
// the Translator writes in place of sys.databases. The map is ordered by name, hence the sort by
// id.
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

// Expects mutex_ held. An unknown name throws here instead of giving a server's error, so a
// client's catalogue name has to go through FindCatalog first.
Engine::Catalog& Engine::Get(const std::string& catalog) {
  const auto it = catalogs_.find(Lower(catalog));
  if (it == catalogs_.end()) throw std::runtime_error("no catalogue " + catalog);
  return *it->second;
}

std::optional<Engine::Language> Engine::FindLanguage(std::string_view name) {
  if (const auto* l = LanguageNamed(Trim(name))) return Language{l->name, l->dateFormat};
  return std::nullopt;
}

namespace {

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
  const Context& context;
  int trancount = 0;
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
  if (Same(name, "@@TRANCOUNT")) return std::to_string(s.trancount);
  if (Same(name, "@@ROWCOUNT")) return std::to_string(s.context.rowCount);
  if (Same(name, "@@IDENTITY")) return IdentityValue(s.context);
  if (Same(name, "@@MAX_PRECISION")) return "38";
  if (Same(name, "@@LANGUAGE")) return QuoteString(s.context.language);
  // A negative textSize stands for no limit, as RunSet stores it, and is shown as 2147483647.
  if (Same(name, "@@TEXTSIZE"))
    return std::to_string(s.context.textSize < 0 ? 2147483647 : s.context.textSize);
  if (Same(name, "@@LOCK_TIMEOUT")) return std::to_string(s.context.lockTimeoutMs);
  if (Same(name, "@@ERROR")) return "0";
  return std::nullopt;
}

// Translates the words of a statement (or of a declaration's part) into SQLite's SQL: names
// quoted its way, dbo. and the catalogue's own prefix dropped, CAST and CONVERT through the
// engine's own conversion, parameters as SQLite's (?N, the parameter's place). Sets `error` or
// `unsupported` when it cannot.
struct Translator {
  // Held by reference, so the string has to outlive the Translator.
  const std::string& catalog;
  std::optional<ServerError> error;
  std::string unsupported;
  const System* system = nullptr;  // none: no system functions (a table's declaration)

  // A system function call at t[i] (NAME ( [argument] )): its value as SQLite's SQL, and the
  // index of its ")" in `end`.
  std::optional<std::string> SystemFunction(const std::vector<Token>& t, std::size_t i,
                                            std::size_t to, std::size_t& end) const {
    // This test makes t[i + 2] readable below. `end` counts only together with a returned value:
    // it may have been set for a call that then turns out to be unknown.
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

  // Writes the tokens from `from` up to `to` with single spaces between them: `SELECT [a] FROM
  // dbo.t WHERE id = @id` becomes `SELECT "a" FROM "t" WHERE id = ?1` when @id is the first
  // parameter. The loop stops at the first `error` or `unsupported`, and the text is then
  // incomplete, so callers have to test both before they use it.
  std::string Words(const std::vector<Token>& t, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && !error && unsupported.empty(); ++i) {
      const Token& k = t[i];
      if (!out.empty()) out += ' ';
      // Tested before anything else is translated. A quoted name such as [limit] is an Ident and
      // not a Word, so it passes.
      if (SqliteOnly(k)) {
        error = SyntaxNear(k.value.substr(0, 1) == "|" ? "|" : k.value);
        break;
      }
      if (const auto cast = ReadCast(t, i, to)) {
        if (const auto* e = std::get_if<ServerError>(&*cast)) {
          error = *e;
        } else if (const auto* why = std::get_if<std::string>(&*cast)) {
          unsupported = *why;
        } else {
          const CastForm& form = std::get<CastForm>(*cast);
          // The expression is translated by a nested call that shares `error` and `unsupported`,
          // so a failure inside stops the outer loop too. The type travels as text, such as
          // 'varchar(5)', and TypeNamed reads it back when SQLite calls the function.
          out += "tds_cast(" + Words(t, form.from, form.to) + ", " +
                 QuoteString(TypeName(form.type)) + ")";
          i = form.close;
        }
        continue;
      }
      if (k.Name() && i + 1 < to && t[i + 1].IsPunct(".")) {
        // A multi-part name: [catalogue.]dbo.object[.column], or table.column.
        std::vector<std::string> parts = {k.value};
        std::size_t j = i + 1;
        while (j + 1 < to && t[j].IsPunct(".")) {
          // An empty part stands for a schema left out. For `shop..item` the token after the first
          // '.' is another '.', so "" is added and `j` moves by 1 to it; the next round adds item.
          // For `item.*` the '*' is a Punct as well, but `j` moves by 2 past it and the empty part
          // is replaced by "*".
          parts.push_back(t[j + 1].kind == Token::Punct ? "" : t[j + 1].value);
          j += (t[j + 1].kind == Token::Punct && !t[j + 1].IsPunct("*")) ? 1 : 2;
          if (t[j - 1].IsPunct("*")) parts.back() = "*";
        }
        // A catalogue in front is accepted when it is the current one: in shop, both
        // `shop.dbo.item.id` and `shop..item.id` become "item"."id". Another catalogue is a
        // separate SQLite database, which this statement cannot reach.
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
          // `FROM sys.databases d` and `FROM sys.databases AS d` bring their own alias. In `FROM
          // sys.databases WHERE databases.name = 'x'` the next word is a clause word, so the alias
          // is added and `databases.name` still finds its table.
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
          // The order of these tests matters: @@names with an answer come first, then calls
          // answered with a constant, then @variables. A word that still begins with '@' after
          // that is an @@name the endpoint does not answer.
          if (system && k.value.rfind("@@", 0) == 0 && GlobalVariable(*system, k.value)) {
            out += *GlobalVariable(*system, k.value);
          } else if (const auto value = SystemFunction(t, i, to, end)) {
            out += *value;
            i = end;
          } else if (k.Variable()) {
            std::size_t index = 0;
            // The number is the parameter's place, so one written twice becomes the same ?N twice
            // and a single bound value serves both. Without a `system`, as in a table's
            // declaration, a variable counts as undeclared.
            if (system && FindParameter(system->context.parameters, k.value, &index))
              out += "?" + std::to_string(index + 1);
            else
              error = Undeclared(k.value);
          } else if (k.value[0] == '@') {
            unsupported = "the system function " + k.value;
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
            // Keywords and bare names both arrive here and cannot be told apart, so they pass
            // unquoted and SQLite's parser decides.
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
  // For `shop.dbo.item (` the name ends up as item and `i` at the '('. When no name stands at `i`
  // the result is empty, which DeclareTable and RunExec test for.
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

// Tells an alias from the text SQLite uses to name an expression without one: `total` passes,
// `count(*)` and `1` do not, and DescribeColumns gives such columns an empty name.
bool IdentifierLike(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

// Builds a CREATE TABLE for SQLite and records the T-SQL types in c.tables. `item (id int IDENTITY
// PRIMARY KEY, name nvarchar(20) NOT NULL)` becomes "id" INTEGER PRIMARY KEY and "name" TEXT NOT
// NULL COLLATE NOCASE with a CHECK that its length is at most 20. Whatever cannot be declared goes
// through `bad`, which throws. Returns the table's name as written.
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
  // Commas inside parentheses do not split, so `decimal(9, 2)` stays within its column's part.
  for (std::size_t k = i + 1; k < last; ++k) {
    if (t[k].IsPunct("(")) ++depth;
    if (t[k].IsPunct(")")) --depth;
    if (depth == 0 && t[k].IsPunct(",")) {
      parts.emplace_back(from, k);
      from = k + 1;
    }
  }
  parts.emplace_back(from, last);
  // No System is given, so variables, @@names and system functions have no value in a declaration.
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
    std::size_t k = b + 2;
    auto read = ReadType(t, b + 1, e, k, false);
    if (auto* err = std::get_if<ServerError>(&read)) bad(err->text);
    ColumnInfo type = std::get<ColumnInfo>(read);
    bool identity = false, primary = false;
    std::vector<Token> rest;
    for (; k < e; ++k) {
      // IDENTITY and its (seed, step) are taken out of what goes to SQLite, which does not know
      // the word; the numbers come from SQLite's row ids instead.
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
    if (identity && type.kind != Kind::Integer) bad("IDENTITY on a non-integer column");
    const std::string q = QuoteIdent(column);
    sql += q + " " + Storage(type);
    // An INTEGER PRIMARY KEY is SQLite's own row id: it is filled in when an INSERT leaves it out,
    // and sqlite3_last_insert_rowid reports it. The identity rests on both, so the key is added
    // where the column's declaration has none.
    if (identity && !primary) sql += " PRIMARY KEY";
    if (!rest.empty()) sql += " " + tr.Words(rest, 0, rest.size());
    if (type.IsText()) {
      sql += " COLLATE NOCASE";  // the default collation is case-insensitive
      // The constraint's name carries meaning: SQLite puts it in its message, and MapSqliteError
      // turns a name that begins with `len:` into the truncation error 8152. Under another name a
      // value that is too long would be reported as a CHECK violation, 547.
      if (type.size > 0 && type.kind != Kind::Text && type.kind != Kind::NText)
        sql += " CONSTRAINT " + QuoteIdent("len:" + column) + " CHECK (length(" + q +
               ") <= " + std::to_string(type.size) + ")";
    }
    if (type.IsDate() || type.kind == Kind::Decimal || type.kind == Kind::Money)
      sql += " CHECK (tds_check(" + q + ", " + QuoteString(TypeName(type)) + "))";
    if (type.kind == Kind::Bit) sql += " CHECK (" + q + " IN (0, 1))";
    type.name = column;
    type.table = table;
    meta[Lower(column)] = {type, identity};
    if (identity) c.identity[Lower(table)] = column;
  }
  // STRICT makes SQLite refuse a value of the wrong type, with a "cannot store" message that
  // MapSqliteError reports as 245. An ordinary table would keep the value as it is.
  sql += ") STRICT";
  if (tr.error) bad(tr.error->text);
  if (!tr.unsupported.empty()) bad(tr.unsupported);
  c.Exec(sql);
  return table;
}

// For filling a catalogue before a test: the first failure throws, with the statement in its text.
// Run is given no Context, so each statement gets a fresh one and a SET in the text does not reach
// the statements after it.
void Engine::Setup(const std::string& catalog, std::string_view statement) {
  for (const std::string& s : SplitBatch(statement)) {
    const Outcome o = Run(catalog, s);
    if (o.error) throw std::runtime_error(s + ": " + o.error->text);
    if (!o.unsupported.empty()) throw std::runtime_error(s + ": " + o.unsupported);
  }
}

// Runs SQLite's SQL without translation, on the handle the connections use, so it also sees what
// an open transaction has not committed yet. A NULL comes back as the text NULL and cannot be told
// from a string with that content.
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

// The number a SET option takes (SET LOCK_TIMEOUT -1): the tokens after t[i].
std::optional<std::int64_t> SetNumber(const std::vector<Token>& t, std::size_t i) {
  if (i + 1 < t.size() && t[i + 1].kind == Token::Number && i + 2 == t.size())
    return std::strtoll(t[i + 1].value.c_str(), nullptr, 10);
  // Lex makes the sign a token of its own, so `-1` takes two tokens here. The size tests refuse a
  // statement that goes on after the number.
  if (i + 2 < t.size() && t[i + 1].IsPunct("-") && t[i + 2].kind == Token::Number &&
      i + 3 == t.size())
    return -std::strtoll(t[i + 2].value.c_str(), nullptr, 10);
  return std::nullopt;
}

// SET a, b, c ON|OFF, or SET option value: checked, and what the connection keeps of it set
// (unless `trial`).
Outcome RunSet(const std::vector<Token>& t, bool trial, Context& context) {
  // The forms are tried in turn: TRANSACTION, LANGUAGE, DATEFORMAT, the options that take a
  // number, and last the list that ends in ON or OFF. A trial goes through the same checks and
  // stops short of writing to `context`.
  Outcome o;
  const auto fail = [&](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  if (t.size() < 2 || t[1].kind != Token::Word) return fail(SyntaxNear("SET"), true);
  if (t[1].value[0] == '@') {
    if (t[1].Variable() && !FindParameter(context.parameters, t[1].value))
      return fail(Undeclared(t[1].value), true);
    return Refused("assignments to variables (" + t[1].value + ")");
  }
  const Token& option = t[1];
  if (!KnownSetOption(option.value))
    return fail({195, 15, 1, "'" + option.value + "' is not a recognized SET option."}, true);
  const bool on = t.back().Is("ON");
  const auto number = SetNumber(t, 1);
  if (option.Is("TRANSACTION")) {  // SET TRANSACTION ISOLATION LEVEL x
    std::string level;
    // Joins the words after LEVEL in lower case, so that `READ COMMITTED` can be compared with the
    // table's "read committed" whatever its case or spacing.
    for (std::size_t i = 4; i < t.size(); ++i)
      level += (level.empty() ? "" : " ") + Lower(t[i].value);
    static const std::pair<const char*, Isolation> levels[] = {
        {"read uncommitted", Isolation::ReadUncommitted},
        {"read committed", Isolation::ReadCommitted},
        {"repeatable read", Isolation::RepeatableRead},
        {"serializable", Isolation::Serializable},
        {"snapshot", Isolation::Snapshot}};
    if (t.size() < 5 || !t[2].Is("ISOLATION") || !t[3].Is("LEVEL"))
      return fail(SyntaxNear(t.size() > 2 ? t[2].value : "TRANSACTION"), true);
    for (const auto& [name, isolation] : levels)
      if (level == name) {
        if (!trial) context.isolation = isolation;
        return o;
      }
    return fail(SyntaxNear(t[4].value), true);
  }
  if (option.Is("LANGUAGE")) {
    if (t.size() != 3 || !(t[2].Name() || t[2].kind == Token::String))
      return fail(SyntaxNear("LANGUAGE"), true);
    const LanguageRow* l = LanguageNamed(t[2].value);
    if (!l)
      return fail({2740, 16, 1,
                   "SET LANGUAGE failed because '" + t[2].value +
                       "' is not an official language name or a language alias on this SQL "
                       "Server."},
                  false);
    if (!trial) {
      context.language = l->name;
      context.dateFormat = l->dateFormat;
    }
    o.language = l->name;
    return o;
  }
  if (option.Is("DATEFORMAT")) {
    static const char* orders[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
    if (t.size() != 3) return fail(SyntaxNear("DATEFORMAT"), true);
    for (const char* order : orders)
      if (Same(t[2].value, order)) {
        if (!trial) context.dateFormat = order;
        return o;
      }
    return fail({2741, 16, 1, "SET DATEFORMAT date order '" + t[2].value + "' is invalid."}, false);
  }
  if (option.Is("TEXTSIZE") || option.Is("LOCK_TIMEOUT") || option.Is("ROWCOUNT") ||
      option.Is("DATEFIRST") || option.Is("DEADLOCK_PRIORITY")) {
    if (option.Is("DEADLOCK_PRIORITY"))
      return o;  // who is a deadlock's victim: this engine
                 // chooses the one that closed the circle
    if (!number) return fail(SyntaxNear(t.size() > 2 ? t[2].value : option.value), true);
    if (option.Is("ROWCOUNT") && *number != 0)
      return Refused("SET ROWCOUNT " + std::to_string(*number) + " (a limit on the rows)");
    if (trial) return o;
    // 0 becomes 4096; a negative number, or 2147483647 and above, becomes -1, which means no
    // limit; 1000 stays 1000.
    if (option.Is("TEXTSIZE"))
      context.textSize = *number == 0 ? 4096 : *number < 0 || *number >= 2147483647 ? -1 : *number;
    if (option.Is("LOCK_TIMEOUT")) context.lockTimeoutMs = *number;
    return o;
  }
  // SET a, b, c ON|OFF
  for (std::size_t i = 1; i < t.size(); ++i) {
    // Takes the list apart as option, comma, option, and at the end ON or OFF. For `SET NOCOUNT,
    // XACT_ABORT ON` the first option is followed by a comma and the second by ON as the last
    // token, which ends the loop. An option followed by something else is a syntax error.
    if (t[i].IsPunct(",")) continue;
    if (!KnownSetOption(t[i].value))
      return fail({195, 15, 1, "'" + t[i].value + "' is not a recognized SET option."}, true);
    if (i + 1 < t.size() && (t[i + 1].Is("ON") || t[i + 1].Is("OFF"))) {
      if (i + 2 != t.size()) return fail(SyntaxNear(t[i + 2].value), true);
      break;
    }
    if (!(i + 1 < t.size() && t[i + 1].IsPunct(",")))
      return fail(SyntaxNear(i + 1 < t.size() ? t[i + 1].value : t[i].value), true);
  }
  if (trial) return o;
  // Known options without a line here are accepted and change nothing. `on` was read from the last
  // token, so one ON or OFF covers the whole list. ANSI_DEFAULTS includes IMPLICIT_TRANSACTIONS.
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i].Is("NOCOUNT")) context.nocount = on;
    if (t[i].Is("IMPLICIT_TRANSACTIONS")) context.implicitTransactions = on;
    if (t[i].Is("XACT_ABORT")) context.xactAbort = on;
    if (t[i].Is("ANSI_DEFAULTS")) context.implicitTransactions = on;
  }
  return o;
}

// USE catalogue.
Outcome RunUse(const Engine& engine, const std::vector<Token>& t) {
  Outcome o;
  const auto fail = [&](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  if (t.size() != 2 || !t[1].Name()) return fail(SyntaxNear("USE"), true);
  // FindCatalog takes mutex_, so this has to be called without it. Nothing is switched here: the
  // caller learns the new catalogue from o.catalog.
  const auto found = engine.FindCatalog(t[1].value);
  if (!found)
    return fail({911, 16, 1,
                 "Database '" + t[1].value +
                     "' does not exist. Make sure that the name is entered correctly."},
                true);
  o.catalog = *found;
  return o;
}

// The value of a literal a procedure is called with: its type, as a server types it.
std::optional<Parameter> Literal(const std::vector<Token>& t, std::size_t& i) {
  Parameter p;
  bool negative = false;
  if (i < t.size() && t[i].IsPunct("-")) {
    negative = true;
    ++i;
  }
  if (i >= t.size()) return std::nullopt;
  const Token& k = t[i];
  if (k.kind == Token::String && !negative) {
    p.type = LiteralType(k);
    p.value = Value::Text(k.value);
  } else if (k.kind == Token::Number) {
    // An integer outside int's range becomes a numeric: 2147483648 has 10 digits and is typed
    // decimal(10, 0). 12.50 has 4 digits, 2 of them after the point, and is typed decimal(4, 2).
    // An exponent, as in 1e3, makes it a float.
    const bool integral = k.value.find_first_not_of("0123456789") == std::string::npos;
    const double d = std::strtod(k.value.c_str(), nullptr) * (negative ? -1 : 1);
    if (integral && d >= -2147483648.0 && d <= 2147483647.0) {
      p.type = *TypeOf("int");
      p.value = Value::Integer(static_cast<std::int64_t>(d));
    } else if (k.value.find_first_of("eE") != std::string::npos) {
      p.type = *TypeOf("float");
      p.value = Value::Real(d);
    } else {  // a numeric of its digits
      const std::size_t dot = k.value.find('.');
      const int scale = dot == std::string::npos ? 0 : static_cast<int>(k.value.size() - dot - 1);
      const int digits = static_cast<int>(k.value.size()) - (dot == std::string::npos ? 0 : 1);
      p.type = TypeOf("decimal", std::clamp(digits, 1, 38), std::min(scale, 38))
                   .value_or(*TypeOf("float"));
      p.value = Value::Real(d);
    }
  } else if (k.Is("NULL") && !negative) {
    p.type = *TypeOf("int");
  } else {
    return std::nullopt;
  }
  ++i;
  return p;
}

// EXEC[UTE] procedure [[@name =] value [OUTPUT], ...]: the call, for the endpoint to run.
Outcome RunExec(const std::vector<Token>& t, const Context& context) {
  Outcome o;
  const auto fail = [&](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  std::size_t i = 1;
  if (i >= t.size()) return fail(SyntaxNear(t[0].value), true);
  if (t[i].IsPunct("(")) return Refused("EXEC of a string (dynamic SQL)");
  if (t[i].Variable()) {
    if (!FindParameter(context.parameters, t[i].value)) return fail(Undeclared(t[i].value), true);
    return Refused("EXEC with a return status or a procedure in a variable");
  }
  Call call;
  const std::string name = TableName(t, i);  // [catalogue.][schema.]name: its last part
  if (name.empty()) return fail(SyntaxNear(t[i - 1].value), true);
  call.procedure = name;
  while (i < t.size()) {
    Parameter p;
    // `@name =` names the argument. A variable without an '=' after it is the value itself, and
    // values in variables are refused below.
    if (t[i].Variable() && i + 1 < t.size() && t[i + 1].IsPunct("=")) {
      p.name = t[i].value;
      i += 2;
    }
    if (i < t.size() && t[i].Variable()) {
      if (!FindParameter(context.parameters, t[i].value)) return fail(Undeclared(t[i].value), true);
      return Refused("procedure arguments in variables");
    }
    if (i < t.size() && t[i].Is("DEFAULT")) return Refused("EXEC with DEFAULT arguments");
    std::optional<Parameter> value = Literal(t, i);
    if (!value) return fail(SyntaxNear(i < t.size() ? t[i].value : t.back().value), true);
    value->name = p.name;
    if (i < t.size() && (t[i].Is("OUTPUT") || t[i].Is("OUT"))) {
      value->output = true;
      ++i;
    }
    call.arguments.push_back(std::move(*value));
    if (i < t.size()) {
      if (!t[i].IsPunct(",")) return fail(SyntaxNear(t[i].value), true);
      ++i;
    }
  }
  o.call = std::move(call);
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

// Works on the wording of SQLite's messages; one that matches nothing here ends at the last lines
// and is reported as unsupported with SQLite's own text. The order counts where one prefix
// contains another: `CHECK constraint failed: len:` has to be tested before `CHECK constraint
// failed`. Errors raised by the engine's own functions come first, as they already carry a
// server's number.
Outcome MapSqliteError(const std::string& m, const Failure& f) {
  const auto fail = [](ServerError e, bool ends) { return Failed(std::move(e), ends); };
  const auto& t = f.tokens;
  const bool del = f.verb == "DELETE";
  Outcome o;
  // A failed conversion, 241 or 245, ends the batch; the other errors raised by the engine's
  // functions let it go on.
  if (auto raised = RaisedIn(m))
    return fail(*raised, raised->number == 241 || raised->number == 245);
  if (m.rfind("tds-refused:", 0) == 0)
    return Refused(After(m, "tds-refused:") + ": " + std::string(f.statement));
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
  // From `table item has no column named size` the part up to the end of " named ", which is 7
  // characters long, is cut off, leaving size.
  if (m.find(" has no column named ") != std::string::npos)
    return fail(
        {207, 16, 1, "Invalid column name '" + After(m, m.substr(0, m.find(" named ") + 7)) + "'."},
        true);
  if (m.rfind("NOT NULL constraint failed: ", 0) == 0) {
    // The message ends in `table.column`: for `item.name` LastPart gives the column, name, and
    // FirstPart the table, item.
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
    // A key of several columns is listed as `t.a, t.b`: FirstPart gives t, and LastPart gives b,
    // the last column. Whether that column belongs to the primary key decides which kind of
    // constraint is named. The constraint's name in the text is made from the table's and not
    // looked up.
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
    // `near "FORM": syntax error` gives FORM. When the message quotes nothing, the statement's
    // last token is named instead.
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
  switch (sqlite3_column_type(st, k)) {
    case SQLITE_NULL:
      return Value::Null();
    case SQLITE_INTEGER:
      return Value::Integer(sqlite3_column_int64(st, k));
    case SQLITE_FLOAT:
      return Value::Real(sqlite3_column_double(st, k));
    default:
      return Value::Text(reinterpret_cast<const char*>(sqlite3_column_text(st, k)));
  }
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
    // SQLite has no TRUNCATE, so the table is emptied by a DELETE without a WHERE. RunStatement
    // still sees the original first word and reports no row count.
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
        // The column list is written out so that the values do not shift onto the identity: for
        // item (id identity, name, price) `INSERT INTO item VALUES ('a', 3)` becomes `INSERT INTO
        // item ("name", "price") VALUES ('a', 3)`. If this query cannot be prepared, `info` stays
        // null and the loop is passed over.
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
// those no table column gives (typed later).
std::vector<ColumnInfo> DescribeColumns(sqlite3* db, sqlite3_stmt* st, const Tables& tables,
                                        std::vector<bool>& expression) {
  const int count = sqlite3_column_count(st);
  std::vector<ColumnInfo> columns(static_cast<std::size_t>(count));
  expression.assign(static_cast<std::size_t>(count), false);
  for (int k = 0; k < count; ++k) {
    ColumnInfo& info = columns[static_cast<std::size_t>(k)];
    // The origin and table names are null for an expression, which is how the two kinds of column
    // are told apart. SQLite has these functions only when it is built with
    // SQLITE_ENABLE_COLUMN_METADATA.
    const char* origin = sqlite3_column_origin_name(st, k);
    const char* from = sqlite3_column_table_name(st, k);
    const char* name = sqlite3_column_name(st, k);
    const std::string shown = name ? name : "";
    if (origin && from) {
      int notNull = 0;
      const char* declared = nullptr;
      sqlite3_table_column_metadata(db, nullptr, from, origin, &declared, nullptr, &notNull,
                                    nullptr, nullptr);
      const auto tableMeta = tables.find(Lower(from));
      if (tableMeta != tables.end() && tableMeta->second.count(Lower(origin))) {
        const auto& m = tableMeta->second.at(Lower(origin));
        info = m.type;
        info.identity = m.identity;
        info.nullable = !notNull && !m.identity;
      } else {  // not declared here (sqlite_schema): its declared type's affinity
        const std::string d = Lower(declared ? declared : "");
        // `INTEGER` contains "int" and counts as int, `BIGINT` counts as bigint. What matches
        // neither these nor a floating type is described as nvarchar(max).
        if (d.find("int") != std::string::npos)
          info = *TypeOf(d.find("big") != std::string::npos ? "bigint" : "int");
        else if (d.find("real") != std::string::npos || d.find("floa") != std::string::npos ||
                 d.find("doub") != std::string::npos)
          info = *TypeOf("float");
        else
          info = *TypeOf("nvarchar", ColumnInfo::kMax);
        info.nullable = !notNull;
        info.table = from;
      }
    } else {
      expression[static_cast<std::size_t>(k)] = true;
    }
    info.name = origin && from ? shown : IdentifierLike(shown) ? shown : "";
  }
  return columns;
}

// The type each item of a SELECT's list is written with, where it says one: a CAST or CONVERT,
// a literal, a parameter (with its alias, if any). Nothing for the whole list when it holds a
// '*' (its items are not its columns).
std::vector<std::optional<ColumnInfo>> ItemTypes(const std::vector<Token>& t,
                                                 const Context& context) {
  // SQLite gives no type for an expression, so a column such as CAST(x AS varchar(5)) would
  // otherwise be typed from the values it happens to hold. The type is read from the tokens
  // instead, one entry per item, empty where the item does not say one.
  std::vector<std::optional<ColumnInfo>> out;
  std::size_t i = 1;
  if (i < t.size() && (t[i].Is("DISTINCT") || t[i].Is("ALL"))) ++i;
  static const char* ends[] = {"FROM",   "INTO",  "WHERE",  "GROUP",  "ORDER",
                               "HAVING", "UNION", "EXCEPT", "OPTION", "INTERSECT"};
  std::size_t end = i;
  int depth = 0;
  std::vector<std::pair<std::size_t, std::size_t>> items;
  std::size_t from = i;
  for (; end < t.size(); ++end) {
    if (t[end].IsPunct("(")) ++depth;
    if (t[end].IsPunct(")")) --depth;
    if (depth != 0) continue;
    if (std::any_of(std::begin(ends), std::end(ends), [&](const char* w) { return t[end].Is(w); }))
      break;
    if (t[end].IsPunct(",")) {
      items.emplace_back(from, end);
      from = end + 1;
    }
    // A '*' outside parentheses may also be a product, as in `a * b`. The list is given up then
    // too, and the values decide the types.
    if (t[end].IsPunct("*")) return {};
  }
  items.emplace_back(from, end);
  for (auto [b, e] : items) {
    if (e >= b + 3 && t[b].Name() && t[b + 1].IsPunct("=")) b += 2;  // alias = expression
    std::optional<ColumnInfo> type;
    // `rest` is the first token after the typed part. In `CAST(a AS int) AS n` two tokens are left
    // and the first is AS, so the type holds. In `CAST(a AS int) + 1` two are left as well, but
    // the first is '+', so the item's type is left open.
    std::size_t rest = b + 1;
    if (b < e) {
      if (const auto cast = ReadCast(t, b, e)) {
        if (const auto* form = std::get_if<CastForm>(&*cast)) {
          type = form->type;
          rest = form->close + 1;
        }
      } else if (t[b].kind == Token::String) {
        type = LiteralType(t[b]);
      } else if (t[b].Variable()) {
        if (const Parameter* p = FindParameter(context.parameters, t[b].value)) type = p->type;
      }
    }
    // only when nothing but an alias follows
    const bool alone = rest == e || (rest + 1 == e && t[rest].Name() && !t[rest].Is("AS")) ||
                       (rest + 2 == e && t[rest].Is("AS") && t[rest + 1].Name());
    out.push_back(alone ? type : std::nullopt);
  }
  return out;
}

// An expression column's type from its values: int (bigint past int's range), float, or
// nvarchar of the longest (nvarchar(max) past 4,000 characters); int when every value is NULL.
ColumnInfo TypeOfValues(const std::vector<std::vector<Value>>& data, std::size_t k) {
  // One text value makes the column text, else one real value makes it float, else one integer
  // outside int's range makes it bigint: 1 and 3000000000 give bigint. NULLs have no say.
  ColumnInfo type = *TypeOf("int");
  std::size_t longest = 1;
  bool text = false, real = false, big = false;
  for (const auto& row : data) {
    const Value& v = row[k];
    if (v.null) continue;
    if (v.isText) {
      text = true;
      longest = std::max(longest, Utf8ToUtf16(v.text).size());
    } else if (v.isReal) {
      real = true;
    } else if (v.integer < -2147483648LL || v.integer > 2147483647LL) {
      big = true;
    }
  }
  if (text) {
    type = *TypeOf("nvarchar", 1);
    type.size = longest > 4000 ? ColumnInfo::kMax : static_cast<int>(longest);
  } else if (real) {
    type = *TypeOf("float");
  } else if (big) {
    type = *TypeOf("bigint");
  }
  return type;
}

// A large value cut to the connection's TEXTSIZE, as a server sends it.
void CutToTextSize(std::vector<std::vector<Value>>& data, const std::vector<ColumnInfo>& columns,
                   std::int64_t textSize) {
  if (textSize < 0) return;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const ColumnInfo& c = columns[k];
    const bool large =
        c.kind == Kind::Text || c.kind == Kind::NText || (c.IsText() && c.size == ColumnInfo::kMax);
    if (!large) continue;
    // TEXTSIZE counts bytes and a Unicode unit takes two, so 4096 leaves 2,048 units of
    // nvarchar(max) and 4,096 of varchar(max). Columns with a bounded length are not cut.
    const std::size_t units = static_cast<std::size_t>(c.IsUnicode() ? textSize / 2 : textSize);
    for (auto& row : data) {
      Value& v = row[k];
      if (v.null || !v.isText) continue;
      const std::u16string u = Utf8ToUtf16(v.text);
      if (u.size() > units) v.text = Utf16ToUtf8(u.substr(0, units));
    }
  }
}

// Which tables a statement reads and changes, as SQLite's authorizer tells while it prepares
// it (SQLite's own tables aside).
struct Access {
  bool reads = false, writes = false;
};

int Authorize(void* data, int action, const char* table, const char*, const char*, const char*) {
  auto* access = static_cast<Access*>(data);
  if (table && std::strncmp(table, "sqlite_", 7) != 0 && std::strncmp(table, "pragma_", 7) != 0) {
    if (action == SQLITE_READ) access->reads = true;
    if (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE)
      access->writes = true;
  }
  return SQLITE_OK;
}

// SQLite's count is the highest ?N in the statement, so a statement that uses just ?3 has a count
// of 3 and no names for 1 and 2; those are passed over. "?3" gives index 2 in the list. The texts
// are copied, so the list need not outlive the call.
void Bind(sqlite3_stmt* st, const std::vector<Parameter>* parameters) {
  for (int i = 1; parameters && i <= sqlite3_bind_parameter_count(st); ++i) {
    const char* name = sqlite3_bind_parameter_name(st, i);
    if (!name || name[0] != '?') continue;
    const std::size_t index = static_cast<std::size_t>(std::atoi(name + 1) - 1);
    if (index >= parameters->size()) continue;
    const Value& v = (*parameters)[index].value;
    if (v.null)
      sqlite3_bind_null(st, i);
    else if (v.isText)
      sqlite3_bind_text(st, i, v.text.c_str(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
    else if (v.isReal)
      sqlite3_bind_double(st, i, v.real);
    else
      sqlite3_bind_int64(st, i, v.integer);
  }
}

bool Touches(const Token& head) {
  return head.Is("SELECT") || head.Is("INSERT") || head.Is("UPDATE") || head.Is("DELETE") ||
         head.Is("TRUNCATE");
}

}  // namespace

Outcome Engine::Run(const std::string& catalog, std::string_view statement, Context& context) {
  return Execute(catalog, statement, false, context);
}

Outcome Engine::Run(const std::string& catalog, std::string_view statement) {
  Context context;
  return Execute(catalog, statement, false, context);
}

// Runs the statement as a trial and tells what a server would already refuse when it compiles it.
// Errors of another severity, such as an unknown table (208, severity 16), come up when the
// statement is really run and give nothing here.
std::optional<Outcome> Engine::CompileCheck(const std::string& catalog, std::string_view statement,
                                            const Context& context) {
  // A copy, so that nothing the trial does can reach the caller's context.
  Context trial = context;
  Outcome o = Execute(catalog, statement, true, trial);
  if ((o.error && o.error->severity == 15) || !o.unsupported.empty()) return o;
  return std::nullopt;
}

Outcome Engine::Execute(const std::string& catalog, std::string_view statement, bool trial,
                        Context& context) {
  const Lexed lexed = Lex(statement);
  if (lexed.error) return Failed(*lexed.error, true);
  const auto& t = lexed.tokens;
  if (t.empty()) return {};
  // mutex_ is not held here, and must not be: RunUse, Begin, Commit, Rollback, Save and
  // RunStatement take it themselves, and it cannot be taken twice by one thread.
  const Token& head = t[0];
  if (head.Is("SET")) return RunSet(t, trial, context);
  if (head.Is("USE")) return RunUse(*this, t);
  if (head.Is("IF")) return RunIf(catalog, statement, trial, context);
  if (head.Is("BEGIN") || head.Is("COMMIT") || head.Is("ROLLBACK") || head.Is("SAVE"))
    return RunTransactionStatement(statement, trial, context);
  if (head.Is("EXEC") || head.Is("EXECUTE")) return RunExec(t, context);
  if (Touches(head)) {
    Outcome o = RunStatement(catalog, statement, trial, context);
    // Under XACT_ABORT a run-time error ends the batch and rolls the transaction back (errors
    // of compiling and of binding names excepted).
    const bool compiling = o.error && (o.error->severity == 15 || o.error->number == 207 ||
                                       o.error->number == 208 || o.error->number == 4104);
    // RunStatement has returned and let go of mutex_, so Rollback can take it. `true` makes it
    // silent when no transaction is open. Its transitions are added to the outcome, so the caller
    // learns that the transaction has ended.
    if (!trial && o.error && !compiling && context.xactAbort) {
      o.endsBatch = true;
      const Outcome back = Rollback(context, "", true);
      o.transitions.insert(o.transitions.end(), back.transitions.begin(), back.transitions.end());
    }
    return o;
  }
  // A batch that starts with a name that is no statement runs it as a procedure.
  if (head.kind == Token::Word && head.value[0] != '@' && !StatementWord(head))
    return Failed({2812, 16, 62, "Could not find stored procedure '" + head.value + "'."}, true);
  return Refused("statement not understood: " + std::string(statement));
}

// IF condition statement: the condition as a query, then the statement when it holds.
Outcome Engine::RunIf(const std::string& catalog, std::string_view statement, bool trial,
                      Context& context) {
  const Lexed lexed = Lex(statement);
  const auto& t = lexed.tokens;
  std::size_t body = 0;
  int depth = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i].IsPunct("(")) ++depth;
    if (t[i].IsPunct(")")) --depth;
    if (depth == 0 && t[i].Is("ELSE")) return Refused("IF ... ELSE: " + std::string(statement));
    // The first statement word outside parentheses begins the body; i > 1 asks for at least one
    // token of condition. In `IF EXISTS (SELECT 1 FROM t) DELETE FROM t` the SELECT is at depth 1,
    // so the body starts at DELETE.
    if (depth == 0 && !body && i > 1 &&
        (StartsStatement(t[i]) || t[i].Is("SELECT") || t[i].Is("SET")))
      body = i;
  }
  if (!body) return Failed(SyntaxNear(t.back().value), true);
  // Cut from the original text by the tokens' offsets, so quotes and parameters reach Execute
  // unchanged. The example above runs as `SELECT CASE WHEN EXISTS (SELECT 1 FROM t) THEN 1 ELSE 0
  // END`. A condition that is NULL takes the ELSE, so the body is not run.
  const std::string condition(statement.substr(t[1].begin, t[body].begin - t[1].begin));
  const std::string query = "SELECT CASE WHEN " + condition + " THEN 1 ELSE 0 END";
  Outcome test = Execute(catalog, query, trial, context);
  if (test.error || !test.unsupported.empty() || test.interrupted) return test;
  const std::string_view then = statement.substr(t[body].begin);
  // A trial looks at the body whatever the condition gives, because an error of compiling counts
  // even when the body would not run.
  if (trial) return Execute(catalog, then, true, context);
  const bool holds = test.data.size() == 1 && !test.data[0][0].null && test.data[0][0].integer == 1;
  return holds ? Execute(catalog, then, false, context) : Outcome{};
}

// BEGIN TRAN[SACTION] [name], COMMIT [TRAN[SACTION] | WORK] [name], ROLLBACK [TRAN[SACTION] |
// WORK] [name], SAVE TRAN[SACTION] name.
Outcome Engine::RunTransactionStatement(std::string_view statement, bool trial, Context& context) {
  const Lexed lexed = Lex(statement);
  const auto& t = lexed.tokens;
  const Token& head = t[0];
  const bool word = t.size() > 1 && (t[1].Is("TRAN") || t[1].Is("TRANSACTION"));
  const bool work = t.size() > 1 && t[1].Is("WORK");
  // Without TRAN or TRANSACTION, BEGIN opens a block or a TRY, which is refused and not taken for
  // a transaction.
  if (head.Is("BEGIN") && !word) {
    if (t.size() > 1 && t[1].Is("DISTRIBUTED")) return Refused("distributed transactions");
    return Refused("BEGIN ... END blocks and TRY ... CATCH: " + std::string(statement));
  }
  if (head.Is("SAVE") && !word) return Failed(SyntaxNear("SAVE"), true);
  std::size_t i = word || work ? 2 : 1;
  std::string name;
  if (i < t.size() && !work) {
    if (t[i].Variable()) {
      if (!FindParameter(context.parameters, t[i].value))
        return Failed(Undeclared(t[i].value), true);
      return Refused("transaction names in variables");
    }
    if (!t[i].Name()) return Failed(SyntaxNear(t[i].value), true);
    name = t[i++].value;
    if (name.size() > 32)
      return Failed({103, 15, 4,
                     "The identifier that starts with '" + name.substr(0, 32) +
                         "' is too long. Maximum length is 32."},
                    true);
  }
  if (i < t.size() && head.Is("BEGIN") && t[i].Is("WITH"))
    return Refused("BEGIN TRANSACTION WITH MARK");
  if (i < t.size()) return Failed(SyntaxNear(t[i].value), true);
  if (head.Is("SAVE") && name.empty()) return Failed(SyntaxNear(t.back().value), true);
  // The trial ends here: the syntax has been checked, and from the next line on the connection's
  // transaction would change.
  if (trial) return {};
  if (head.Is("BEGIN")) return Begin(context, name);
  if (head.Is("COMMIT")) return Commit(context);
  if (head.Is("ROLLBACK")) return Rollback(context, name);
  return Save(context, name);
}

// SELECT, INSERT, UPDATE, DELETE and TRUNCATE TABLE: through SQLite.
Outcome Engine::RunStatement(const std::string& catalog, std::string_view statement, bool trial,
                             Context& context) {
  Outcome o;
  const Lexed lexed = Lex(statement);
  const auto& t = lexed.tokens;
  const Token& head = t[0];
  const auto fail = [&](ServerError e, bool ends) {
    o.error = std::move(e);
    o.endsBatch = ends;
    return o;
  };
  const bool select = head.Is("SELECT"), insert = head.Is("INSERT"), del = head.Is("DELETE"),
             truncate = head.Is("TRUNCATE");

  // Held to the end of the statement, except while AwaitCatalogue waits. Get, DatabasesView,
  // BeginLocked and Hold below count on it and do not lock themselves.
  std::unique_lock lock(mutex_);
  Catalog& c = Get(catalog);
  const std::string key = Lower(catalog);
  c.dateOrder.order = context.dateFormat;
  // A trial leaves nothing behind: it runs inside a savepoint rolled back at its end.
  struct Trial {
    // A trial really runs its statement and then undoes it, with mutex_ held, so no other
    // connection sees the changes. A null `db` makes this object do nothing. It is declared before
    // the prepared statement's guard, so it is destroyed after it, and the rollback comes once
    // that statement is finalized.
    sqlite3* db;
    explicit Trial(sqlite3* d) : db(d) {
      if (db) sqlite3_exec(db, "SAVEPOINT tds_endpoint_trial", nullptr, nullptr, nullptr);
    }
    ~Trial() {
      if (db)
        sqlite3_exec(db, "ROLLBACK TO tds_endpoint_trial; RELEASE tds_endpoint_trial", nullptr,
                     nullptr, nullptr);
    }
  } trialScope(trial ? c.db : nullptr);
  const auto tran = transactions_.find(context.spid);
  const System system{serverName_, DatabasesView(), context,
                      tran == transactions_.end() ? 0 : tran->second.count};
  Translator tr{c.name, {}, {}, &system};
  std::string sql;
  bool identityInsert = false;
  if (auto failed = TranslateStatement(t, tr, c.db, c.identity, sql, identityInsert))
    return *failed;
  // The translated text is incomplete when either of these is set, so both have to be tested
  // before SQLite gets it.
  if (tr.error) return fail(*tr.error, true);
  if (!tr.unsupported.empty()) return Refused(tr.unsupported + ": " + std::string(statement));

  const Failure failure{t, statement, c.name, c.db,
                        del || truncate ? "DELETE"
                        : insert        ? "INSERT"
                                        : "UPDATE"};
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  Access access;
  // `access` is a local variable, so the authorizer is taken off right after the prepare. Left on,
  // a later prepare on this shared handle would write through a dangling pointer.
  sqlite3_set_authorizer(c.db, Authorize, &access);
  const int prepared = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, &tail);
  sqlite3_set_authorizer(c.db, nullptr, nullptr);
  if (prepared != SQLITE_OK) return MapSqliteError(sqlite3_errmsg(c.db), failure);
  // Finalizes the statement on whichever return is taken from here on. It holds a reference to
  // `st`, and sqlite3_finalize accepts a null one.
  struct Finalize {
    sqlite3_stmt*& st;
    ~Finalize() { sqlite3_finalize(st); }
  } finalize{st};
  // SQLite prepares the first statement and stops. Text left behind it means the translation held
  // a second one, which is answered with a syntax error near its first 10 characters.
  if (tail && !Trim(tail).empty()) return fail(SyntaxNear(Trim(tail).substr(0, 10)), true);

  const bool touches = access.reads || access.writes;
  if (!trial && touches) {
    // Waits until no other connection holds the catalogue. A statement that touches no table, such
    // as `SELECT 1`, does not come here, and neither does a trial, which does not take the
    // catalogue either.
    if (auto stop = AwaitCatalogue(lock, key, !access.writes, context)) return *stop;
    Transaction* open = transactions_.count(context.spid) ? &transactions_[context.spid] : nullptr;
    if (open && context.isolation == Isolation::Snapshot)
      return fail({3952, 16, 1,
                   "Snapshot isolation transaction failed accessing database '" + c.name +
                       "' because snapshot isolation is not allowed in this database. Use ALTER "
                       "DATABASE to allow snapshot isolation."},
                  true);
    // Under IMPLICIT_TRANSACTIONS the first statement that touches a table opens the transaction.
    // The transition is kept in the outcome so that the client can be told of it.
    if (!open && context.implicitTransactions) {
      o.transitions = BeginLocked(context, "", true).transitions;
      open = &transactions_[context.spid];
    }
    // A change holds the catalogue until the transaction ends; a read does so from RepeatableRead
    // up, which relies on the order of the Isolation values. Reads below that waited above but
    // hold nothing. Without an open transaction SQLite commits the statement by itself.
    if (open && (access.writes || context.isolation >= Isolation::RepeatableRead))
      Hold(c, key, context);
  }
  Bind(st, context.parameters);

  const int count = sqlite3_column_count(st);
  std::vector<bool> expression;
  std::vector<ColumnInfo> columns = DescribeColumns(c.db, st, c.tables, expression);
  // The difference in this running total tells whether the statement changed rows, including those
  // changed through a foreign key's action.
  const int changesBefore = sqlite3_total_changes(c.db);
  int rc;
  std::vector<std::vector<Value>> data;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<Value>& row = data.emplace_back();
    for (int k = 0; k < count; ++k) row.push_back(ReadValue(st, k));
  }
  if (rc != SQLITE_DONE) {
    Outcome failed = MapSqliteError(sqlite3_errmsg(c.db), failure);
    // A transaction that this statement opened stays open although the statement failed, so its
    // transition has to go out with the error.
    failed.transitions = std::move(o.transitions);
    return failed;
  }
  o.changed = sqlite3_total_changes(c.db) != changesBefore;
  // The identity column is an INTEGER PRIMARY KEY, so the last row id is the identity value just
  // given.
  if (identityInsert && o.changed) o.identity = sqlite3_last_insert_rowid(c.db);
  if (count > 0) {
    std::vector<std::optional<ColumnInfo>> items;
    if (select) items = ItemTypes(t, context);
    // The items can be matched to the columns by place only when there are equally many. Otherwise
    // the list is dropped and the values decide.
    if (items.size() != static_cast<std::size_t>(count)) items.clear();
    for (int k = 0; k < count; ++k) {
      const std::size_t at = static_cast<std::size_t>(k);
      if (!expression[at]) continue;
      ColumnInfo& info = columns[at];
      const std::string name = info.name;
      // The written type wins over the one guessed from the values. The assignment replaces the
      // whole description, so the name is saved before it and put back after it.
      info = !items.empty() && items[at] ? *items[at] : TypeOfValues(data, at);
      info.name = name;
      info.nullable = true;
    }
    CutToTextSize(data, columns, context.textSize);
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

// ---- transactions ---------------------------------------------------------------------------

bool Engine::Deadlocked(int spid, int holder) const {
  // Follows the chain from the holder to the catalogue it waits for, to that one's holder, and so
  // on. With 51 holding a and waiting for b, and 52 holding b and asking for a: the chain starts
  // at 51, goes through b to 52, and 52 is the asker, so it is a deadlock. The step limit ends the
  // walk in a circle that does not contain the asker.
  for (int h = holder, steps = 0; steps < 1000; ++steps) {
    if (h == spid) return true;
    const auto waits = waiting_.find(h);
    if (waits == waiting_.end()) return false;
    const auto next = holders_.find(waits->second);
    if (next == holders_.end()) return false;
    h = next->second;
  }
  return false;
}

// Gives nothing when the statement may go on, and otherwise the outcome to return in its place.
// `lock` has to be held on entry and is held again on return, so the caller may take the catalogue
// straight away without another connection coming between.
std::optional<Outcome> Engine::AwaitCatalogue(std::unique_lock<std::mutex>& lock,
                                              const std::string& key, bool reading,
                                              Context& context) {
  // The shared handle shows changes not yet committed, which is what this isolation level allows,
  // so there is nothing to wait for.
  if (reading && context.isolation == Isolation::ReadUncommitted) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  // The connection counts as waiting from its first wait until it stops waiting, also while
  // the lock is let go to ask whether it was interrupted: another connection that closes the
  // circle then must find it waiting, or the wrong one would be chosen as the victim.
  struct Waiting {
    std::map<int, std::string>& waiting;
    int spid;
    ~Waiting() { waiting.erase(spid); }
  } registered{waiting_, context.spid};
  for (;;) {
    const auto holder = holders_.find(key);
    if (holder == holders_.end() || holder->second == context.spid) return std::nullopt;
    // The connection that closes the circle is the victim. Its rollback gives up the catalogues it
    // holds and wakes the others, so they can go on; it stays silent when the connection has no
    // transaction.
    if (Deadlocked(context.spid, holder->second)) {
      Outcome o = RollbackLocked(context, "", true);
      o.error = ServerError{1205, 13, 51,
                            "Transaction (Process ID " + std::to_string(context.spid) +
                                ") was deadlocked on lock resources with another process and "
                                "has been chosen as the deadlock victim. Rerun the transaction."};
      o.endsBatch = true;
      return o;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // With a LOCK_TIMEOUT of 0 this holds on the first round, so the statement fails without
    // waiting. A negative value means no timeout, and then lockWaitBound below ends the wait as
    // unsupported, so that a test does not hang.
    if (context.lockTimeoutMs >= 0 && waited >= std::chrono::milliseconds(context.lockTimeoutMs))
      return Failed({1222, 16, 51, "Lock request time out period exceeded."}, false);
    if (context.lockTimeoutMs < 0 && waited >= context.lockWaitBound)
      return Refused(
          "a wait of more than " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(context.lockWaitBound).count()) +
          " s for connection " + std::to_string(holder->second) +
          "'s transaction, without a LOCK_TIMEOUT (a server waits as long as it takes)");
    waiting_[context.spid] = key;
    // Wakes when a transaction ends, and at the latest after 100 ms, so that the timeout and the
    // interruption are looked at even when nobody gives up a catalogue. The loop then looks the
    // holder up again, since it may have changed.
    released_.wait_for(lock, std::chrono::milliseconds(100));
    if (context.interrupted) {
      // The callback is the caller's code, so it runs without the mutex: it may take time or call
      // the engine itself.
      lock.unlock();
      const bool stop = context.interrupted();
      lock.lock();
      if (stop) {
        Outcome o;
        o.interrupted = true;
        return o;
      }
    }
  }
}

// The connection's transaction takes the catalogue: its statements there are now inside a
// SQLite transaction of its own, until the transaction ends.
void Engine::Hold(Catalog& c, const std::string& key, Context& context) {
  // Expects AwaitCatalogue to have cleared the catalogue under the same lock: a BEGIN while
  // another connection's SQLite transaction is open on the handle would fail. Calling it again for
  // a catalogue already held does nothing.
  Transaction& tran = transactions_[context.spid];
  if (std::find(tran.held.begin(), tran.held.end(), key) != tran.held.end()) return;
  c.Exec("BEGIN");
  holders_[key] = context.spid;
  tran.held.push_back(key);
}

Outcome Engine::Begin(Context& context, std::string_view name) {
  std::lock_guard lock(mutex_);
  return BeginLocked(context, name);
}
Outcome Engine::Commit(Context& context, bool quietWhenNone) {
  std::lock_guard lock(mutex_);
  return CommitLocked(context, quietWhenNone);
}
Outcome Engine::Rollback(Context& context, std::string_view savepoint, bool quietWhenNone) {
  std::lock_guard lock(mutex_);
  return RollbackLocked(context, savepoint, quietWhenNone);
}
Outcome Engine::Save(Context& context, std::string_view name) {
  std::lock_guard lock(mutex_);
  return SaveLocked(context, name);
}

int Engine::TransactionCount(int spid) const {
  std::lock_guard lock(mutex_);
  const auto t = transactions_.find(spid);
  return t == transactions_.end() ? 0 : t->second.count;
}

std::uint64_t Engine::TransactionDescriptor(int spid) const {
  std::lock_guard lock(mutex_);
  const auto t = transactions_.find(spid);
  return t == transactions_.end() ? 0 : t->second.descriptor;
}

// Rolls back what the connection left open, which also frees its catalogues for those that wait.
// The result tells whether there was a transaction.
bool Engine::EndConnection(int spid) {
  std::lock_guard lock(mutex_);
  waiting_.erase(spid);
  if (!transactions_.count(spid)) return false;
  EndTransaction(spid, false);
  return true;
}

Outcome Engine::BeginLocked(Context& context, std::string_view name, bool unseen) {
  Outcome o;
  auto [it, fresh] = transactions_.try_emplace(context.spid);
  Transaction& tran = it->second;
  if (fresh) {
    // A descriptor is given to a new transaction; a nested BEGIN keeps the first one and reports
    // no transition. With IMPLICIT_TRANSACTIONS on and nothing open, a written BEGIN starts from 1
    // and ends at 2, so two COMMITs are needed; one opened by a statement (`unseen`) starts from 0
    // and ends at 1.
    tran.descriptor = nextDescriptor_++;
    tran.name = name;
    // Under IMPLICIT_TRANSACTIONS a BEGIN TRANSACTION with none open comes after an unseen one.
    tran.count = context.implicitTransactions && !unseen ? 1 : 0;
    o.transitions.push_back({Transition::Kind::Began, tran.descriptor});
  }
  ++tran.count;
  return o;
}

Outcome Engine::CommitLocked(Context& context, bool quietWhenNone) {
  const auto it = transactions_.find(context.spid);
  if (it == transactions_.end()) {
    if (quietWhenNone) return {};
    return Failed(
        {3902, 16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
        false);
  }
  // An inner COMMIT just lowers the count. SQLite's transactions are committed, and the catalogues
  // freed, when it reaches 0.
  if (--it->second.count > 0) return {};
  Outcome o;
  o.transitions.push_back({Transition::Kind::Committed, it->second.descriptor});
  EndTransaction(context.spid, true);
  return o;
}

Outcome Engine::RollbackLocked(Context& context, std::string_view savepoint, bool quietWhenNone) {
  const auto it = transactions_.find(context.spid);
  if (it == transactions_.end()) {
    if (quietWhenNone) return {};
    return Failed(
        {3903, 16, 1, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."},
        false);
  }
  Transaction& tran = it->second;
  // An empty name, or the transaction's own, goes on to the full rollback at the end, whatever the
  // nesting count. Another name has to be a savepoint's.
  if (!savepoint.empty() && savepoint != tran.name) {  // names are compared as written
    // Searched from the newest, so when a name was used twice the later savepoint is found.
    const auto found = std::find_if(tran.savepoints.rbegin(), tran.savepoints.rend(),
                                    [&](const auto& s) { return s.name == savepoint; });
    if (found == tran.savepoints.rend())
      return Failed({6401, 16, 1,
                     "Cannot roll back " + std::string(savepoint) +
                         ". No transaction or savepoint of that name was found."},
                    false);
    for (const std::string& key : tran.held) {
      Catalog& c = *catalogs_.at(key);
      if (found->heldThen.count(key)) {
        c.Exec("ROLLBACK TO " + QuoteIdent(savepoint));
      } else {  // taken after the savepoint: everything done there goes
        // BEGIN follows at once, because the catalogue is still held by this transaction and
        // EndTransaction will later send it a COMMIT or ROLLBACK.
        c.Exec("ROLLBACK");
        c.Exec("BEGIN");
      }
    }
    // base() points one past the savepoint found, so that one stays and the newer ones go: with a,
    // b, c a rollback to b leaves a and b. SQLite's ROLLBACK TO keeps its savepoint in the same
    // way, so it can be rolled back to again.
    tran.savepoints.erase(found.base(), tran.savepoints.end());
    return {};
  }
  Outcome o;
  o.transitions.push_back({Transition::Kind::RolledBack, tran.descriptor});
  EndTransaction(context.spid, false);
  return o;
}

Outcome Engine::SaveLocked(Context& context, std::string_view name) {
  const auto it = transactions_.find(context.spid);
  if (it == transactions_.end())
    return Failed(
        {628, 16, 1, "Cannot issue SAVE TRANSACTION when there is no active transaction."}, false);
  Transaction& tran = it->second;
  // The savepoint is made in the catalogues held now, and the same list is stored with it, so that
  // RollbackLocked knows where SQLite has a savepoint of this name.
  for (const std::string& key : tran.held) catalogs_.at(key)->Exec("SAVEPOINT " + QuoteIdent(name));
  tran.savepoints.push_back({std::string(name), {tran.held.begin(), tran.held.end()}});
  return {};
}

void Engine::EndTransaction(int spid, bool commit) {
  const auto it = transactions_.find(spid);
  if (it == transactions_.end()) return;
  // Ends SQLite's transaction in a catalogue before its holder is removed, so that a waiting
  // connection finds the handle free. The keys belong to the entry, which is therefore erased
  // after the loop; notify_all then wakes the connections in AwaitCatalogue.
  for (const std::string& key : it->second.held) {
    catalogs_.at(key)->Exec(commit ? "COMMIT" : "ROLLBACK");
    holders_.erase(key);
  }
  transactions_.erase(it);
  released_.notify_all();
}

// ---- sp_executesql ------------------------------------------------------------------------

std::variant<ParameterisedStatement, ServerError> Engine::ExecuteSqlArguments(
    const std::vector<Parameter>& arguments) {
  // The first argument is the statement, the second the declarations, and the rest are values. The
  // declarations are parsed first, because the values are then placed, checked and converted by
  // them.
  ParameterisedStatement out;
  const auto unicodeText = [](const Parameter& p) { return p.type.IsUnicode(); };
  if (arguments.empty())
    return ServerError{201, 16, 4,
                       "Procedure or function 'sp_executesql' expects parameter '@statement', "
                       "which was not supplied."};
  if (!unicodeText(arguments[0]))
    return ServerError{214, 16, 2,
                       "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'."};
  out.statement = arguments[0].value.text;
  std::string declarations;
  if (arguments.size() > 1) {
    if (!unicodeText(arguments[1]))
      return ServerError{214, 16, 3,
                         "Procedure expects parameter '@params' of type 'ntext/nchar/nvarchar'."};
    declarations = arguments[1].value.text;
  }
  // @params: "@name type [OUTPUT], ..."
  const Lexed lexed = Lex(declarations);
  if (lexed.error) return *lexed.error;
  const auto& t = lexed.tokens;
  for (std::size_t i = 0; i < t.size();) {
    if (!t[i].Variable()) return SyntaxNear(t[i].value);
    Parameter p;
    p.name = t[i].value;
    if (FindParameter(&out.parameters, p.name))
      return ServerError{134, 15, 1,
                         "The variable name '" + p.name +
                             "' has already been declared. Variable names must be unique within a "
                             "query batch or stored procedure."};
    std::size_t next = 0;
    // Without CAST's default of 30 characters: a length left out here is up to TypeOf. `next`
    // comes back past the type, at OUTPUT, a comma or the end.
    auto type = ReadType(t, i + 1, t.size(), next, false);
    if (auto* e = std::get_if<ServerError>(&type)) return *e;
    p.type = std::get<ColumnInfo>(type);
    i = next;
    if (i < t.size() && (t[i].Is("OUTPUT") || t[i].Is("OUT"))) {
      p.output = true;
      ++i;
    }
    out.parameters.push_back(std::move(p));
    if (i < t.size()) {
      if (!t[i].IsPunct(",")) return SyntaxNear(t[i].value);
      ++i;
    }
  }
  // The values: by place (in the declarations' order), then by name.
  std::vector<bool> given(out.parameters.size(), false);
  bool named = false;
  for (std::size_t a = 2; a < arguments.size(); ++a) {
    const Parameter& arg = arguments[a];
    // The two leading arguments are not values, so argument 2 belongs to declaration 0.
    // FindParameter replaces this place when the argument has a name, which is why named values
    // may come in another order than the declarations.
    std::size_t index = a - 2;
    if (!arg.name.empty()) {
      named = true;
      if (!FindParameter(&out.parameters, arg.name, &index))
        return ServerError{8145, 16, 2,
                           arg.name + " is not a parameter for procedure sp_executesql."};
    } else if (named) {
      return ServerError{119, 15, 1,
                         "Must pass parameter number " + std::to_string(a + 1) +
                             " and subsequent parameters as '@name = value'. After the form "
                             "'@name = value' has been used, all subsequent parameters must be "
                             "passed in the form '@name = value'."};
    } else if (index >= out.parameters.size()) {
      return ServerError{8144, 16, 2,
                         "Procedure or function sp_executesql has too many arguments specified."};
    }
    Parameter& declared = out.parameters[index];
    // Catches a parameter given by place and then by name, or named twice.
    if (given[index])
      return ServerError{8143, 16, 1,
                         "Parameter '" + declared.name + "' was supplied multiple times."};
    given[index] = true;
    // The value is converted to the declared type before it is bound, so the statement works with
    // what the declaration says and not with the type the client sent.
    const auto converted =
        Convert(arg.value, BaseTypeName(arg.type), declared.type, Conversion::Parameter);
    if (const auto* e = std::get_if<ServerError>(&converted)) return *e;
    declared.value = std::get<Value>(converted);
    if (arg.output || declared.output) declared.output = true;
  }
  // Runs over the declarations and not the arguments, so a parameter that was left out is found
  // even though no argument mentions it.
  for (std::size_t k = 0; k < out.parameters.size(); ++k)
    if (!given[k])
      return ServerError{8178, 16, 1,
                         "The parameterized query '(" + declarations + ")" + out.statement +
                             "' expects the parameter '" + out.parameters[k].name +
                             "', which was not supplied."};
  return out;
}

}  // namespace dravolin::testing::tds
