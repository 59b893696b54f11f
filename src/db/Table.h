#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Connection.h"

namespace dravolin::db {

// A table on a connection (numdoc): learns the table's columns when opened and inserts new
// rows. It holds the connection from Open to Close. A row started with Append and not posted
// is dropped by Close or the next Open, never inserted later.
class Table {
 public:
  class Field {
   public:
    const std::string& FieldName() const { return name_; }
    // Sets the value of this column in the row being appended.
    void SetAsInteger(std::int64_t value);

   private:
    friend class Table;
    Field(Table& table, std::string name) : table_(&table), name_(std::move(name)) {}
    Table* table_;
    std::string name_;
    std::optional<std::int64_t> value_;
  };

  explicit Table(Connection& cn) : cn_(cn) {}
  ~Table() { Close(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  void SetTableName(std::string name) { tableName_ = std::move(name); }

  void Open();
  void Close() noexcept;
  bool Active() const noexcept { return use_ != nullptr; }

  // Starts a new row: every field unset. Only while open (std::logic_error otherwise), as
  // setting a field is only while appending.
  void Append();
  // The column of that name, matched without regard to letter case, or nullptr.
  Field* FindField(std::string_view name);
  // Inserts the appended row with the fields that were set; every other column gets the
  // database's default. Throws DatabaseError. The row is posted once: after a failed Post it
  // is gone as well, since the insert may have taken effect before it failed.
  void Post();

 private:
  std::string Quoted(std::string_view identifier) const;

  Connection& cn_;
  std::string tableName_;
  std::unique_ptr<Connection::Use> use_;
  std::vector<Field> fields_;
  std::string quote_;
  bool appending_ = false;
};

}  // namespace dravolin::db
