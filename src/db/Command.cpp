/*
 * Runs one text command through Connection::Run, judging from the text alone whether it may be
 * sent a second time. The judgement consumes the trimmed text keyword by keyword, each step
 * leaving the rest to the next. A form it does not recognise counts as not repeatable, which costs
 * a retry but never a double execution.
 */
#include "db/Command.h"

#include "common/AsciiCase.h"
#include "db/Connection.h"
#include "db/Statement.h"

namespace dravolin::db {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Removes a leading keyword followed by a space; false when `s` does not start with it.
bool TakeKeyword(std::string_view& s, std::string_view keyword) {
  // Strictly longer than the keyword, so that the character after it exists; "UPDATED x" then
  // fails the space test.
  if (s.size() <= keyword.size() || !EqualsNoCase(s.substr(0, keyword.size()), keyword) ||
      !IsSpace(s[keyword.size()]))
    return false;
  s = Trimmed(s.substr(keyword.size()));
  return true;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  return !(s.front() >= '0' && s.front() <= '9');
}

}  // namespace

bool Command::Repeatable(std::string_view sql) {
  sql = Trimmed(sql);
  while (!sql.empty() && sql.back() == ';') sql = Trimmed(sql.substr(0, sql.size() - 1));
  // A semicolon inside a quoted literal counts too, which merely forgoes the retry.
  if (sql.find(';') != std::string_view::npos) return false;  // more than one statement
  if (TakeKeyword(sql, "DELETE")) return true;
  if (!TakeKeyword(sql, "UPDATE")) return false;
  // UPDATE <table> SET c1=0, c2=0 ... with no WHERE clause or anything else after it.
  const std::size_t space = sql.find_first_of(" \t\r\n");
  if (space == std::string_view::npos || !IsIdentifier(sql.substr(0, space))) return false;
  sql = Trimmed(sql.substr(space));
  if (!TakeKeyword(sql, "SET")) return false;
  for (;;) {
    const std::size_t comma = sql.find(',');
    const std::string_view item = Trimmed(sql.substr(0, comma));
    const std::size_t eq = item.find('=');
    // With "a=0, b=0 WHERE c=1" the last item's value part is "0 WHERE c=1", not "0", so the
    // answer is false.
    if (eq == std::string_view::npos || !IsIdentifier(Trimmed(item.substr(0, eq))) ||
        Trimmed(item.substr(eq + 1)) != "0")
      return false;
    if (comma == std::string_view::npos) return true;
    sql = sql.substr(comma + 1);
  }
}

void Command::Execute() {
  cn_.Run(Repeatable(text_), [this] {
    // Made inside the work, so that a second run prepares its own statement on the new connection.
    Statement statement(cn_);
    statement.ExecDirect(text_);
    statement.DiscardResults();
  });
}

}  // namespace dravolin::db
