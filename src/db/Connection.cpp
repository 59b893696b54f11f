#include "db/Connection.h"

#include "common/Wipe.h"
#include "db/ConnectionReuse.h"
#include "db/DataLinkTranslation.h"
#include "db/Odbc.h"

namespace dravolin::db {

using odbc::Check;
using odbc::Handle;

Connection::Connection() = default;

Connection::~Connection() {
  users_ = 0;  // nothing may use the connection beyond its life
  Close();
  WipeDescription();
}

void Connection::WipeDescription() noexcept {
  if (reuse_) reuse_->Drop();  // made from the old description
  description_ = SecretBytes();
  target_.reset();  // wipes the ODBC string
}

void Connection::SetConnectionString(SecretBytes description) {
  WipeDescription();
  description_ = std::move(description);
}

std::vector<OdbcConnectSettings>& Connection::Targets() {
  if (!target_) {
    if (!env_) {
      env_ = std::make_unique<Handle>(SQL_HANDLE_ENV, SQLHANDLE{});
      Check(SQLSetEnvAttr(env_->get(), SQL_ATTR_ODBC_VERSION,
                          reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
            *env_, "ODBC 3 não disponível");
    }
    target_ = std::make_unique<std::vector<OdbcConnectSettings>>(
        TranslateDataLink(description_, odbc::InstalledDrivers(*env_)));
  }
  return *target_;
}

bool Connection::Connected() const noexcept {
  return dbc_ != nullptr;
}

void Connection::Open() {
  if (Connected()) return;
  if (reuse_ && (dbc_ = reuse_->TakeBack())) return;
  try {
    Connect();
  } catch (const DatabaseError& e) {
    // Whatever the driver calls it, a connection that cannot be made is a connection failure.
    if (e.sqlState().rfind("08", 0) == 0) throw;
    throw DatabaseError(e.what(), "08001", e.nativeCode());
  }
}

void Connection::Connect() {
  std::vector<OdbcConnectSettings>& targets = Targets();
  // The drivers in their order; the next one only after a failure that it may overcome. Once
  // one has connected, later connections start with it.
  for (std::size_t i = 0;; ++i) {
    try {
      ConnectWith(targets[i]);
      targets.erase(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    } catch (const DatabaseError& e) {
      if (i + 1 == targets.size() || !AnotherDriverMayConnect(e)) throw;
    }
  }
}

void Connection::ConnectWith(const OdbcConnectSettings& target) {
  auto dbc = std::make_unique<Handle>(SQL_HANDLE_DBC, env_->get());
  Check(SQLSetConnectAttr(
            dbc->get(), SQL_ATTR_LOGIN_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(target.loginTimeoutSeconds)), 0),
        *dbc, "tempo de ligação não aceite");
  if (target.packetSize)
    Check(SQLSetConnectAttr(dbc->get(), SQL_ATTR_PACKET_SIZE,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(*target.packetSize)),
                            0),
          *dbc, "tamanho de pacote não aceite");
  // The driver may keep a copy of the string it was given, but we never ask it for the
  // completed string: some drivers put the password in it.
  Check(odbc::DriverConnect(*dbc, target.connectionString, target.wideConnect), *dbc,
        "Não foi possível ligar à base de dados");
  // Connected: from here on, no path may free the handle without disconnecting first (the
  // driver manager refuses to free a connected handle, and the connection would leak).
  try {
    Check(
        SQLSetConnectAttr(dbc->get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0),
        *dbc, "modo de confirmação automática não aceite");
    if (reuse_) reuse_->Made(*dbc);
  } catch (...) {
    SQLDisconnect(dbc->get());
    throw;
  }
  dbc_ = std::move(dbc);
}

void Connection::Close() noexcept {
  if (!dbc_ || users_ > 0) return;
  if (reuse_) {
    reuse_->Keep(std::move(dbc_));
    return;
  }
  SQLDisconnect(dbc_->get());
  dbc_.reset();
}

const Handle& Connection::dbc() const {
  if (!dbc_) throw DatabaseError("A ligação à base de dados está fechada", "08003");
  return *dbc_;
}

Connection::Use::Use(Connection& cn) : cn_(cn) {
  cn_.Open();
  ++cn_.users_;
}

Connection::Use::~Use() {
  --cn_.users_;
  cn_.Close();  // when this was the last user
}

}  // namespace dravolin::db
