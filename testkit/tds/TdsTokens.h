#pragma once
// The TDS encoding the scripted endpoint speaks (MS-TDS 2.2): the protocol's integers written
// and read, the tokens of a reply, a result's columns and rows as each TDS version carries
// them (2.2.5.4, 2.2.7.4, 2.2.7.20), and an RPC request with its typed parameters (2.2.6.6).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tds/TdsValues.h"

namespace dravolin::testing::tds {

// The TDS version a LOGIN7 names, and what the endpoint speaks for it.
class TdsVersion {
 public:
  TdsVersion() = default;
  explicit TdsVersion(std::uint32_t login7) : value_(login7) {}
  std::uint32_t value() const { return value_; }
  bool Collations() const { return Effective() >= 0x71000000; }  // 7.1: collations
  // 7.2: ALL_HEADERS, PLP (max) values, LONG line numbers, ULONGLONG row counts, transactions'
  // ENVCHANGE
  bool Tds72() const { return Effective() >= 0x72000000; }
  bool Dates() const { return Effective() >= 0x73000000; }  // 7.3: date, time, datetime2
  // The version LOGINACK answers with: 7.0 and 7.1 have values of their own (0x07000000,
  // 0x07010000); a later one is the highest this server speaks that the client named.
  std::uint32_t LoginAck() const;

 private:
  std::uint32_t Effective() const { return value_ == 0x08000000 ? 0x74000004 : value_; }
  std::uint32_t value_ = 0x74000004;
};

enum Token : std::uint8_t {
  kReturnStatus = 0x79,
  kColMetadata = 0x81,
  kErrorToken = 0xAA,
  kInfoToken = 0xAB,
  kLoginAck = 0xAD,
  kRow = 0xD1,
  kEnvChange = 0xE3,
  kDone = 0xFD,
  kDoneProc = 0xFE,
  kDoneInProc = 0xFF,
};

enum DoneStatus : std::uint16_t {
  kDoneFinal = 0x0000,
  kDoneMore = 0x0001,
  kDoneError = 0x0002,
  kDoneCount = 0x0010,
  kDoneAttention = 0x0020,
  kDoneServerError = 0x0100,  // an error severe enough to discard the results (it ends the session)
};

// ENVCHANGE types (2.2.7.9).
enum EnvChangeType : std::uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvCharset = 3,  // TDS 7.0
  kEnvPacketSize = 4,
  kEnvUnicodeLocale = 5,
  kEnvUnicodeComparison = 6,
  kEnvCollation = 7,
  kEnvBeginTransaction = 8,
  kEnvCommitTransaction = 9,
  kEnvRollbackTransaction = 10,
};

class Writer {
 public:
  void U8(std::uint8_t v) { b_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U32BigEndian(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) U8(static_cast<std::uint8_t>(v >> shift));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  void Ucs2(std::u16string_view s) {
    for (char16_t c : s) U16(c);
  }
  void BVarchar(std::string_view utf8);   // a count of UTF-16 units in one byte, then the units
  void UsVarchar(std::string_view utf8);  // the same with a USHORT count
  void Bytes(const std::vector<std::uint8_t>& b) { b_.insert(b_.end(), b.begin(), b.end()); }
  // A token whose USHORT length follows its type: the body is written by `body`.
  template <class F>
  void LengthToken(std::uint8_t type, F body) {
    U8(type);
    const std::size_t at = b_.size();
    U16(0);
    body(*this);
    const std::size_t length = b_.size() - at - 2;
    b_[at] = static_cast<std::uint8_t>(length);
    b_[at + 1] = static_cast<std::uint8_t>(length >> 8);
  }
  std::vector<std::uint8_t>& bytes() { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  std::vector<std::uint8_t> b_;
};

// Reads a message's bytes in the protocol's order; a read past the end gives zeros and makes
// the reader not ok().
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& b, std::size_t at = 0) : b_(b), at_(at) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ >= b_.size(); }
  std::size_t at() const { return at_; }
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::vector<std::uint8_t> Bytes(std::size_t n);
  std::string Ucs2(std::size_t units);  // UTF-16 units, as UTF-8
  std::string BVarchar();
  std::string UsVarchar();

 private:
  bool Has(std::size_t n);
  const std::vector<std::uint8_t>& b_;
  std::size_t at_;
  bool ok_ = true;
};

std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at);
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at);

// UTF-8 in the collation's code page (Windows-1252); what it cannot hold becomes '?'. And back.
std::string CodePageOf(std::string_view utf8);
std::string Utf8OfCodePage(std::string_view bytes);

// The collation of every character value: Latin1_General_CI_AS.
const std::vector<std::uint8_t>& Collation();

// DONE, DONEPROC or DONEINPROC.
void WriteDone(Writer& w, TdsVersion v, std::uint16_t status, std::uint64_t rows = 0,
               Token token = kDone);
// ERROR or INFO.
void WriteMessage(Writer& w, TdsVersion v, Token token, const ServerError& e,
                  std::string_view server, std::uint32_t line);
void WriteEnvChange(Writer& w, std::uint8_t type, std::string_view now, std::string_view before);
// A transaction's ENVCHANGE: its descriptor, 0 for none (an empty value).
void WriteTransactionChange(Writer& w, std::uint8_t type, std::uint64_t now, std::uint64_t before);
void WriteReturnStatus(Writer& w, std::int32_t status);

// The type a column goes to a client of that version as: varchar(max) and nvarchar(max) as
// text and ntext before 7.2, date, time and datetime2 as nvarchar text before 7.3 (the form a
// server gives down-level clients).
ColumnInfo OnTheWire(const ColumnInfo& column, TdsVersion v);
// COLMETADATA and ROW for those columns.
void WriteColumns(Writer& w, TdsVersion v, const std::vector<ColumnInfo>& columns);
void WriteRow(Writer& w, TdsVersion v, const std::vector<ColumnInfo>& columns,
              const std::vector<Value>& row);

// An RPC request's one call: a procedure by name, or by its well-known ProcID.
struct RpcRequest {
  std::string procedure;  // the name, or the well-known name of the ProcID
  std::uint16_t procId = 0;
  std::vector<Parameter> parameters;
};

// The call of an RPC request whose ALL_HEADERS end at `at`. Nothing, with `why`, when it is
// not one the endpoint reads (a batch of calls, a type it does not keep, bytes past the end).
std::optional<RpcRequest> ReadRpcRequest(const std::vector<std::uint8_t>& in, std::size_t at,
                                         TdsVersion v, std::string& why);

}  // namespace dravolin::testing::tds
