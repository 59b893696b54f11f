/*
 * Turns values from one T-SQL type to another and reports failures as numbered server errors. A
 * type name goes through TypeOf to a ColumnInfo, whose kind, size and scale then steer Convert,
 * the message builders and the date formatting. Convert reads text with NumberIn or ParseDateTime,
 * checks the range, rounds, and returns either a Value or a ServerError. Dates pass through
 * DateTimeParts as a calendar day plus ticks, but end up as text in the target type's form. The
 * two day-count functions are inverses counting from 0001-01-01, and date arithmetic goes through
 * them. No function keeps mutable state between calls.
 */
#include "tds/TdsValues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tds/TdsEndpoint.h"

namespace dravolin::testing::tds {

namespace {

using Kind = ColumnInfo::Kind;

// The result is a view into the caller's buffer, so it must not outlive it. All-blank input gives
// an empty view.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

ColumnInfo Type(Kind kind, int size, int scale = 0) {
  ColumnInfo c;
  c.kind = kind;
  c.size = size;
  c.scale = scale;
  return c;
}

// Digits at s[at], exactly `count` of them (or 1 to `count` when `upTo`), as a number.
std::optional<int> Digits(std::string_view s, std::size_t& at, std::size_t count,
                          bool upTo = false) {
  // `at` moves only on success, so a failed read leaves the position where it was. A further digit
  // after `count` is not an error, which lets "20240115" be read as 4, 2 and 2 digits in turn.
  std::size_t n = 0;
  int value = 0;
  while (at + n < s.size() && n < count && std::isdigit(static_cast<unsigned char>(s[at + n]))) {
    value = value * 10 + (s[at + n] - '0');
    ++n;
  }
  if (n == 0 || (!upTo && n != count)) return std::nullopt;
  at += n;
  return value;
}

// `month` indexes the table and must already be 1 to 12. Centuries are leap years only when
// divisible by 400: February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The calendar day `days` after 0001-01-01.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  // Years are counted from 1 March here, so a leap day falls at the end of its year and month
  // lengths follow one formula. Day 0 gives z = 306, then mp = 10 and doy = 306, which come out as
  // 0001-01-01.
  const std::int64_t z = days - 719162 + 719468;  // days since 0000-03-01 (1970 is 719162 on)
  // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative z is
  // shifted first to round down and keep doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: for doe = 146096 it gives 145999 / 365 = 399, where 146000 would give year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February. These belong to the
  // next civil year, hence the 1 added to the year below.
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksPerDay = 86400 * kTicksPerSecond;

// Whether the day lies between the first of January of `fromYear` and the given last day.
bool InRange(const DateTimeParts& t, int fromYear, int toYear, int toMonth = 12, int toDay = 31) {
  // Only the day is compared, so every time on the last day passes.
  if (t.year < fromYear || t.year > toYear) return false;
  if (t.year < toYear) return true;
  return t.month < toMonth || (t.month == toMonth && t.day <= toDay);
}

// A number wider than `width` is kept whole, not cut.
std::string Pad(std::int64_t n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))),
                     '0') +
         s;
}

// `t` rounded to `unit` ticks (a day's end carried into the next day).
DateTimeParts Rounded(DateTimeParts t, std::int64_t unit) {
  // Halves round up, and `unit` has to divide a day evenly for the carry to land on midnight. With
  // a unit of one minute, 23:59:30 becomes 00:00 of the next day.
  std::int64_t ticks = (t.ticks + unit / 2) / unit * unit;
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    CivilFromDays(DaysFromYearOne(t.year, t.month, t.day) + 1, t.year, t.month, t.day);
  }
  t.ticks = ticks;
  return t;
}

// Integers of one or two bytes get error 220 with the value in it, such as "data type smallint,
// value = 70000". Wider targets get 8115, where decimal differs in state and is called numeric.
ServerError Overflow(const ColumnInfo& to, std::string_view from, double value) {
  if (to.kind == Kind::Integer && to.size <= 2) {
    char v[40];
    std::snprintf(v, sizeof v, "%.0f", value);
    return {220, 16, 2,
            "Arithmetic overflow error for data type " + TypeName(to) + ", value = " + v + "."};
  }
  if (to.kind == Kind::Decimal)
    return {8115, 16, 8,
            "Arithmetic overflow error converting " + std::string(from) + " to data type numeric."};
  return {8115, 16, 2,
          "Arithmetic overflow error converting expression to data type " + BaseTypeName(to) + "."};
}

ServerError NotConverted(const Value& v, std::string_view from, const ColumnInfo& to,
                         Conversion how) {
  // Tested first, so a parameter gets 8114 whatever its type, while a cast's error depends on the
  // target. Convert calls this only for text values, which is why v.text can be quoted below.
  if (how == Conversion::Parameter)
    return {8114, 16, 5,
            "Error converting data type " + std::string(from) + " to " + BaseTypeName(to) + "."};
  if (to.kind == Kind::Integer || to.kind == Kind::Bit)
    return {245, 16, 1,
            "Conversion failed when converting the " + std::string(from) + " value '" + v.text +
                "' to data type " + BaseTypeName(to) + "."};
  if (to.kind == Kind::Money)
    return {235, 16, 0,
            "Cannot convert a char value to money. The char value has incorrect syntax."};
  if (to.IsDate())
    return {241, 16, 1,
            "Conversion failed when converting date and/or time from character string."};
  return {8114, 16, 5,
          "Error converting data type " + std::string(from) + " to " +
              (to.kind == Kind::Decimal ? std::string("numeric") : BaseTypeName(to)) + "."};
}

// A number written as text: [+-]digits[.digits][e[+-]digits], white space around it.
std::optional<double> NumberIn(std::string_view text, bool integerOnly) {
  // strtod needs a terminated string, which a view does not promise, so the text is copied.
  const std::string s(Trimmed(text));
  if (s.empty()) return std::nullopt;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  const std::size_t digitsFrom = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  // Here the whole text must be an optional sign and digits: "-7" passes, "12.0" and "+" do not.
  if (integerOnly) {
    if (i == digitsFrom || i != s.size()) return std::nullopt;
  } else {
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The end check refuses trailing text such as "12abc". A number too large for a double, such
    // as "1e999", comes back infinite and is refused too.
    if (end != s.c_str() + s.size() || std::isnan(d) || std::isinf(d)) return std::nullopt;
    return d;
  }
  return std::strtod(s.c_str(), nullptr);
}

// For a text value this would give the unused integer field, so callers test isText first.
double NumberOf(const Value& v) {
  return v.isReal ? v.real : static_cast<double>(v.integer);
}

// The character length of UTF-8 text, in UTF-16 units as a server counts nvarchar's.
std::string CutTo(const std::string& utf8, int characters) {
  const std::u16string u = Utf8ToUtf16(utf8);
  // kMax is negative and means no limit. Otherwise a character outside the basic plane counts as
  // two units against the limit.
  if (characters < 0 || u.size() <= static_cast<std::size_t>(characters)) return utf8;
  return Utf16ToUtf8(u.substr(0, static_cast<std::size_t>(characters)));
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<ColumnInfo> TypeOf(std::string_view name, std::optional<int> length,
                                 std::optional<int> scale) {
  const std::string n = Lower(name);
  const bool max = length == ColumnInfo::kMax;
  // Without a length the size is 1, so plain "varchar" means varchar(1). kMax is -1 and would fail
  // the range test, so it is let through separately, and only for types that allow it.
  const auto sized = [&](Kind kind, int limit, bool maxAllowed) -> std::optional<ColumnInfo> {
    const int l = length.value_or(1);
    if ((max && !maxAllowed) || (!max && (l < 1 || l > limit))) return std::nullopt;
    return Type(kind, l);
  };
  if (n == "int" || n == "integer") return Type(Kind::Integer, 4);
  if (n == "bigint") return Type(Kind::Integer, 8);
  if (n == "smallint") return Type(Kind::Integer, 2);
  if (n == "tinyint") return Type(Kind::Integer, 1);
  if (n == "bit") return Type(Kind::Bit, 1);
  if (n == "real") return Type(Kind::Float, 4);
  if (n == "float") {
    // The length of a float is its precision in bits: float(24) is stored as a 4-byte real,
    // float(25) or plain float as 8 bytes.
    if (length && (*length < 1 || *length > 53)) return std::nullopt;
    return Type(Kind::Float, length && *length <= 24 ? 4 : 8);
  }
  if (n == "money") return Type(Kind::Money, 8, 4);
  if (n == "smallmoney") return Type(Kind::Money, 4, 4);
  if (n == "decimal" || n == "numeric" || n == "dec") {
    // The precision goes into `size`: decimal(9,2) has size 9 and scale 2, and plain decimal is
    // (18,0). The scale may equal the precision but not exceed it.
    const int p = length.value_or(18), s = scale.value_or(0);
    if (p < 1 || p > 38 || s < 0 || s > p) return std::nullopt;
    return Type(Kind::Decimal, p, s);
  }
  if (n == "char" || n == "character") return sized(Kind::Char, 8000, false);
  if (n == "varchar") return sized(Kind::VarChar, 8000, true);
  if (n == "nchar") return sized(Kind::NChar, 4000, false);
  if (n == "nvarchar") return sized(Kind::NVarChar, 4000, true);
  if (n == "text") return Type(Kind::Text, 0);
  if (n == "ntext") return Type(Kind::NText, 0);
  if (n == "datetime") return Type(Kind::DateTime, 8, 3);
  if (n == "smalldatetime") return Type(Kind::DateTime, 4, 0);
  if (n == "date") return Type(Kind::Date, 3);
  if (n == "datetime2" || n == "time") {
    // The one number in datetime2(3) or time(3) arrives as `length` but is kept as the scale, with
    // 7 as the default. A separate `scale` argument is refused.
    const int s = length.value_or(7);
    if (s < 0 || s > 7 || scale) return std::nullopt;
    return Type(n == "time" ? Kind::Time : Kind::DateTime2, 0, s);
  }
  return std::nullopt;
}

std::string BaseTypeName(const ColumnInfo& t) {
  switch (t.kind) {
    case Kind::Integer:
      return t.size == 1 ? "tinyint" : t.size == 2 ? "smallint" : t.size == 8 ? "bigint" : "int";
    case Kind::Bit:
      return "bit";
    case Kind::Float:
      return t.size == 4 ? "real" : "float";
    case Kind::Money:
      return t.size == 4 ? "smallmoney" : "money";
    case Kind::Decimal:
      // TypeOf gives decimal, numeric and dec the same kind, so the name a client used is not
      // remembered.
      return "decimal";
    case Kind::DateTime:
      return t.size == 4 ? "smalldatetime" : "datetime";
    case Kind::Date:
      return "date";
    case Kind::DateTime2:
      return "datetime2";
    case Kind::Time:
      return "time";
    case Kind::Char:
      return "char";
    case Kind::VarChar:
      return "varchar";
    case Kind::NChar:
      return "nchar";
    case Kind::NVarChar:
      return "nvarchar";
    case Kind::Text:
      return "text";
    case Kind::NText:
      return "ntext";
  }
  // Reached only for a kind outside the enum. As the switch has no default, a compiler can warn
  // when a new Kind lacks a case.
  return "int";
}

std::string TypeName(const ColumnInfo& t) {
  const std::string base = BaseTypeName(t);
  // Only types whose size or scale can be declared show it; datetime has scale 3 but is written
  // without it.
  switch (t.kind) {
    case Kind::Decimal:
      return base + "(" + std::to_string(t.size) + "," + std::to_string(t.scale) + ")";
    case Kind::DateTime2:
    case Kind::Time:
      return base + "(" + std::to_string(t.scale) + ")";
    case Kind::Char:
    case Kind::VarChar:
    case Kind::NChar:
    case Kind::NVarChar:
      return base + "(" + (t.size == ColumnInfo::kMax ? "max" : std::to_string(t.size)) + ")";
    default:
      return base;
  }
}

std::int64_t DaysFromYearOne(int year, int month, int day) {
  // days from the civil date (proleptic Gregorian), relative to 0001-01-01
  const auto days = [](std::int64_t y, std::int64_t m, std::int64_t d) {
    // The inverse of CivilFromDays, with the same March-based year: January and February count as
    // months 10 and 11 of the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m, counted from March: 0 for March, 31
    // for April, 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  };
  // The date is not validated. 0001-01-01 gives 0 and 1970-01-01 gives 719162.
  return days(year, month, day) - days(1, 1, 1);
}

// `ticks` is stored as given, without a carry, so it should be less than a day.
DateTimeParts DateOfDays(std::int64_t days, std::int64_t ticks) {
  DateTimeParts t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.ticks = ticks;
  t.hasDate = t.hasTime = true;
  return t;
}

std::optional<DateTimeParts> ParseDateTime(std::string_view text) {
  const std::string_view s = Trimmed(text);
  // A time alone keeps the default day 1900-01-01, with hasDate false. Converted to datetime,
  // "10:30" therefore becomes 1900-01-01 10:30:00.000.
  DateTimeParts t;
  std::size_t at = 0;
  // Reads from the shared position `at` and stops after the last part it knows. Callers must check
  // that `at` reached the end, or trailing text would be accepted.
  const auto time = [&]() -> bool {
    const auto h = Digits(s, at, 2, true);
    if (!h || at >= s.size() || s[at] != ':') return false;
    ++at;
    const auto mi = Digits(s, at, 2);
    if (!mi) return false;
    std::optional<int> sec = 0;
    std::int64_t fraction = 0;
    if (at < s.size() && s[at] == ':') {
      ++at;
      sec = Digits(s, at, 2);
      if (!sec) return false;
      if (at < s.size() && s[at] == '.') {
        ++at;
        int digits = 0;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
          if (++digits > 7) return false;
          fraction = fraction * 10 + (s[at++] - '0');
        }
        if (digits == 0) return false;
        // Scales the fraction to ticks, which are seven digits: ".5" becomes 5000000 and ".123"
        // becomes 1230000.
        for (int d = digits; d < 7; ++d) fraction *= 10;
      }
    }
    if (*h > 23 || *mi > 59 || *sec > 59) return false;
    // 10:30:15.5 is 37815 seconds, so 378150000000 + 5000000 ticks.
    t.ticks = ((*h * 60 + *mi) * 60 + *sec) * kTicksPerSecond + fraction;
    t.hasTime = true;
    return true;
  };
  // A date starts with four digits, so a colon in third place marks a time. A time alone thus
  // needs a two-digit hour, while after a date one digit is enough.
  if (s.size() >= 3 && s[2] == ':') {  // a time alone
    if (!time() || at != s.size()) return std::nullopt;
    return t;
  }
  const auto y = Digits(s, at, 4);
  if (!y) return std::nullopt;
  std::optional<int> mo, d;
  if (at < s.size() && (s[at] == '-' || s[at] == '/' || s[at] == '.')) {
    // The second separator must match the first: "2024-1-5" is read, "2024-1/5" is not.
    const char separator = s[at++];
    mo = Digits(s, at, 2, true);
    if (!mo || at >= s.size() || s[at] != separator) return std::nullopt;
    ++at;
    d = Digits(s, at, 2, true);
  } else {
    mo = Digits(s, at, 2);
    d = Digits(s, at, 2);
  }
  // The order matters: the month is checked before DaysInMonth uses it as an index. 2023-02-29
  // fails on the last test.
  if (!mo || !d || *y < 1 || *mo < 1 || *mo > 12 || *d < 1 || *d > DaysInMonth(*y, *mo))
    return std::nullopt;
  t.year = *y;
  t.month = *mo;
  t.day = *d;
  t.hasDate = true;
  if (at < s.size()) {
    if (s[at] != ' ' && s[at] != 'T') return std::nullopt;
    while (at < s.size() && s[at] == ' ') ++at;
    if (at < s.size() && s[at] == 'T') ++at;
    // Once something follows the date it must be a complete time up to the end, so a zone suffix
    // such as "Z" makes the whole text fail.
    if (!time() || at != s.size()) return std::nullopt;
  }
  return t;
}

std::string FormatDateTime(const DateTimeParts& in, const ColumnInfo& type) {
  DateTimeParts t = in;
  int digits = 0;
  switch (type.kind) {
    case Kind::DateTime:
      if (type.size == 4) {
        t = Rounded(t, 60 * kTicksPerSecond);
      } else {  // in 300ths of a second, shown as milliseconds
        // Rounds to the nearest 300th, so .005 becomes 2 of them and prints as .007. The product
        // stays below 2.6e14, well within 64 bits.
        std::int64_t three = (t.ticks * 300 + kTicksPerSecond / 2) / kTicksPerSecond;
        // Rounding can reach midnight, as 23:59:59.999 does. Setting the last tick of the day and
        // rounding to a whole day makes Rounded do the carry into the next date.
        if (three >= 300 * 86400) {
          three = 0;
          t.ticks = kTicksPerDay - 1;
          t = Rounded(t, kTicksPerDay);
        }
        const std::int64_t seconds = three / 300;
        // Returns here because the rounded time is in `three`, not in t.ticks. The last term turns
        // 300ths into milliseconds: 1, 2 and 3 give 003, 007 and 010.
        return Pad(t.year, 4) + "-" + Pad(t.month, 2) + "-" + Pad(t.day, 2) + " " +
               Pad(seconds / 3600, 2) + ":" + Pad(seconds / 60 % 60, 2) + ":" +
               Pad(seconds % 60, 2) + "." + Pad((three % 300 * 10 + 1) / 3, 3);
      }
      break;
    case Kind::DateTime2:
    case Kind::Time: {
      digits = type.scale;
      std::int64_t unit = 1;
      // The unit is one step of the last digit shown: 10000 ticks for scale 3, 1 for scale 7.
      // Rounding must precede the split into seconds so that a carry reaches minutes, hours and
      // the date.
      for (int d = digits; d < 7; ++d) unit *= 10;
      t = Rounded(t, unit);
      break;
    }
    default:
      break;
  }
  const std::string date = Pad(t.year, 4) + "-" + Pad(t.month, 2) + "-" + Pad(t.day, 2);
  if (type.kind == Kind::Date) return date;
  const std::int64_t seconds = t.ticks / kTicksPerSecond;
  std::string time =
      Pad(seconds / 3600, 2) + ":" + Pad(seconds / 60 % 60, 2) + ":" + Pad(seconds % 60, 2);
  if (digits > 0) {
    // Already a multiple of the unit, so these divisions drop only zeros. Pad restores leading
    // zeros: 500000 ticks at scale 3 print as ".050".
    std::int64_t fraction = t.ticks % kTicksPerSecond;
    for (int d = digits; d < 7; ++d) fraction /= 10;
    time += "." + Pad(fraction, digits);
  }
  return type.kind == Kind::Time ? time : date + " " + time;
}

std::string TextOf(const Value& v) {
  // Null and empty text look the same in the result, so a caller that must tell them apart tests
  // `null` first.
  if (v.null) return {};
  if (v.isText) return v.text;
  if (!v.isReal) return std::to_string(v.integer);
  char out[40];
  // Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3. Large values use an
  // exponent, such as 1e+20.
  std::snprintf(out, sizeof out, "%.15g", v.real);
  return out;
}

std::variant<Value, ServerError> Convert(const Value& v, std::string_view from,
                                         const ColumnInfo& to, Conversion how) {
  // Null converts to every type without an error.
  if (v.null) return Value::Null();
  switch (to.kind) {
    case Kind::Integer:
    case Kind::Bit: {
      double n = 0;
      if (v.isText) {
        const std::string t = Lower(Trimmed(v.text));
        // Only bit takes these words, in any letter case and with white space around them. They
        // must be tried before NumberIn, which would refuse them.
        if (to.kind == Kind::Bit && (t == "true" || t == "false"))
          return Value::Integer(t == "true");
        const std::optional<double> parsed = NumberIn(v.text, true);
        if (!parsed) return NotConverted(v, from, to, how);
        n = *parsed;
      } else {
        // Drops the fraction toward zero: -3.7 becomes -3.
        n = std::trunc(NumberOf(v));
      }
      if (to.kind == Kind::Bit) return Value::Integer(n != 0);
      // Signed types run from -2^(bits-1) to one below 2^(bits-1), so smallint ends at 32767;
      // tinyint is unsigned, 0 to 255. The strict upper test also keeps the cast to int64 below
      // within its range.
      const double limit = std::ldexp(1.0, 8 * to.size - 1);
      const bool fits = to.size == 1 ? n >= 0 && n <= 255 : n >= -limit && n < limit;
      if (!fits) return Overflow(to, from, n);
      // An integer source is returned as it was, since a double cannot hold every integer above
      // 2^53: 9007199254740993 would lose its last digit.
      return Value::Integer(v.isText || v.isReal ? static_cast<std::int64_t>(n) : v.integer);
    }
    case Kind::Float:
    case Kind::Money:
    case Kind::Decimal: {
      double n = 0;
      if (v.isText) {
        const std::optional<double> parsed = NumberIn(v.text, false);
        if (!parsed) return NotConverted(v, from, to, how);
        n = *parsed;
      } else {
        n = NumberOf(v);
      }
      if (to.kind == Kind::Float) {
        if (to.size == 4) {
          // Checked before narrowing, because casting a value outside float's range is undefined.
          // The round trip then leaves only float precision: 0.1 becomes 0.100000001490116.
          if (std::fabs(n) > std::numeric_limits<float>::max()) return Overflow(to, from, n);
          n = static_cast<double>(static_cast<float>(n));
        }
        return Value::Real(n);
      }
      const double scale = std::pow(10.0, to.scale);
      // Rounds halves away from zero: 1.125 at scale 2 becomes 1.13.
      n = std::round(n * scale) / scale;
      const double limit = to.kind == Kind::Money
                               ? (to.size == 4 ? 214748.3648 : 922337203685477.5808)
                               : std::pow(10.0, to.size - to.scale);
      // Tested after rounding, which can itself reach the limit: for decimal(5,2) the limit is
      // 1000, and 999.999 rounds to 1000 and overflows.
      if (std::fabs(n) >= limit) return Overflow(to, from, n);
      return Value::Real(n);
    }
    case Kind::DateTime:
    case Kind::Date:
    case Kind::DateTime2:
    case Kind::Time: {
      DateTimeParts t;
      if (v.isText) {
        std::optional<DateTimeParts> parsed = ParseDateTime(v.text);
        if (!parsed) return NotConverted(v, from, to, how);
        t = *parsed;
        // 10000 ticks are a millisecond, so ".1234" is refused while ".1230" passes. smalldatetime
        // has no such test.
        if (to.kind == Kind::DateTime && to.size == 8 && t.ticks % 10000 != 0)
          return NotConverted(v, from, to, how);  // datetime takes 3 digits of a second at most
      } else if (to.kind == Kind::DateTime) {     // days since 1900-01-01, and a part of a day
        const double days = NumberOf(v);
        // Floor, not truncation, keeps the part of a day positive: 1.5 is 1900-01-02 12:00, and
        // -0.25 is day -1 plus 0.75, or 1899-12-31 18:00.
        const double whole = std::floor(days);
        CivilFromDays(DaysFromYearOne(1900, 1, 1) + static_cast<std::int64_t>(whole), t.year,
                      t.month, t.day);
        t.ticks = static_cast<std::int64_t>(std::llround((days - whole) * kTicksPerDay));
      } else {
        // Of the date types only datetime and smalldatetime take a number; the others refuse it
        // whatever its value.
        return ServerError{529, 16, 2,
                           "Explicit conversion from data type " + std::string(from) + " to " +
                               BaseTypeName(to) + " is not allowed."};
      }
      if (to.kind == Kind::Date) t.ticks = 0;
      // The range is checked on the day as read, before FormatDateTime rounds it. A time alone
      // passes for all types through its default day in 1900.
      const bool inRange = to.kind == Kind::DateTime ? (to.size == 4 ? InRange(t, 1900, 2079, 6, 6)
                                                                     : InRange(t, 1753, 9999))
                                                     : InRange(t, 1, 9999);
      if (!inRange)
        return ServerError{242, 16, 3,
                           "The conversion of a " + std::string(from) + " data type to a " +
                               BaseTypeName(to) + " data type resulted in an out-of-range value."};
      return Value::Text(FormatDateTime(t, to));
    }
    case Kind::Char:
    case Kind::VarChar:
    case Kind::NChar:
    case Kind::NVarChar:
      // Too long a text is cut without an error: "Loja" as nvarchar(3) becomes "Loj".
      return Value::Text(CutTo(TextOf(v), to.size));
    case Kind::Text:
    case Kind::NText:
      return Value::Text(TextOf(v));
  }
  return v;
}

}  // namespace dravolin::testing::tds
