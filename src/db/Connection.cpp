#include "db/Connection.h"

#include <stdexcept>

#include "common/AsciiCase.h"
#include "common/Wipe.h"
#include "db/FileIdentity.h"
#include "db/Odbc.h"
#include "linkdocument/DataLinkTranslation.h"

namespace dravolin::db {

using odbc::Check;
using odbc::Handle;

Connection::Connection() : commandTimeoutSeconds_(kDefaultCommandTimeoutSeconds) {}

Connection::~Connection() {
  users_ = 0;  // nothing may use the connection beyond its life
  Forget();
}

void Connection::WipeDescription() noexcept {
  description_ = SecretBytes();
  target_.reset();  // wipes the ODBC string
}

void Connection::SetConnectionString(SecretBytes description) {
  Forget();
  description_ = std::move(description);
}

std::vector<OdbcConnectSettings>& Connection::Targets() {
  if (!target_) {
    if (!env_) {
      env_ = std::make_unique<Handle>(SQL_HANDLE_ENV, SQLHANDLE{});
      if (!odbc::SetAttribute(*env_, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3))
        throw odbc::Diagnose(*env_, "ODBC 3 não disponível");
    }
    try {
      target_ = std::make_unique<std::vector<OdbcConnectSettings>>(
          TranslateDataLink(description_, odbc::InstalledDrivers(*env_), commandTimeoutSeconds_));
    } catch (const UnusableDataLink& e) {
      throw DatabaseError(e.what());  // ours, before any driver: no SQLSTATE
    }
  }
  return *target_;
}

bool Connection::Connected() const noexcept {
  return dbc_ != nullptr && !idle_;
}

void Connection::Open() {
  if (dbc_) {
    if (idle_) TakeBackKept();
    if (dbc_) return;
  }
  try {
    Connect();
  } catch (const DatabaseError& e) {
    // Whatever the driver calls it, a connection that cannot be made is a connection failure.
    if (e.IsConnectionFailure()) throw;
    throw DatabaseError(e.what(), "08001", e.nativeCode());
  }
}

void Connection::TakeBackKept() {
  if (identity_ && !identity_->file.empty() && FileIdentity(identity_->file) != identity_->fileId)
    DatabaseChanged();
  CheckFileState();
  if (odbc::KnownDead(*dbc_)) {
    Disconnect();
    return;
  }
  CheckDataVersion();
  idle_ = false;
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
  if (!odbc::SetAttribute(*dbc, SQL_ATTR_LOGIN_TIMEOUT, target.loginTimeoutSeconds))
    throw odbc::Diagnose(*dbc, "tempo de ligação não aceite");
  if (target.packetSize && !odbc::SetAttribute(*dbc, SQL_ATTR_PACKET_SIZE, *target.packetSize))
    throw odbc::Diagnose(*dbc, "tamanho de pacote não aceite");
  // The driver may keep a copy of the string it was given, but we never ask it for the
  // completed string: some drivers put the password in it.
  Check(odbc::DriverConnect(*dbc, target.connectionString, target.wideConnect), *dbc,
        "Não foi possível ligar à base de dados");
  // Connected: from here on, no path may free the handle without disconnecting first (the
  // driver manager refuses to free a connected handle, and the connection would leak).
  dbc_ = std::move(dbc);
  idle_ = served_ = false;
  cancelWaitsAsLong_ = odbc::IsFreeTdsDriver(*dbc_);
  sqlite_ = odbc::IsSqliteDriver(*dbc_);
  try {
    // A driver list can give one driver's name to another (ODBCSYSINI, odbcinst.ini): the
    // database system reached must be the one the link names, or nothing is sent on it.
    if (!target.dbms.empty()) {
      const std::string reached = odbc::InfoText(*dbc_, SQL_DBMS_NAME, "");
      if (!EqualsNoCase(reached, target.dbms))
        throw DatabaseError("O controlador \"" + target.driver + "\" ligou a \"" + reached +
                                "\", e não a \"" + target.dbms +
                                "\" como a ligação de dados indica",
                            "08001");
    }
    if (!odbc::SetAttribute(*dbc_, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON))
      throw odbc::Diagnose(*dbc_, "modo de confirmação automática não aceite");
    if (keeping_) {
      Identity identity = IdentityOf(*dbc_);
      if (!identity_) {
        identity_ = std::move(identity);
        HoldDatabaseFile();
        NoteFileState();
      } else if (!identity.SameDatabase(*identity_, target.failoverPartner)) {
        DatabaseChanged();
      } else {
        HoldDatabaseFile();
        CheckFileState();
      }
      NoteDataVersion();
    }
  } catch (...) {
    Disconnect();
    throw;
  }
}

Connection::Identity Connection::IdentityOf(const Handle& dbc) const {
  Identity identity;
  // What the server says of itself at login (its product and version) and the database the
  // login put the connection in; asking costs no exchange with the server.
  identity.server =
      odbc::InfoText(dbc, SQL_DBMS_NAME, "") + ' ' + odbc::InfoText(dbc, SQL_DBMS_VER, "");
  identity.database = odbc::InfoText(dbc, SQL_DATABASE_NAME, "");
  // The SQLite3 driver names the database as the data link did (a path, relative or not, or a
  // "file:" URI); SQLite itself says which file it opened, without any exchange with a server.
  std::string file = identity.database;
  if (odbc::IsSqliteDriver(dbc)) {
    const std::vector<std::string> main =
        odbc::FirstRow(dbc, "PRAGMA database_list", DriverQueryTimeoutSeconds());
    file = main.size() >= 3 ? main[2] : std::string();
  } else {
    // A server also says which one it is, and when the database was created: a server restarted
    // on the same address with a catalogue of the same name is not taken for the same one. One
    // batch, one round trip more a login.
    const std::vector<std::string> own =
        odbc::FirstRow(dbc, kServerIdentityQuery, DriverQueryTimeoutSeconds());
    if (own.size() == 2) identity.serverName = own[0], identity.created = own[1];
  }
  if (const std::optional<FileId> id = FileIdentity(file)) {
    identity.file = file;
    identity.fileId = *id;
  }
  return identity;
}

void Connection::HoldDatabaseFile() noexcept {
  if (!dbc_ || !identity_ || identity_->file.empty()) return;
  HeldFile file(identity_->file);
  // Only the file the database was found in; another one now at its path is not held.
  if (file.Identity() == identity_->fileId) database_ = std::move(file);
}

FileStart Connection::DatabaseFileStart() const noexcept {
  return database_.held() ? database_.ReadStart() : ReadFileStart(identity_->file);
}

void Connection::NoteFileState() noexcept {
  if (identity_ && !identity_->file.empty()) fileState_ = DatabaseFileStart();
}

void Connection::CheckFileState() {
  if (identity_ && !identity_->file.empty() && fileState_ && DatabaseFileStart() != *fileState_)
    DatabaseChanged();
}

std::optional<long long> Connection::ReadDataVersion(DatabaseError* failure) {
  if (!dataVersionQuery_) {
    try {
      dataVersionQuery_ = std::make_unique<odbc::IntegerQuery>(*dbc_, "PRAGMA data_version",
                                                               DriverQueryTimeoutSeconds());
    } catch (const DatabaseError& e) {
      if (failure) *failure = e;
      return std::nullopt;
    }
  }
  return dataVersionQuery_->Read(failure);
}

void Connection::NoteDataVersion() {
  dataVersion_.reset();
  if (sqlite_ && identity_ && !identity_->file.empty()) dataVersion_ = ReadDataVersion();
}

void Connection::CheckDataVersion() {
  if (!dataVersion_) return;
  DatabaseError failure("Não foi possível saber se outro programa escreveu na base de dados");
  const std::optional<long long> now = ReadDataVersion(&failure);
  // Another program holding the file locked past the wait: what it does to the database cannot
  // be known, and the use goes no further, as a statement waiting for that lock would not.
  if (!now) throw DatabaseError(failure.what(), "HYT00", failure.nativeCode());
  if (*now != *dataVersion_) DatabaseChanged();
}

void Connection::DatabaseChanged() {
  Disconnect();
  throw DatabaseError(
      "A base de dados mudou durante a limpeza: já não é aquela em que a limpeza começou. "
      "A limpeza foi interrompida.",
      "08004");
}

void Connection::Disconnect() noexcept {
  if (!dbc_) return;
  dataVersionQuery_.reset();  // a statement's handle goes before its connection
  odbc::Disconnect(*dbc_);
  dbc_.reset();
  // Only now, with the driver's own connection to the file closed (on POSIX, closing any
  // descriptor of a file ends the process's locks on it).
  database_ = HeldFile();
  idle_ = served_ = sqlite_ = false;
  dataVersion_.reset();
}

void Connection::Close() noexcept {
  if (!dbc_ || users_ > 0) return;
  if (keeping_) {
    idle_ = true;
    NoteFileState();
  } else {
    Disconnect();
  }
}

void Connection::Keep() {
  keeping_ = true;
  if (dbc_ && !identity_) {
    identity_ = IdentityOf(*dbc_);
    HoldDatabaseFile();
    NoteFileState();
    NoteDataVersion();
  }
}

void Connection::Release() noexcept {
  if (users_ > 0) return;
  if (dataVersion_) {
    // It holds no lock and waits on no server, and only it can tell whether another program
    // commits in the meantime: kept, not given up.
    if (!idle_) {
      idle_ = served_ = true;
      NoteFileState();
    }
    return;
  }
  const bool connected = dbc_ != nullptr;
  Disconnect();
  if (connected) NoteFileState();  // a driver may write the file as it lets it go
}

void Connection::Forget() noexcept {
  keeping_ = false;
  identity_.reset();
  fileState_.reset();
  if (users_ == 0) Disconnect();
  WipeDescription();
}

void Connection::Run(bool repeatable, const std::function<void()>& work) {
  for (bool again = false;; again = true) {
    {
      const Use use(*this);
      try {
        work();
        return;
      } catch (const DatabaseError& e) {
        if (again || !repeatable || !use.OnKeptConnection() || users_ > 1 ||
            !e.IsConnectionFailure())
          throw;
      }
    }
    Disconnect();  // lost: the next round connects anew
  }
}

unsigned Connection::DriverQueryTimeoutSeconds() const noexcept {
  if (!cancelWaitsAsLong_ || commandTimeoutSeconds_ == 0) return commandTimeoutSeconds_;
  return commandTimeoutSeconds_ < 2 ? 1 : commandTimeoutSeconds_ / 2;
}

const Handle& Connection::dbc() const {
  if (!dbc_ || idle_) throw std::logic_error("A ligação à base de dados está fechada");
  return *dbc_;
}

Connection::Use::Use(Connection& cn) : cn_(cn) {
  cn_.Open();
  kept_ = cn_.served_;
  ++cn_.users_;
}

Connection::Use::~Use() {
  --cn_.users_;
  cn_.served_ = cn_.dbc_ != nullptr;
  cn_.Close();  // when this was the last user
}

}  // namespace dravolin::db
