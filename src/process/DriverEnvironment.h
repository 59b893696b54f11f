#pragma once
// Nothing but the data link decides where a login goes and how it is protected. Some drivers
// read variables of the process's environment that win over the connection string the program
// builds from the data link; those are taken away before any driver loads. What else a driver
// reads from the machine cannot change the server, the port, the instance, the protocol version
// or the encryption of a connection the program makes:
//  - FreeTDS's TDSDUMP and TDSDUMPCONFIG name trace files (the login packet and the password
//    are left out of them); its configuration files (freetds.conf, ~/.freetds.conf, the
//    interfaces files, locales.conf) lose to the connection string, which names the server, the
//    port or instance, TDS_Version, Encryption and ClientCharset every time.
//  - unixODBC's ODBCSYSINI, ODBCINSTINI, ODBCINI, ODBCSEARCH, ODBCINSTUI and HOME say where its
//    driver list and data sources are: the program names the driver, never a data source of its
//    own, and checks after connecting that the driver reached a server of the kind the data link
//    names (Connection).
//  - Microsoft's ODBC drivers and the SQLite3 driver read no variable that names a server or
//    an encryption.

namespace dravolin {

struct DriverVariable {
  const char* name;
  const char* readBy;  // which driver reads it and what it changes, after its documentation
};

// FreeTDS's user guide ("Environment variables") and its config.c: the variables are applied
// over the connection string's values (odbc.c calls tds_fix_login after reading the string).
inline constexpr DriverVariable kDriverVariables[] = {
    {"TDSVER",
     "FreeTDS: the TDS protocol version, over TDS_Version (7.0 sends the login in clear)"},
    {"TDSPORT", "FreeTDS: the server's port, over Port"},
    {"TDSHOST", "FreeTDS: the server's address, over Server"},
    {"TDSQUERY", "FreeTDS: the server to reach when the connection names none"},
    {"DSQUERY", "FreeTDS before 0.64 and Sybase's own clients: the same as TDSQUERY"},
    {"FREETDSCONF", "FreeTDS: a freetds.conf read before the user's and the system's"},
    {"FREETDS", "FreeTDS: a folder whose etc/freetds.conf (freetds.conf on Windows) is read"},
    {"SYBASE", "FreeTDS: the folder of the interfaces file, a server's address and port"},
};

// Takes every variable of kDriverVariables out of the process's environment (on Windows also
// out of the tables of the C run-times loaded, which a driver's getenv reads). Call it first
// thing in main, before any other thread starts and before any driver is loaded.
void RemoveDriverVariables() noexcept;

}  // namespace dravolin
