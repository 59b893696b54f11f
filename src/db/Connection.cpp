#include "db/Connection.h"

#include "common/Wipe.h"
#include "db/Odbc.h"
#include "db/OdbcTarget.h"

namespace dravolin::db {

using odbc::Check;
using odbc::Handle;

Connection::Connection() = default;

Connection::~Connection() {
  Close();
  WipeDescription();
}

void Connection::WipeDescription() noexcept {
  WipeAndClear(description_);
  target_.reset();  // wipes the ODBC string
}

void Connection::SetConnectionString(std::vector<std::byte> description) {
  WipeDescription();
  description_ = std::move(description);
}

const OdbcTarget& Connection::Target() {
  if (!target_) {
    if (!env_) {
      env_ = std::make_unique<Handle>(SQL_HANDLE_ENV, SQLHANDLE{});
      Check(SQLSetEnvAttr(env_->get(), SQL_ATTR_ODBC_VERSION,
                          reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
            *env_, "ODBC 3 não disponível");
    }
    target_ = std::make_unique<OdbcTarget>(
        TranslateDataLink(description_, odbc::InstalledDrivers(*env_)));
  }
  return *target_;
}

bool Connection::Connected() const noexcept {
  return dbc_ != nullptr;
}

void Connection::Open() {
  if (Connected()) return;
  const OdbcTarget& target = Target();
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
  Check(odbc::DriverConnect(*dbc, target.connectionString), *dbc,
        "Não foi possível ligar à base de dados");
  Check(SQLSetConnectAttr(dbc->get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0),
        *dbc, "modo de confirmação automática não aceite");
  dbc_ = std::move(dbc);
}

void Connection::Close() noexcept {
  if (!dbc_) return;
  SQLDisconnect(dbc_->get());
  dbc_.reset();
  users_ = 0;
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
  if (--cn_.users_ <= 0) cn_.Close();
}

}  // namespace dravolin::db
