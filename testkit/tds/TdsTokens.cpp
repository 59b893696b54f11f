/*
 * Encodes a reply's messages, column types and rows as TDS bytes for the client's version, and
 * decodes an RPC request back into a procedure and typed values. Replies are appended to a Writer;
 * WriteColumns and WriteRow both pass a column through OnTheWire, so the same columns and version
 * must be given to both, metadata first. Requests run the other way: ReadRpcRequest moves one
 * Reader along the bytes, ReadTyped picks a type for each parameter, and Decode turns the numeric
 * and date bytes into a Value. A short read marks the Reader as failed for good, and
 * ReadRpcRequest checks that mark at the end.
 */
#include "tds/TdsTokens.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tds/TdsEndpoint.h"

namespace dravolin::testing::tds {

namespace {

using Kind = ColumnInfo::Kind;

// Windows-1252 between 0x80 and 0x9F (elsewhere it is Latin-1); 0 where it has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The bytes of a DECIMALN value (its sign included) by its precision.
std::uint8_t DecimalBytes(int precision) {
  // The magnitude takes 4, 8, 12 or 16 bytes, plus one for the sign. Nine digits reach
  // 999,999,999, which still fits 4 bytes; a tenth digit may not, so precision 10 moves to 9 bytes
  // in all.
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// Text that does not start with a number gives 0 rather than an error.
double NumberOf(const Value& v) {
  if (v.isReal) return v.real;
  if (v.isText) return std::strtod(v.text.c_str(), nullptr);
  return static_cast<double>(v.integer);
}

// A real loses its fraction toward zero, so 2.9 gives 2; text is read up to its first non-digit,
// so "12abc" gives 12.
std::int64_t IntegerOf(const Value& v) {
  if (v.isReal) return static_cast<std::int64_t>(v.real);
  if (v.isText) return std::strtoll(v.text.c_str(), nullptr, 10);
  return v.integer;
}

// The bytes of a time of day at a scale: 3 to 5.
int TimeBytes(int scale) {
  // The sizes follow from the units in a day: 8,640,000 at scale 2 fit 3 bytes, 864,000,000 at
  // scale 4 fit 4, and 864,000,000,000 at scale 7 need 5.
  return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

// Ticks are 100 ns, which is scale 7, so one digit is cut for each scale below that: 12,345,678
// ticks at scale 3 become 1234 units. Digits are dropped, not rounded.
std::int64_t TimeUnits(std::int64_t ticks, int scale) {
  for (int d = scale; d < 7; ++d) ticks /= 10;
  return ticks;
}

// Bytes above the count are dropped. That keeps a negative number right in two's complement as
// long as it fits: -2 in 2 bytes goes out as FE FF.
void LittleEndian(Writer& w, std::uint64_t n, int bytes) {
  for (int b = 0; b < bytes; ++b) w.U8(static_cast<std::uint8_t>(n >> (8 * b)));
}

// A date kind's value, as its text parses (the engine keeps only dates that do).
std::optional<DateTimeParts> DateOf(const Value& v, const ColumnInfo& type) {
  // A value that is not text is first formatted by TextOf, so both forms take the same parser.
  std::optional<DateTimeParts> t = ParseDateTime(v.isText ? v.text : TextOf(v));
  if (t && type.kind == Kind::Date) t->ticks = 0;
  return t;
}

// A PLP value (2.2.5.2.3): its whole length, then chunks, then a terminator.
void Plp(Writer& w, const std::string& bytes) {
  w.U64(bytes.size());
  constexpr std::size_t kChunk = 8000;
  // 20,000 bytes go as chunks of 8000, 8000 and 4000. An empty value writes no chunk at all, since
  // a chunk length of 0 is the terminator itself.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    w.U32(static_cast<std::uint32_t>(n));
    for (std::size_t k = 0; k < n; ++k) w.U8(static_cast<std::uint8_t>(bytes[at + k]));
  }
  w.U32(0);
}

// The low byte goes first whatever the host's own byte order, and a surrogate pair simply gives
// four bytes.
std::string Utf16Bytes(const std::u16string& u) {
  std::string out;
  for (char16_t c : u) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// A character value's bytes: as PLP for (max), after a text pointer and a timestamp for text
// and ntext, else after their USHORT length.
void CharacterValue(Writer& w, const ColumnInfo& c, const std::string& bytes) {
  if ((c.kind == Kind::VarChar || c.kind == Kind::NVarChar) && c.size == ColumnInfo::kMax) {
    Plp(w, bytes);
    return;
  }
  if (c.kind == Kind::Text || c.kind == Kind::NText) {
    // The pointer's 16 bytes (1 to 16) and the timestamp are fixed fillers, but their widths
    // matter: the client steps over them to reach the 4-byte length.
    w.U8(16);
    for (int b = 0; b < 16; ++b) w.U8(static_cast<std::uint8_t>(b + 1));
    w.U64(1);
    w.U32(static_cast<std::uint32_t>(bytes.size()));
  } else {
    // The length counts bytes, not characters: three UTF-16 units write 6.
    w.U16(static_cast<std::uint16_t>(bytes.size()));
  }
  for (char ch : bytes) w.U8(static_cast<std::uint8_t>(ch));
}

// The characters of a char or nchar value padded with spaces to the type's length.
std::u16string Padded(std::u16string u, const ColumnInfo& c) {
  // The length is counted in UTF-16 units, so padding has to come before the conversion to wire
  // bytes. A value already at or over the length is returned as it is.
  if ((c.kind == Kind::Char || c.kind == Kind::NChar) &&
      u.size() < static_cast<std::size_t>(c.size))
    u.append(static_cast<std::size_t>(c.size) - u.size(), u' ');
  return u;
}

}  // namespace

// ---- versions -------------------------------------------------------------------------------

std::uint32_t TdsVersion::LoginAck() const {
  // Effective maps 0x08000000 to 0x74000004 first; compared as it stands, it would fall below
  // 0x71000000 and be answered as 7.0.
  const std::uint32_t v = Effective();
  if (v < 0x71000000) return 0x07000000;
  if (v == 0x71000000) return 0x07010000;
  std::uint32_t answer = 0x71000001;
  // The list must stay in ascending order, because the last entry not above the client's version
  // wins. A client naming 0x730A0003 gets that back, one naming 0x75000000 gets 0x74000004, and a
  // later revision of 7.1 keeps the 0x71000001 set above.
  for (std::uint32_t known : {0x72090002u, 0x730A0003u, 0x730B0003u, 0x74000004u})
    if (known <= v) answer = known;
  return answer;
}

// ---- writing and reading --------------------------------------------------------------------

void Writer::BVarchar(std::string_view utf8) {
  // The cut is made on UTF-16 units, the measure the one-byte count uses. Without it a name of 256
  // units would write a count of 0 followed by 512 bytes that the client would take for other
  // fields.
  const std::u16string s = Utf8ToUtf16(utf8).substr(0, 255);
  U8(static_cast<std::uint8_t>(s.size()));
  Ucs2(s);
}

// Cut at 65,535 units for the same reason: the count must match the units that follow it.
void Writer::UsVarchar(std::string_view utf8) {
  const std::u16string s = Utf8ToUtf16(utf8).substr(0, 65535);
  U16(static_cast<std::uint16_t>(s.size()));
  Ucs2(s);
}

// A failure sticks: once one read runs past the end, later ones fail too, even those that would
// fit. Callers can therefore read a run of fields and test ok() once. The position does not move
// on a failed read.
bool Reader::Has(std::size_t n) {
  if (ok_ && at_ + n <= b_.size()) return true;
  ok_ = false;
  return false;
}

std::uint8_t Reader::U8() {
  return Has(1) ? b_[at_++] : 0;
}
std::uint16_t Reader::U16() {
  if (!Has(2)) return 0;
  at_ += 2;
  return Get16(b_, at_ - 2);
}
std::uint32_t Reader::U32() {
  if (!Has(4)) return 0;
  at_ += 4;
  return Get32(b_, at_ - 4);
}
// The low half is read in a statement of its own because the order in which operands of | are
// evaluated is not fixed, and each read moves the position.
std::uint64_t Reader::U64() {
  const std::uint64_t low = U32();
  return low | (static_cast<std::uint64_t>(U32()) << 32);
}
// An empty result means either n was 0 or the bytes ran out; ok() tells the two apart.
std::vector<std::uint8_t> Reader::Bytes(std::size_t n) {
  if (!Has(n)) return {};
  at_ += n;
  return {b_.begin() + static_cast<std::ptrdiff_t>(at_ - n),
          b_.begin() + static_cast<std::ptrdiff_t>(at_)};
}
// All the units are read or none are: a count that runs past the end gives an empty string and
// leaves the position alone.
std::string Reader::Ucs2(std::size_t units) {
  if (!Has(2 * units)) return {};
  std::u16string s;
  for (std::size_t i = 0; i < units; ++i) s += static_cast<char16_t>(Get16(b_, at_ + 2 * i));
  at_ += 2 * units;
  return Utf16ToUtf8(s);
}
// If the count itself cannot be read it comes back as 0, so the string is empty and ok() is false.
std::string Reader::BVarchar() {
  return Ucs2(U8());
}
std::string Reader::UsVarchar() {
  return Ucs2(U16());
}

// There is no bounds check here: at + 1 must lie inside b (at + 3 for Get32). Reader tests with
// Has first, and Decode tests the size.
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(b, at)) |
         (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}

std::string CodePageOf(std::string_view utf8) {
  std::string out;
  for (char16_t c : Utf8ToUtf16(utf8)) {
    // In these ranges the code page and Unicode share their numbers, so the unit is the byte.
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
      out += static_cast<char>(c);
      continue;
    }
    // The place in the table gives the byte: 0x20AC stands first and becomes 0x80. A character
    // outside the BMP is two units here, and so becomes two question marks.
    const auto* high = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
    out += c != 0 && high != std::end(kCp1252High)
               ? static_cast<char>(0x80 + (high - std::begin(kCp1252High)))
               : '?';
  }
  return out;
}

std::string Utf8OfCodePage(std::string_view bytes) {
  std::u16string u;
  for (char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    // A byte the table has no character for keeps its own number, so 0x81 becomes U+0081;
    // CodePageOf would turn that into '?', so such bytes do not survive a round trip.
    u += c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] ? kCp1252High[c - 0x80]
                                                        : static_cast<char16_t>(c);
  }
  return Utf16ToUtf8(u);
}

// Its length of five bytes is part of the format: ReadTyped steps over the same number after a
// character type.
const std::vector<std::uint8_t>& Collation() {
  static const std::vector<std::uint8_t> latin1GeneralCiAs = {0x09, 0x04, 0xD0, 0x00, 0x34};
  return latin1GeneralCiAs;
}

// ---- tokens ---------------------------------------------------------------------------------

void WriteDone(Writer& w, TdsVersion v, std::uint16_t status, std::uint64_t rows, Token token) {
  w.U8(token);
  w.U16(status);
  w.U16(0);
  // The width of the count must follow the version, or the client would look for the next token
  // four bytes off.
  if (v.Tds72())
    w.U64(rows);
  else
    w.U32(static_cast<std::uint32_t>(rows));
}

void WriteMessage(Writer& w, TdsVersion v, Token token, const ServerError& e,
                  std::string_view server, std::uint32_t line) {
  // LengthToken fills in the length after the body has run, so the strings' sizes need not be
  // known beforehand.
  w.LengthToken(token, [&](Writer& t) {
    t.U32(static_cast<std::uint32_t>(e.number));
    t.U8(e.state);
    t.U8(e.severity);
    t.UsVarchar(e.text);
    t.BVarchar(server);
    // The procedure's name, empty: just a count of 0. The field must still be there, as the line
    // number comes after it.
    t.BVarchar("");
    if (v.Tds72())
      t.U32(line);
    else
      t.U16(static_cast<std::uint16_t>(line));
  });
}

// The new value goes before the old one. From "master" to "db" the body is 1 byte of type, 1 + 4
// for "db" and 1 + 12 for "master", so the token's length is 19.
void WriteEnvChange(Writer& w, std::uint8_t type, std::string_view now, std::string_view before) {
  w.LengthToken(kEnvChange, [&](Writer& t) {
    t.U8(type);
    t.BVarchar(now);
    t.BVarchar(before);
  });
}

// A begin with no earlier transaction writes the type, 8, the descriptor's 8 bytes and a 0, which
// makes a body of 11 bytes.
void WriteTransactionChange(Writer& w, std::uint8_t type, std::uint64_t now, std::uint64_t before) {
  w.LengthToken(kEnvChange, [&](Writer& t) {
    t.U8(type);
    for (std::uint64_t d : {now, before}) {  // B_VARBYTE: 8 bytes, or none
      t.U8(d ? 8 : 0);
      if (d) t.U64(d);
    }
  });
}

// This token has no length field; a negative status keeps its bits, so -1 goes out as four FF
// bytes.
void WriteReturnStatus(Writer& w, std::int32_t status) {
  w.U8(kReturnStatus);
  w.U32(static_cast<std::uint32_t>(status));
}

// ---- columns and rows -----------------------------------------------------------------------

ColumnInfo OnTheWire(const ColumnInfo& c, TdsVersion v) {
  // Starts from a copy, so the name, flags and table stay as they were while kind, size or both
  // change for an older client. WriteRow relies on this same answer to encode values the way the
  // metadata announced them.
  ColumnInfo out = c;
  if (!v.Tds72() && c.size == ColumnInfo::kMax) {
    out.kind = c.kind == Kind::VarChar ? Kind::Text : Kind::NText;
    out.size = 0;
  }
  if (!v.Dates() && (c.kind == Kind::Date || c.kind == Kind::Time || c.kind == Kind::DateTime2)) {
    // The fraction needs its digits and a dot. time(3) gives 8 + 4 = 12 characters, datetime2(7)
    // gives 19 + 8 = 27, and at scale 0 there is no dot.
    const int fraction = c.scale > 0 ? c.scale + 1 : 0;
    out.kind = Kind::NVarChar;
    out.size = c.kind == Kind::Date ? 10 : c.kind == Kind::Time ? 8 + fraction : 19 + fraction;
  }
  return out;
}

void WriteColumns(Writer& w, TdsVersion v, const std::vector<ColumnInfo>& columns) {
  w.U8(kColMetadata);
  w.U16(static_cast<std::uint16_t>(columns.size()));
  for (const ColumnInfo& column : columns) {
    const ColumnInfo c = OnTheWire(column, v);
    // The user type, always 0, is 4 bytes wide from 7.2 and 2 before.
    if (v.Tds72())
      w.U32(0);
    else
      w.U16(0);
    std::uint16_t flags = c.nullable ? 0x0001 : 0x0000;
    flags |= c.identity ? 0x0010 : 0x0008;  // identity, or updatable
    w.U16(flags);
    const auto collation = [&] {
      // Before 7.1 the type information has no collation, so the bytes must be left out
      // altogether, not zeroed.
      if (v.Collations()) w.Bytes(Collation());
    };
    switch (c.kind) {
      case Kind::Integer:
        w.U8(0x26);  // INTN
        w.U8(static_cast<std::uint8_t>(c.size));
        break;
      case Kind::Bit:
        w.U8(0x68);  // BITN
        w.U8(1);
        break;
      case Kind::Float:
        w.U8(0x6D);  // FLTN
        w.U8(static_cast<std::uint8_t>(c.size));
        break;
      case Kind::Money:
        w.U8(0x6E);  // MONEYN
        w.U8(static_cast<std::uint8_t>(c.size));
        break;
      case Kind::Decimal:
        w.U8(0x6A);  // DECIMALN
        // Three bytes describe a decimal: storage size, precision, scale. For decimal(18,2) they
        // are 9, 18 and 2, and WriteRow repeats the 9 before each value that is not NULL.
        w.U8(DecimalBytes(c.size));
        w.U8(static_cast<std::uint8_t>(c.size));
        w.U8(static_cast<std::uint8_t>(c.scale));
        break;
      case Kind::DateTime:
        w.U8(0x6F);  // DATETIMN
        w.U8(static_cast<std::uint8_t>(c.size));
        break;
      case Kind::Date:
        w.U8(0x28);  // DATEN
        break;
      case Kind::Time:
        w.U8(0x29);  // TIMEN
        w.U8(static_cast<std::uint8_t>(c.scale));
        break;
      case Kind::DateTime2:
        w.U8(0x2A);  // DATETIME2N
        w.U8(static_cast<std::uint8_t>(c.scale));
        break;
      case Kind::Char:
      case Kind::VarChar:
        w.U8(c.kind == Kind::Char ? 0xAF : 0xA7);  // BIGCHAR, BIGVARCHAR
        // 0xFFFF is not a length but the mark for (max); it tells the client that the values come
        // in PLP form.
        w.U16(c.size == ColumnInfo::kMax ? 0xFFFF : static_cast<std::uint16_t>(c.size));
        collation();
        break;
      case Kind::NChar:
      case Kind::NVarChar:
        w.U8(c.kind == Kind::NChar ? 0xEF : 0xE7);  // NCHAR, NVARCHAR
        // The declared length is in bytes, two per unit, so nvarchar(50) announces 100.
        w.U16(c.size == ColumnInfo::kMax ? 0xFFFF : static_cast<std::uint16_t>(2 * c.size));
        collation();
        break;
      case Kind::Text:
      case Kind::NText:
        w.U8(c.kind == Kind::Text ? 0x23 : 0x63);  // TEXT, NTEXT
        w.U32(c.kind == Kind::Text ? 0x7FFFFFFF : 0x7FFFFFFE);
        collation();
        if (v.Tds72()) {  // the table's name in parts (none for an expression)
          w.U8(c.table.empty() ? 0 : 2);
          if (!c.table.empty()) {
            w.UsVarchar("dbo");
            w.UsVarchar(c.table);
          }
        } else {
          // Before 7.2 the table is one string, "dbo." and the name together, where later versions
          // take counted parts.
          w.UsVarchar(c.table.empty() ? "" : "dbo." + c.table);
        }
        break;
    }
    w.BVarchar(c.name);
  }
}

// The row must hold at least as many values as there are columns, since values are taken by the
// column's index.
void WriteRow(Writer& w, TdsVersion v, const std::vector<ColumnInfo>& columns,
              const std::vector<Value>& row) {
  w.U8(kRow);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const ColumnInfo c = OnTheWire(columns[k], v);
    const Value& value = row[k];
    const bool plp =
        (c.kind == Kind::VarChar || c.kind == Kind::NVarChar) && c.size == ColumnInfo::kMax;
    std::optional<DateTimeParts> date;
    // The date is parsed before anything is written, because text that does not parse goes out as
    // NULL and the NULL form replaces the length.
    if (!value.null && c.IsDate()) date = DateOf(value, c);
    if (value.null || (c.IsDate() && !date)) {
      // How a NULL looks depends on the type's length field. Where 0 is a real length (the empty
      // string), NULL needs the all-ones mark; a number or date never has length 0, so there 0 can
      // mean NULL.
      if (plp)
        w.U64(~std::uint64_t{0});  // PLP_NULL
      else if (c.kind == Kind::Text || c.kind == Kind::NText)
        w.U8(0);  // no text pointer
      else if (c.IsText())
        w.U16(0xFFFF);  // CHARBIN_NULL
      else
        w.U8(0);
      continue;
    }
    switch (c.kind) {
      case Kind::Integer:
      case Kind::Bit: {
        // A bit is written as 1 byte whatever its size field says, to match the 1 that
        // WriteColumns declares for BITN.
        const int size = c.kind == Kind::Bit ? 1 : c.size;
        w.U8(static_cast<std::uint8_t>(size));
        LittleEndian(w, static_cast<std::uint64_t>(IntegerOf(value)), size);
        break;
      }
      case Kind::Float: {
        w.U8(static_cast<std::uint8_t>(c.size));
        if (c.size == 4) {
          const float f = static_cast<float>(NumberOf(value));
          // The float's bits are copied into an integer so that the Writer can put the low byte
          // first: 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
          std::uint32_t bits;
          std::memcpy(&bits, &f, sizeof bits);
          w.U32(bits);
        } else {
          const double d = NumberOf(value);
          std::uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          w.U64(bits);
        }
        break;
      }
      case Kind::Money: {  // 10,000ths; money's high 32 bits first
        // Rounding matters because the product may land just below a whole number, and a plain
        // cast would then lose a unit. 12.34 gives 123,400.
        const auto m = static_cast<std::int64_t>(std::llround(NumberOf(value) * 10000));
        w.U8(static_cast<std::uint8_t>(c.size));
        if (c.size == 4) {
          w.U32(static_cast<std::uint32_t>(m));
        } else {
          // The halves are swapped, but each is still low byte first: 123,400 (0x1E208) goes out
          // as 00 00 00 00 08 E2 01 00.
          w.U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(m) >> 32));
          w.U32(static_cast<std::uint32_t>(m));
        }
        break;
      }
      case Kind::Decimal: {
        // The value becomes a whole number at the column's scale, with the sign kept apart: -12.34
        // as decimal(9,2) is 1234 with sign 0, so the bytes are 05 00 D2 04 00 00.
        const double scaled = std::round(NumberOf(value) * std::pow(10.0, c.scale));
        const std::uint8_t size = DecimalBytes(c.size);
        w.U8(size);
        w.U8(scaled < 0 ? 0 : 1);  // the sign
        auto magnitude = static_cast<std::uint64_t>(std::fabs(scaled));
        // The loop starts at 1 because the size counts the sign byte. The magnitude holds 64 bits,
        // so bytes after the eighth are zeros that fill the 12 or 16 wide forms.
        for (int b = 1; b < size; ++b, magnitude = b <= 8 ? magnitude >> 8 : 0)
          w.U8(static_cast<std::uint8_t>(magnitude));
        break;
      }
      case Kind::DateTime: {
        // Days count from 1900-01-01, so an earlier date is negative; the 8-byte form keeps it in
        // two's complement, and Decode reads it back as a signed number.
        const std::int64_t days =
            DaysFromYearOne(date->year, date->month, date->day) - DaysFromYearOne(1900, 1, 1);
        w.U8(static_cast<std::uint8_t>(c.size));
        if (c.size == 4) {  // days and minutes
          w.U16(static_cast<std::uint16_t>(days));
          w.U16(static_cast<std::uint16_t>(date->ticks / 600000000));
        } else {  // days and 300ths of a second
          w.U32(static_cast<std::uint32_t>(days));
          // Adding half the divisor rounds to the nearest 300th: 0.007 s is 70,000 ticks, and
          // 21,000,000 + 5,000,000 over 10,000,000 gives 2.
          w.U32(static_cast<std::uint32_t>((date->ticks * 300 + 5000000) / 10000000));
        }
        break;
      }
      case Kind::Date:
        w.U8(3);
        LittleEndian(
            w, static_cast<std::uint64_t>(DaysFromYearOne(date->year, date->month, date->day)), 3);
        break;
      case Kind::Time:
      case Kind::DateTime2: {
        // The time comes first and the 3 bytes of days after it, and the length covers both:
        // datetime2(7) takes 5 + 3 = 8 bytes, time(7) just 5.
        const int bytes = TimeBytes(c.scale);
        w.U8(static_cast<std::uint8_t>(c.kind == Kind::Time ? bytes : bytes + 3));
        LittleEndian(w, static_cast<std::uint64_t>(TimeUnits(date->ticks, c.scale)), bytes);
        if (c.kind == Kind::DateTime2)
          LittleEndian(
              w, static_cast<std::uint64_t>(DaysFromYearOne(date->year, date->month, date->day)),
              3);
        break;
      }
      case Kind::Char:
      case Kind::VarChar:
      case Kind::Text: {
        // Padding is done in UTF-16, where "né" counts as 2, so char(5) gets 3 spaces and ends as
        // 5 code page bytes. In UTF-8 the é would count twice and the value would come out a byte
        // short.
        CharacterValue(w, c, CodePageOf(Utf16ToUtf8(Padded(Utf8ToUtf16(TextOf(value)), c))));
        break;
      }
      case Kind::NChar:
      case Kind::NVarChar:
      case Kind::NText:
        CharacterValue(w, c, Utf16Bytes(Padded(Utf8ToUtf16(TextOf(value)), c)));
        break;
    }
  }
}

// ---- RPC requests ---------------------------------------------------------------------------

namespace {

// The ProcID is the index, so the order of the names is fixed: 10 is sp_executesql. ID 0 and those
// past the end give "", which ReadRpcRequest turns down as unknown.
const char* WellKnownProcedure(std::uint16_t id) {
  static const char* names[] = {"",
                                "sp_cursor",
                                "sp_cursoropen",
                                "sp_cursorprepare",
                                "sp_cursorexecute",
                                "sp_cursorprepexec",
                                "sp_cursorunprepare",
                                "sp_cursorfetch",
                                "sp_cursoroption",
                                "sp_cursorclose",
                                "sp_executesql",
                                "sp_prepare",
                                "sp_execute",
                                "sp_prepexec",
                                "sp_prepexecrpc",
                                "sp_unprepare"};
  return id < std::size(names) ? names[id] : "";
}

// Dereferences the result without a test, so the name and numbers must be ones TypeOf accepts.
// Callers with numbers from the client check them first.
ColumnInfo TypeNamed(std::string_view name, std::optional<int> length = std::nullopt,
                     std::optional<int> scale = std::nullopt) {
  return *TypeOf(name, length, scale);
}

// A little-endian integer of `bytes` bytes, sign-extended unless `unsignedValue`.
std::int64_t Signed(const std::vector<std::uint8_t>& b, bool unsignedValue = false) {
  std::uint64_t n = 0;
  // Goes from the last byte to the first, as the last is the most significant; no bytes give 0.
  for (std::size_t i = b.size(); i-- > 0;) n = (n << 8) | b[i];
  // Fills the bits above the value when its top bit is set: FE FF becomes -2. Eight bytes are left
  // out because they need no filling and a shift by 64 would be undefined.
  if (!unsignedValue && !b.empty() && b.size() < 8 && (b.back() & 0x80))
    n |= ~std::uint64_t{0} << (8 * b.size());
  return static_cast<std::int64_t>(n);
}

// A DECIMALN value's sign and little-endian magnitude, at its scale.
double DecimalValue(const std::vector<std::uint8_t>& b, int scale) {
  // A read that ran past the end also arrives here empty; the 0 does not get through, since
  // ReadRpcRequest then finds the Reader not ok().
  if (b.empty()) return 0;
  std::vector<std::uint8_t> magnitude(b.begin() + 1, b.end());
  std::string digits;  // the magnitude in decimal, by long division
  // The magnitude can be 16 bytes, too wide for a 64-bit integer, so it is divided by ten in
  // place, top byte first, and each remainder is the next digit from the right. D2 04 yields 4, 3,
  // 2, 1, and so "1234".
  while (std::any_of(magnitude.begin(), magnitude.end(), [](std::uint8_t x) { return x != 0; })) {
    unsigned remainder = 0;
    for (std::size_t i = magnitude.size(); i-- > 0;) {
      const unsigned n = (remainder << 8) | magnitude[i];
      magnitude[i] = static_cast<std::uint8_t>(n / 10);
      remainder = n % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + remainder));
  }
  // Pads so that a digit stands before the dot: a magnitude of 5 at scale 2 becomes "005" and then
  // "0.05". A zero magnitude has no digits yet and becomes "0.00".
  if (digits.size() <= static_cast<std::size_t>(scale))
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  const double d = std::strtod(digits.c_str(), nullptr);
  return b[0] == 0 ? -d : d;
}

std::string DateText(std::int64_t days, std::int64_t ticks, const ColumnInfo& type) {
  return FormatDateTime(DateOfDays(days, ticks), type);
}

// A fixed-length or BYTELEN value's bytes (nothing: NULL) as the type's value.
bool Decode(const std::vector<std::uint8_t>& b, const ColumnInfo& t, Value& out) {
  const std::int64_t since1900 = DaysFromYearOne(1900, 1, 1);
  switch (t.kind) {
    case Kind::Integer:
    case Kind::Bit:
      // One-byte integers are unsigned, as tinyint is: FF reads as 255, while FF FF in a smallint
      // is -1.
      out = Value::Integer(Signed(b, t.size == 1));
      return true;
    case Kind::Float:
      if (b.size() == 4) {
        float f;
        std::memcpy(&f, b.data(), 4);
        out = Value::Real(f);
      } else if (b.size() == 8) {
        double d;
        std::memcpy(&d, b.data(), 8);
        out = Value::Real(d);
      } else {
        return false;
      }
      return true;
    case Kind::Money:
      if (b.size() == 4) {
        out = Value::Real(static_cast<double>(Signed(b)) / 10000);
      } else if (b.size() == 8) {  // its high 32 bits first
        // Puts the low half in front, which makes the eight bytes one little-endian number that
        // Signed can read.
        const std::vector<std::uint8_t> swapped = {b[4], b[5], b[6], b[7], b[0], b[1], b[2], b[3]};
        out = Value::Real(static_cast<double>(Signed(swapped)) / 10000);
      } else {
        return false;
      }
      return true;
    case Kind::Decimal:
      out = Value::Real(DecimalValue(b, t.scale));
      return true;
    case Kind::DateTime:
      if (b.size() == 4) {
        const std::int64_t days = Get16(b, 0), minutes = Get16(b, 2);
        out = Value::Text(DateText(since1900 + days, minutes * 600000000, t));
      } else if (b.size() == 8) {
        const auto days = static_cast<std::int32_t>(Get32(b, 0));
        const std::int64_t three = Get32(b, 4);
        // The division cuts: one 300th becomes 33,333 ticks. The rounding in WriteRow brings that
        // back to 1, so a value that is sent and returned does not drift.
        out = Value::Text(DateText(since1900 + days, three * 10000000 / 300, t));
      } else {
        return false;
      }
      return true;
    case Kind::Date:
      if (b.size() != 3) return false;
      out = Value::Text(DateText(Signed(b, true), 0, t));
      return true;
    case Kind::Time:
    case Kind::DateTime2: {
      const std::size_t bytes = static_cast<std::size_t>(TimeBytes(t.scale));
      // The length must be exactly what the scale calls for, because the split between time and
      // days below depends on it.
      if (b.size() != bytes + (t.kind == Kind::DateTime2 ? 3 : 0)) return false;
      std::int64_t ticks =
          Signed({b.begin(), b.begin() + static_cast<std::ptrdiff_t>(bytes)}, true);
      // The reverse of TimeUnits: 1234 units at scale 3 become 12,340,000 ticks.
      for (int d = t.scale; d < 7; ++d) ticks *= 10;
      const std::int64_t days =
          t.kind == Kind::DateTime2
              ? Signed({b.begin() + static_cast<std::ptrdiff_t>(bytes), b.end()}, true)
              : since1900;
      out = Value::Text(DateText(days, ticks, t));
      return true;
    }
    default:
      return false;
  }
}

// A parameter's TYPE_INFO and value (2.2.5.6, 2.2.6.6).
bool ReadTyped(Reader& r, TdsVersion v, Parameter& p, std::string& why) {
  // Reads the type and then the value, leaving the Reader at the next parameter. For a NULL it
  // sets the type and leaves p.value untouched. True does not yet prove that the bytes were there:
  // some short reads show up in the caller's ok() test alone.
  const std::uint8_t type = r.U8();
  // For types whose value follows the type byte directly, with no length, and so cannot be NULL.
  // The comma expression sets the reason and makes the result false when Decode refuses.
  const auto fixed = [&](ColumnInfo t, std::size_t bytes) {
    p.type = t;
    return Decode(r.Bytes(bytes), t, p.value) || (why = "a bad fixed-length value", false);
  };
  const auto byteLength = [&](ColumnInfo t) {
    p.type = t;
    const std::uint8_t length = r.U8();
    if (length == 0) return true;  // NULL
    return Decode(r.Bytes(length), t, p.value) || (why = "a bad value", false);
  };
  const auto characters = [&](std::string bytes, bool unicode) {
    if (!unicode) return Utf8OfCodePage(bytes);
    std::u16string u;
    // Pairs low byte and high byte; an odd byte at the end is dropped. The casts to unsigned char
    // keep a byte above 0x7F from spreading its sign over the other half.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      u += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return Utf16ToUtf8(u);
  };
  // The fixed-length types (2.2.5.4.1): the type each stands for, and its bytes.
  static const struct {
    std::uint8_t code;
    const char* name;
    std::size_t bytes;
  } fixedTypes[] = {{0x30, "tinyint", 1},  {0x32, "bit", 1},          {0x34, "smallint", 2},
                    {0x38, "int", 4},      {0x7F, "bigint", 8},       {0x3B, "real", 4},
                    {0x3E, "float", 8},    {0x3C, "money", 8},        {0x7A, "smallmoney", 4},
                    {0x3D, "datetime", 8}, {0x3A, "smalldatetime", 4}};
  for (const auto& f : fixedTypes)
    if (f.code == type) return fixed(TypeNamed(f.name), f.bytes);
  switch (type) {
    case 0x1F:  // NULLTYPE
      // An untyped NULL has no value bytes; int serves as its type.
      p.type = TypeNamed("int");
      return true;
    case 0x26: {  // INTN
      const std::uint8_t size = r.U8();
      // The size is checked here because Decode takes an integer of any length.
      if (size != 1 && size != 2 && size != 4 && size != 8)
        return why = "INTN of a bad size", false;
      ColumnInfo t = TypeNamed("int");
      t.size = size;
      return byteLength(t);
    }
    case 0x68:  // BITN
      // The declared size is not used, but it must be consumed to reach the value's own length.
      r.U8();
      return byteLength(TypeNamed("bit"));
    case 0x6D:  // FLTN
      // Any size other than 4 picks the long type; a value whose own length is neither 4 nor 8 is
      // then refused by Decode.
      return byteLength(TypeNamed(r.U8() == 4 ? "real" : "float"));
    case 0x6E:  // MONEYN
      return byteLength(TypeNamed(r.U8() == 4 ? "smallmoney" : "money"));
    case 0x6F:  // DATETIMN
      return byteLength(TypeNamed(r.U8() == 4 ? "smalldatetime" : "datetime"));
    case 0x6A:    // DECIMALN
    case 0x6C: {  // NUMERICN
      r.U8();
      const int precision = r.U8(), scale = r.U8();
      // Tested with TypeOf first, since TypeNamed below would dereference an empty result.
      if (!TypeOf("decimal", precision, scale)) return why = "a bad precision or scale", false;
      return byteLength(TypeNamed("decimal", precision, scale));
    }
    case 0x28:  // DATEN
      return byteLength(TypeNamed("date"));
    case 0x29:    // TIMEN
    case 0x2A: {  // DATETIME2N
      const int scale = r.U8();
      // Scale 7 is the 100 ns tick itself, the finest unit the values are kept in.
      if (scale > 7) return why = "a time scale above 7", false;
      return byteLength(TypeNamed(type == 0x29 ? "time" : "datetime2", scale));
    }
    case 0xA7:    // BIGVARCHAR
    case 0xAF:    // BIGCHAR
    case 0xE7:    // NVARCHAR
    case 0xEF: {  // NCHAR
      const bool unicode = type == 0xE7 || type == 0xEF;
      const std::uint16_t maxLength = r.U16();
      if (v.Collations()) r.Bytes(5);
      const bool plp = maxLength == 0xFFFF;
      // Unicode lengths arrive in bytes and are halved, so 100 means nvarchar(50). A declared
      // length of 0 is raised to 1 so that an empty string still gets a type.
      const int size = plp ? ColumnInfo::kMax : std::max(unicode ? maxLength / 2 : maxLength, 1);
      const char* name = type == 0xA7   ? "varchar"
                         : type == 0xAF ? "char"
                         : type == 0xE7 ? "nvarchar"
                                        : "nchar";
      const std::optional<ColumnInfo> t = TypeOf(name, size);
      if (!t || (plp && (type == 0xAF || type == 0xEF)))
        return why = "a character type of a bad length", false;
      p.type = *t;
      std::string bytes;
      if (plp) {
        // Of the total just the NULL mark is used; the chunks decide how much is read, so a total
        // that is unknown or differs does no harm to the parse.
        const std::uint64_t total = r.U64();
        if (total == ~std::uint64_t{0}) return true;  // PLP_NULL
        for (std::uint32_t chunk = r.U32(); chunk != 0 && r.ok(); chunk = r.U32()) {
          const std::vector<std::uint8_t> part = r.Bytes(chunk);
          bytes.append(part.begin(), part.end());
        }
      } else {
        const std::uint16_t length = r.U16();
        // 0xFFFF is NULL, while 0 goes on and gives an empty string.
        if (length == 0xFFFF) return true;  // NULL
        const std::vector<std::uint8_t> part = r.Bytes(length);
        bytes.assign(part.begin(), part.end());
      }
      p.value = Value::Text(characters(bytes, unicode));
      return r.ok() || (why = "a value past the end", false);
    }
    case 0x23:    // TEXT
    case 0x63: {  // NTEXT
      // The declared maximum is skipped. Unlike the rows WriteRow sends, a parameter has no text
      // pointer or timestamp: the 4-byte length comes straight after the type.
      r.U32();
      if (v.Collations()) r.Bytes(5);
      p.type = TypeNamed(type == 0x23 ? "text" : "ntext");
      const std::uint32_t length = r.U32();
      if (length == 0xFFFFFFFF) return true;
      const std::vector<std::uint8_t> part = r.Bytes(length);
      p.value = Value::Text(characters(std::string(part.begin(), part.end()), type == 0x63));
      return r.ok() || (why = "a value past the end", false);
    }
    // Known but unsupported types are named in the reason. Their bytes need not be skipped, as the
    // caller gives up the whole request.
    case 0xA5:
    case 0xAD:
    case 0x22:
    case 0x25:
    case 0x2D:
      return why = "binary parameters (varbinary, binary, image)", false;
    case 0x24:
      return why = "uniqueidentifier parameters", false;
    case 0x2B:
      return why = "datetimeoffset parameters", false;
    default: {
      static const char* hex = "0123456789ABCDEF";
      // The two halves of the byte index the digits: 0xF1 gives 'F' and then '1'.
      why = std::string("parameters of TDS type 0x") + hex[type >> 4] + hex[type & 15];
      return false;
    }
  }
}

}  // namespace

std::optional<RpcRequest> ReadRpcRequest(const std::vector<std::uint8_t>& in, std::size_t at,
                                         TdsVersion v, std::string& why) {
  Reader r(in, at);
  RpcRequest call;
  // 0xFFFF cannot be a name's length here; it says that a ProcID follows in place of the name.
  const std::uint16_t nameLength = r.U16();
  if (nameLength == 0xFFFF) {
    call.procId = r.U16();
    call.procedure = WellKnownProcedure(call.procId);
    if (call.procedure.empty()) {
      why = "an RPC of the unknown ProcID " + std::to_string(call.procId);
      return std::nullopt;
    }
  } else {
    call.procedure = r.Ucs2(nameLength);
  }
  r.U16();  // OptionFlags: recompile, no metadata; they change nothing here
  while (r.ok() && !r.AtEnd()) {
    // Looks at the byte without consuming it, as it is normally the count of the next parameter's
    // name. AtEnd in the loop's condition keeps the index in range.
    const std::uint8_t next = in[r.at()];
    if (next == 0xFE || next == (v.Tds72() ? 0xFF : 0x80)) {
      why = "several RPC calls in one request";
      return std::nullopt;
    }
    Parameter p;
    p.name = r.BVarchar();
    const std::uint8_t status = r.U8();
    p.output = (status & 0x01) != 0;
    // Refused before ReadTyped, so a parameter left to its default never passes as an ordinary
    // value.
    if (status & 0x02) {
      why = "a parameter sent as its default (fDefaultValue)";
      return std::nullopt;
    }
    if (!ReadTyped(r, v, p, why)) return std::nullopt;
    call.parameters.push_back(std::move(p));
  }
  // Catches a short read anywhere above, the name included: an `at` past the end gives an empty
  // name, skips the loop and ends here.
  if (!r.ok()) {
    why = "an RPC request that ends in the middle of a parameter";
    return std::nullopt;
  }
  return call;
}

}  // namespace dravolin::testing::tds
