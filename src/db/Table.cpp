/*
 * Reads a table's column names from the database and builds INSERT statements for it, one row at a
 * time. Open runs a query that selects no rows and makes one Field per result column; Append
 * clears the values, FindField and SetAsInteger fill them in, and Post turns those that are set
 * into SQL. The appending_ flag guards this order: setting a field or posting outside a started
 * row throws std::logic_error.
 */
#include "db/Table.h"

#include <algorithm>
#include <stdexcept>

#include "common/AsciiCase.h"
#include "db/Odbc.h"
#include "db/Statement.h"

namespace dravolin::db {

namespace {

std::string IdentifierQuote(const odbc::Handle& dbc) {
  const std::string q = odbc::InfoText(dbc, SQL_IDENTIFIER_QUOTE_CHAR, "\"");
  return q == " " ? std::string() : q;  // " ": the database has no quoted identifiers
}

}  // namespace

void Table::Field::SetAsInteger(std::int64_t value) {
  if (!table_->appending_)
    throw std::logic_error("A tabela " + table_->tableName_ + " não está em inserção");
  value_ = value;
}

// An embedded quote is doubled so it cannot end the identifier: with a double quote as quote_, a"b
// becomes "a""b". With an empty quote_ the name goes into the SQL unchanged.
std::string Table::Quoted(std::string_view identifier) const {
  if (quote_.empty()) return std::string(identifier);
  std::string out = quote_;
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    if (identifier.compare(i, quote_.size(), quote_) == 0) out += quote_;
    out += identifier[i];
  }
  return out + quote_;
}

void Table::Open() {
  Close();
  // Kept in a local until the end, so a throw below releases the connection and leaves the table
  // closed. Declared before the statement, it also outlives it on that path.
  auto use = std::make_unique<Connection::Use>(cn_);
  quote_ = IdentifierQuote(cn_.dbc());

  Statement statement(cn_);
  statement.ExecDirect("SELECT * FROM " + Quoted(tableName_) + " WHERE 1=0");
  std::vector<Field> fields;
  for (std::string& name : statement.ColumnNames()) fields.push_back(Field(*this, std::move(name)));
  statement.DiscardResults();  // no row, but read to its end: nothing is left to cancel
  fields_ = std::move(fields);
  use_ = std::move(use);
}

void Table::Close() noexcept {
  appending_ = false;
  // Field pointers handed out by FindField dangle from here on.
  fields_.clear();
  use_.reset();
}

void Table::Append() {
  if (!Active()) throw std::logic_error("A tabela " + tableName_ + " não está aberta");
  for (Field& f : fields_) f.value_.reset();
  appending_ = true;
}

Table::Field* Table::FindField(std::string_view name) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return EqualsNoCase(f.name_, name); });
  return it == fields_.end() ? nullptr : &*it;
}

void Table::Post() {
  if (!appending_) throw std::logic_error("A tabela " + tableName_ + " não está em inserção");
  // The row is posted once, whatever the outcome: a failed insert may still have added it.
  appending_ = false;
  std::string columns, values;
  for (const Field& f : fields_) {
    if (!f.value_) continue;
    if (!columns.empty()) columns += ", ", values += ", ";
    columns += Quoted(f.name_);
    values += std::to_string(*f.value_);
  }
  const std::string sql =
      "INSERT INTO " + Quoted(tableName_) +
      (columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + values + ")");
  Statement statement(cn_);
  statement.ExecDirect(sql);
  statement.DiscardResults();
}

}  // namespace dravolin::db
