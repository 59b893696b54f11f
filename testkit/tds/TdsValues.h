#pragma once
// T-SQL's types and values as the scripted endpoint keeps them: a column's type as a client is
// told of it, a value as the engine holds it, and the conversions a server makes between them
// (CAST and CONVERT, a parameter's declared type, a date written as text), with the server's
// errors when a value does not convert.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dravolin::testing::tds {

std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
std::string Lower(std::string_view s);  // ASCII letters in lower case, as names compare

struct ServerError {
  std::int32_t number = 0;
  std::uint8_t severity = 16;
  std::uint8_t state = 1;
  std::string text;  // UTF-8
};

// A column's (or an expression's, or a parameter's) type.
struct ColumnInfo {
  static constexpr int kMax = -1;  // the size of varchar(max) and nvarchar(max)
  enum class Kind {
    Integer,    // tinyint, smallint, int, bigint: `size` bytes
    Bit,        //
    Float,      // real (`size` 4) and float (8)
    Money,      // money (8) and smallmoney (4)
    Decimal,    // decimal and numeric: `size` is the precision, `scale` the digits after the point
    DateTime,   // datetime (8) and smalldatetime (4)
    Date,       //
    DateTime2,  // `scale` digits of a second
    Time,       // `scale` digits of a second
    Char,       // char(n): `size` characters, padded with spaces
    VarChar,    // varchar(n) (`size`) or varchar(max) (kMax)
    NChar,      // nchar(n)
    NVarChar,   // nvarchar(n) or nvarchar(max)
    Text,       // text
    NText       // ntext
  } kind = Kind::Integer;
  int size = 4;
  int scale = 0;
  bool nullable = true;
  bool identity = false;
  std::string name;   // empty for an unnamed expression
  std::string table;  // the table the column comes from (empty for an expression)

  bool IsText() const {
    return kind == Kind::Char || kind == Kind::VarChar || kind == Kind::NChar ||
           kind == Kind::NVarChar || kind == Kind::Text || kind == Kind::NText;
  }
  bool IsUnicode() const {
    return kind == Kind::NChar || kind == Kind::NVarChar || kind == Kind::NText;
  }
  bool IsDate() const {
    return kind == Kind::DateTime || kind == Kind::Date || kind == Kind::DateTime2 ||
           kind == Kind::Time;
  }
};

struct Value {
  bool null = true;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // UTF-8
  bool isText = false;
  bool isReal = false;

  static Value Null() { return {}; }
  static Value Integer(std::int64_t n) { return {false, n, 0, {}, false, false}; }
  static Value Real(double d) { return {false, 0, d, {}, false, true}; }
  static Value Text(std::string s) { return {false, 0, 0, std::move(s), true, false}; }
};

// A parameter: of a procedure call (an RPC request's, or an EXEC's in a batch) as the client
// typed it, or of a parameterised statement with its declared type and converted value.
struct Parameter {
  std::string name;  // with its '@'; empty when a call gives it by its place
  bool output = false;
  ColumnInfo type;
  Value value;
};

// A type as T-SQL names it (letter case aside): int, nvarchar with `length` 10 or kMax,
// decimal with 9 and `scale` 2, datetime2 with `scale`... Nothing for a type this endpoint does
// not keep.
std::optional<ColumnInfo> TypeOf(std::string_view name, std::optional<int> length = std::nullopt,
                                 std::optional<int> scale = std::nullopt);
// The type's T-SQL name, as a server writes it in its messages: "int", "nvarchar(10)",
// "varchar(max)", "decimal(9,2)".
std::string TypeName(const ColumnInfo& type);
// The same without the size: "nvarchar", "decimal" (the data type of conversion errors).
std::string BaseTypeName(const ColumnInfo& type);

// A date and time: a calendar day (proleptic Gregorian) and a time of day in 100 ns.
struct DateTimeParts {
  int year = 1900, month = 1, day = 1;
  std::int64_t ticks = 0;  // 100 ns since midnight
  bool hasDate = false, hasTime = false;
};
// "YYYY-MM-DD", "YYYYMMDD", each with " hh:mm[:ss[.fffffff]]" or "Thh:mm:ss[.fffffff]" after
// it, or a time alone; nothing when the text is no such date or names a day that does not exist.
std::optional<DateTimeParts> ParseDateTime(std::string_view text);
// Days from 0001-01-01 to the date (DATE and DATETIME2 count from there); and the date and time
// `days` after it and `ticks` into that day.
std::int64_t DaysFromYearOne(int year, int month, int day);
DateTimeParts DateOfDays(std::int64_t days, std::int64_t ticks);
// The text of a date of that kind: "YYYY-MM-DD hh:mm:ss.fff" (datetime), "YYYY-MM-DD"
// (date), with `scale` digits of a second for datetime2 and time.
std::string FormatDateTime(const DateTimeParts& t, const ColumnInfo& type);

// A value as text, as a server writes a number or a date into a character type.
std::string TextOf(const Value& v);

// How a value comes to a type: an explicit CAST or CONVERT, or as the value of a parameter
// declared with that type (the server's messages differ).
enum class Conversion { Cast, Parameter };
// `v`, whose type is `from` (for the messages: "nvarchar", "int"...), as a value of type `to`:
// numbers in range and rounded to the type, text cut to the type's length (as a server cuts a
// value it converts, without a word), dates checked and written in the type's form. A server's
// error when it does not convert.
std::variant<Value, ServerError> Convert(const Value& v, std::string_view from,
                                         const ColumnInfo& to, Conversion how);

}  // namespace dravolin::testing::tds
