#include <gtest/gtest.h>

#include <array>

#include "TestFolder.h"
#include "linkdocument/DataLinkDocument.h"
#include "linkdocument/DataLinkTranslation.h"

namespace dravolin {
namespace {

using testing::ToBytes;
using testing::WindowsDataLink;

const std::vector<std::string> kMicrosoftDrivers = {"SQLite3", "ODBC Driver 17 for SQL Server",
                                                    "ODBC Driver 18 for SQL Server", "FreeTDS"};
const std::vector<std::string> kFreeTdsDrivers = {"FreeTDS", "SQLite3"};

SecretBytes Utf8(std::string_view document) {
  return ToBytes(document);
}

constexpr const char* kFails = nullptr;

struct TranslationCase {
  const char* name;
  SecretBytes document;
  const char* microsoft;  // expected with Microsoft's driver 18, or kFails
  const char* freetds;    // expected with FreeTDS, or kFails
  unsigned loginTimeout = kDefaultLoginTimeoutSeconds;
  std::optional<unsigned> packetSize = std::nullopt;  // Microsoft only
};

void ExpectTranslation(const TranslationCase& c, const std::vector<std::string>& drivers,
                       const char* expected) {
  if (expected == kFails) {
    try {
      TranslateDataLink(c.document, drivers);
      ADD_FAILURE() << "expected the data link to be refused";
    } catch (const UnusableDataLink& e) {
      for (const char* secret : {"segredo", "Evil", "Jet"})
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
    return;
  }
  const std::vector<OdbcConnectSettings> targets = TranslateDataLink(c.document, drivers);
  ASSERT_FALSE(targets.empty());
  const OdbcConnectSettings& target = targets[0];
  EXPECT_EQ(std::string(target.connectionString.c_str()), expected);
  EXPECT_EQ(target.loginTimeoutSeconds, c.loginTimeout);
  if (drivers == kMicrosoftDrivers) {
    EXPECT_EQ(target.packetSize, c.packetSize);
  }
}

class Translation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(Translation, ForMicrosoftsDriver) {
  ExpectTranslation(GetParam(), kMicrosoftDrivers, GetParam().microsoft);
}
TEST_P(Translation, ForFreeTds) {
  ExpectTranslation(GetParam(), kFreeTdsDrivers, GetParam().freetds);
}

#define MS18 "DRIVER=ODBC Driver 18 for SQL Server;"
#define TDS "DRIVER=FreeTDS;"
#define TDS_TAIL "TDS_Version=7.4;ClientCharset=UTF-8;"
#define TDS_END "Encryption=request;" TDS_TAIL

INSTANTIATE_TEST_SUITE_P(
    Documents, Translation,
    ::testing::Values(
        TranslationCase{"windows_utf16_form",
                        WindowsDataLink(u"Provider=SQLOLEDB.1;Password=segredo;Persist Security "
                                        u"Info=True;User ID=sa;Initial Catalog=Loja;Data "
                                        u"Source=SRV\\SQLEXPRESS"),
                        MS18 "Server=SRV\\SQLEXPRESS;Database=Loja;UID=sa;PWD=segredo;Encrypt=no;"
                             "TrustServerCertificate=yes;",
                        TDS "Server=SRV\\SQLEXPRESS;Database=Loja;UID=sa;PWD=segredo;" TDS_END},
        // Saved by an editor in UTF-16 without the mark: its NUL bytes tell it from 8-bit text.
        TranslationCase{"utf16le_without_byte_order_mark",
                        testing::Utf16DataLinkWithoutMark(
                            u"Provider=SQLOLEDB.1;Password=segredo;User ID=sa;Data Source=SRV"),
                        MS18 "Server=SRV;UID=sa;PWD=segredo;Encrypt=no;TrustServerCertificate=yes;",
                        TDS "Server=SRV;Port=1433;UID=sa;PWD=segredo;" TDS_END},
        TranslationCase{"utf16be_without_byte_order_mark",
                        testing::Utf16DataLinkWithoutMark(
                            u"Provider=SQLOLEDB.1;Password=p\u00e3o;Data Source=SRV", true),
                        MS18 "Server=SRV;PWD=p\xC3\xA3o;Encrypt=no;TrustServerCertificate=yes;",
                        TDS "Server=SRV;Port=1433;PWD=p\xC3\xA3o;" TDS_END},
        TranslationCase{"utf8_bom_tcp_port_integrated_security",
                        Utf8("\xEF\xBB\xBF[oledb]\n; comment\n\n  Provider=SQLNCLI11;Data "
                             "Source=tcp:db.local,1444;Initial Catalog=Caixa;Integrated "
                             "Security=SSPI;User ID=ignored  \n"),
                        MS18 "Server=tcp:db.local,1444;Database=Caixa;Trusted_Connection=yes;"
                             "Encrypt=no;TrustServerCertificate=yes;",
                        TDS
                        "Server=db.local;Port=1444;Database=Caixa;Trusted_Connection=yes;" TDS_END},
        TranslationCase{"ansi_accented_password_and_local_server",
                        Utf8("[oledb]\r\nProvider=SQLOLEDB;Data Source=(local);User ID=caixa;"
                             "Password=p\xE3o\xE7\r\n"),
                        MS18 "Server=(local);UID=caixa;PWD=p\xC3\xA3o\xC3\xA7;Encrypt=no;"
                             "TrustServerCertificate=yes;",
                        TDS "Server=localhost;Port=1433;UID=caixa;PWD=p\xC3\xA3o\xC3\xA7;" TDS_END},
        TranslationCase{
            "quoted_values_keep_semicolons_quotes_and_spaces",
            WindowsDataLink(u"Provider=SQLOLEDB.1;Password=\"a;b\"\"c\";User "
                            u"ID='o''neil';Data Source=.;Application Name=\"  Caixa 1 \""),
            MS18 "Server=.;UID=o'neil;PWD={a;b\"c};APP={  Caixa 1 "
                 "};Encrypt=no;TrustServerCertificate=yes;",
            TDS "Server=localhost;Port=1433;UID=o'neil;PWD={a;b\"c};APP={  Caixa 1 };" TDS_END},
        TranslationCase{
            "value_cannot_add_a_keyword",
            Utf8("Data Source=srv;Password=\"x;DRIVER=Evil\";User ID=u"),
            MS18 "Server=srv;UID=u;PWD={x;DRIVER=Evil};Encrypt=no;TrustServerCertificate=yes;",
            TDS "Server=srv;Port=1433;UID=u;PWD={x;DRIVER=Evil};" TDS_END},
        TranslationCase{"doubled_equals_in_keyword_and_closing_brace",
                        Utf8("Provider=SQLOLEDB.1;Data Source=srv;Pass==word=x;Password=y=z}"),
                        MS18 "Server=srv;PWD={y=z}}};Encrypt=no;TrustServerCertificate=yes;",
                        TDS "Server=srv;Port=1433;PWD=y=z};" TDS_END},
        TranslationCase{"braced_value_ending_in_a_brace", Utf8("Data Source=srv;Password=\"a;}\""),
                        MS18 "Server=srv;PWD={a;}}};Encrypt=no;TrustServerCertificate=yes;",
                        TDS "Server=srv;Port=1433;PWD={a;}};" TDS_END},
        TranslationCase{"duplicates_last_wins_but_first_provider",
                        Utf8("Provider=SQLOLEDB.1;provider=MSDASQL.1;DATA SOURCE=first;;Data "
                             "Source=second;user id=a;USER ID=b"),
                        MS18 "Server=second;UID=b;Encrypt=no;TrustServerCertificate=yes;",
                        TDS "Server=second;Port=1433;UID=b;" TDS_END},
        TranslationCase{"instance_with_port", Utf8("Data Source=SRV\\INST,1500"),
                        MS18 "Server=SRV\\INST,1500;Encrypt=no;TrustServerCertificate=yes;",
                        TDS "Server=SRV;Port=1500;" TDS_END},
        TranslationCase{"every_mapped_property",
                        Utf8("Provider=MSOLEDBSQL;Data Source=srv;Use Encryption for Data=True;"
                             "Trust Server Certificate=True;Current Language=Português;Packet "
                             "Size=8192;Connect Timeout=5;Workstation ID=POS1;Initial File "
                             "Name=C:\\x.mdf;Auto Translate=True;Network Library=dbmssocn"),
                        MS18 "Server=srv;Network=dbmssocn;WSID=POS1;Language=Português;"
                             "Encrypt=yes;TrustServerCertificate=yes;AttachDBFileName=C:\\x.mdf;",
                        TDS "Server=srv;Port=1433;WSID=POS1;Language=Português;PacketSize=8192;"
                            "AttachDbFilename=C:\\x.mdf;Encryption=require;" TDS_TAIL,
                        5, 8192},
        TranslationCase{
            "ole_db_over_odbc_quoted",
            WindowsDataLink(u"Provider=MSDASQL.1;Persist Security Info=False;Extended "
                            u"Properties=\"DRIVER=SQLite3;Database=/srv/loja.db;NoCreat=1;\""),
            "DRIVER=SQLite3;Database=/srv/loja.db;NoCreat=1;Timeout=15000;",
            "DRIVER=SQLite3;Database=/srv/loja.db;NoCreat=1;Timeout=15000;"},
        // The SQLite3 driver's busy time-out bounds a wait for a lock; a string with its own
        // keeps it.
        TranslationCase{
            "ole_db_over_odbc_sqlite_own_busy_timeout",
            Utf8("Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;Database=a.db;"
                 "timeout=50\""),
            "DRIVER=SQLite3;Database=a.db;timeout=50;", "DRIVER=SQLite3;Database=a.db;timeout=50;"},
        TranslationCase{"ole_db_over_odbc_dsn_and_credentials",
                        Utf8("Provider=MSDASQL.1;Data Source=LojaDSN;User ID=u;Password=p;"
                             "Extended Properties=Trusted=1"),
                        "DSN=LojaDSN;Trusted=1;UID=u;PWD=p;", "DSN=LojaDSN;Trusted=1;UID=u;PWD=p;"},
        TranslationCase{"ole_db_over_odbc_keeps_its_own_user",
                        Utf8("Provider=MSDASQL;User ID=u;Password=p;Extended "
                             "Properties='DSN=Loja;uid={o;ther}'"),
                        "DSN=Loja;uid={o;ther};PWD=p;", "DSN=Loja;uid={o;ther};PWD=p;"},
        // The provider asks for Initial Catalog after connecting: the string carries it, unless
        // the ODBC string names a database of its own.
        TranslationCase{
            "ole_db_over_odbc_catalogue",
            Utf8("Provider=MSDASQL.1;Initial Catalog=Loja;Extended "
                 "Properties=\"DRIVER=FreeTDS;Server=srv;\""),
            "DRIVER=FreeTDS;Server=srv;TDS_Version=7.4;Encryption=request;Database=Loja;",
            "DRIVER=FreeTDS;Server=srv;TDS_Version=7.4;Encryption=request;Database=Loja;"},
        TranslationCase{"ole_db_over_odbc_own_database",
                        Utf8("Provider=MSDASQL.1;Initial Catalog=Loja;Extended "
                             "Properties=\"DRIVER=SQLite3;database=/srv/a.db\""),
                        "DRIVER=SQLite3;database=/srv/a.db;Timeout=15000;",
                        "DRIVER=SQLite3;database=/srv/a.db;Timeout=15000;"},
        TranslationCase{
            "unknown_provider",
            Utf8("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\x.mdb;Password=segredo"), kFails,
            kFails},
        TranslationCase{"ole_db_over_odbc_without_target", Utf8("Provider=MSDASQL.1;User ID=u"),
                        kFails, kFails},
        // No Data Source: the providers connect to the local default instance.
        TranslationCase{"no_server", Utf8("Provider=SQLOLEDB.1;User ID=sa;Password=p"),
                        MS18 "Server=(local);UID=sa;PWD=p;Encrypt=no;TrustServerCertificate=yes;",
                        TDS "Server=localhost;Port=1433;UID=sa;PWD=p;" TDS_END},
        TranslationCase{"unclosed_quote", Utf8("Data Source=srv;Password=\"segredo"), kFails,
                        kFails},
        TranslationCase{"text_after_quote", Utf8("Data Source=srv;Password=\"segredo\"x"), kFails,
                        kFails},
        TranslationCase{"keyword_without_value", Utf8("Data Source=srv;segredo"), kFails, kFails},
        TranslationCase{"only_comments", Utf8("[oledb]\r\n; Everything after this line\r\n"),
                        kFails, kFails},
        TranslationCase{"empty", SecretBytes{}, kFails, kFails},
        TranslationCase{"odd_length_utf16",
                        SecretBytes{std::byte{0xFF}, std::byte{0xFE}, std::byte{0x41}}, kFails,
                        kFails},
        TranslationCase{
            "binary_junk",
            SecretBytes{std::byte{0x7F}, std::byte{0x00}, std::byte{0x9C}, std::byte{0x3D}}, kFails,
            kFails}),
    [](const auto& p) { return p.param.name; });

// The SQL Server drivers, named by the provider or in a pass-through, read the string as UTF-16
// through the wide call (FreeTDS would read a narrow one in Latin-1); other drivers get it narrow.
TEST(Translation, SqlServerDriversGetTheStringThroughTheWideCall) {
  const std::vector<std::string> drivers = {"FreeTDS", "SQLite3"};
  const auto wide = [&](const char* init) {
    return TranslateDataLink(Utf8(init), drivers)[0].wideConnect;
  };
  EXPECT_TRUE(wide("Provider=SQLOLEDB.1;Data Source=srv"));
  EXPECT_TRUE(wide("Provider=MSDASQL.1;Extended Properties=\"DRIVER=FreeTDS;Server=srv;\""));
  EXPECT_FALSE(wide("Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;Database=a.db;\""));
  EXPECT_FALSE(wide("Provider=MSDASQL.1;Data Source=Loja"));
}

// ---- Quoting: hostile values x drivers ----------------------------------------------------
// Each value from the data link's own properties reaches the driver as written, unbraced where
// the driver reads it so, braced where it must be; refused before any connection only where
// that driver cannot carry it. The rule each family follows:
//  - ODBC Driver 17 and 18 (Microsoft, "DSN and Connection String Keywords and Attributes";
//    ODBC SQLDriverConnect): a value holding ";", "{", "}" or "=", or edge spaces, goes in
//    braces with "}" doubled inside; anything can be carried.
//  - Native Client 11 ("Using Connection String Keywords with SQL Server Native Client") and
//    the "SQL Server" driver: the first "}" ends a braced value; unbraced, a value runs to the
//    next ";", so "x}y" and "a=b" go unbraced and a value needing braces cannot hold "}".
//  - FreeTDS 1.3.17 (measured through SQLDriverConnectW): a braced value ends only at "};" and
//    "}}" is not undone, so "}" is carried in or out of braces and only "};" cannot be.
//  - the SQLite3 driver and any driver not known to read braces, and anything behind a data
//    source name: no braces, a value ends at the first ";"; a value holding ";", "{" or "}"
//    cannot be carried (a braced PWD={x;Database=other.db} would open other.db).
constexpr std::string_view kHostileValues[] = {
    "x;Database=outra.db", "{x", "x}y", "x};y", "a=b", " a b ", "p\xC3\xA3o", "x{y"};

struct QuotingCase {
  const char* name;
  std::string initString;  // "@" is replaced by each hostile value in turn, quoted
  std::vector<std::string> drivers;
  std::string before, after;          // the string around "PWD=...;"
  std::vector<const char*> expected;  // per hostile value: PWD's value as sent, or kFails
};

class Quoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(Quoting, HostileValuesPerDriver) {
  const QuotingCase& c = GetParam();
  ASSERT_EQ(c.expected.size(), std::size(kHostileValues));
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    SCOPED_TRACE(std::string(kHostileValues[i]));
    std::string init = c.initString;
    init.replace(init.find('@'), 1, "\"" + std::string(kHostileValues[i]) + "\"");
    const std::string expected =
        c.expected[i] == kFails ? std::string() : c.before + "PWD=" + c.expected[i] + ";" + c.after;
    ExpectTranslation(TranslationCase{c.name, Utf8(init), nullptr, nullptr}, c.drivers,
                      c.expected[i] == kFails ? kFails : expected.c_str());
  }
}

#define MS_QUOTED                                                                           \
  {                                                                                         \
    "{x;Database=outra.db}", "{{x}", "{x}}y}", "{x}};y}", "{a=b}", "{ a b }", "p\xC3\xA3o", \
        "{x{y}"                                                                             \
  }
#define FIRST_BRACE_QUOTED \
  { "{x;Database=outra.db}", "{{x}", "x}y", kFails, "a=b", "{ a b }", "p\xC3\xA3o", "x{y" }
#define FREETDS_QUOTED \
  { "{x;Database=outra.db}", "{{x}", "x}y", kFails, "a=b", "{ a b }", "p\xC3\xA3o", "{x{y}" }
#define LITERAL_QUOTED \
  { kFails, kFails, kFails, kFails, "a=b", " a b ", "p\xC3\xA3o", kFails }

INSTANTIATE_TEST_SUITE_P(
    Drivers, Quoting,
    ::testing::Values(
        QuotingCase{"driver_18",
                    "Provider=SQLOLEDB.1;Data Source=srv;Password=@",
                    {"ODBC Driver 18 for SQL Server"},
                    MS18 "Server=srv;",
                    "Encrypt=no;TrustServerCertificate=yes;",
                    MS_QUOTED},
        QuotingCase{"driver_17",
                    "Provider=SQLOLEDB.1;Data Source=srv;Password=@",
                    {"ODBC Driver 17 for SQL Server"},
                    "DRIVER=ODBC Driver 17 for SQL Server;Server=srv;",
                    "Encrypt=no;",
                    MS_QUOTED},
        QuotingCase{"native_client_11",
                    "Provider=SQLNCLI11;Data Source=srv;Password=@",
                    {"SQL Server Native Client 11.0"},
                    "DRIVER=SQL Server Native Client 11.0;Server=srv;",
                    "Encrypt=no;",
                    FIRST_BRACE_QUOTED},
        QuotingCase{"sql_server",
                    "Provider=SQLOLEDB.1;Data Source=srv;Password=@",
                    {"SQL Server"},
                    "DRIVER=SQL Server;Server=srv;",
                    "Encrypt=no;",
                    FIRST_BRACE_QUOTED},
        QuotingCase{"freetds", "Provider=SQLOLEDB.1;Data Source=srv;Password=@", kFreeTdsDrivers,
                    TDS "Server=srv;Port=1433;", TDS_END, FREETDS_QUOTED},
        QuotingCase{"odbc_microsoft_driver",
                    "Provider=MSDASQL;Extended Properties='DRIVER={ODBC Driver 17 for SQL "
                    "Server};Server=srv';Password=@",
                    kFreeTdsDrivers, "DRIVER={ODBC Driver 17 for SQL Server};Server=srv;", "",
                    MS_QUOTED},
        QuotingCase{"odbc_freetds",
                    "Provider=MSDASQL;Extended Properties='Driver=freetds;Server=srv';Password=@",
                    kMicrosoftDrivers,
                    "Driver=freetds;Server=srv;TDS_Version=7.4;Encryption=request;", "",
                    FREETDS_QUOTED},
        QuotingCase{"odbc_sqlite3",
                    "Provider=MSDASQL;Extended Properties='DRIVER=SQLite3;Database=/srv/"
                    "loja.db';Password=@",
                    kMicrosoftDrivers, "DRIVER=SQLite3;Database=/srv/loja.db;", "Timeout=15000;",
                    LITERAL_QUOTED},
        QuotingCase{"odbc_unchecked_driver",
                    "Provider=MSDASQL;Extended Properties='DRIVER={PostgreSQL Unicode}';"
                    "Password=@",
                    kMicrosoftDrivers, "DRIVER={PostgreSQL Unicode};", "", LITERAL_QUOTED},
        QuotingCase{"odbc_dsn_names_no_driver",
                    "Provider=MSDASQL;Extended Properties='DSN=Loja;Driver=FreeTDS';Password=@",
                    kMicrosoftDrivers, "DSN=Loja;Driver=FreeTDS;", "", LITERAL_QUOTED}),
    [](const auto& p) { return p.param.name; });

// A data source name is read before any driver is known: no braces for it either.
TEST(Quoting, DataSourceNameTakesNoBraces) {
  ExpectTranslation(
      TranslationCase{"dsn", Utf8("Provider=MSDASQL;Data Source=\"a;b\""), nullptr, nullptr},
      kMicrosoftDrivers, kFails);
  ExpectTranslation(
      TranslationCase{"dsn", Utf8("Provider=MSDASQL;Data Source=\"a=b c \""), nullptr, nullptr},
      kMicrosoftDrivers, "DSN=a=b c ;");
}

// ---- Driver choice -------------------------------------------------------------------------
// The driver of the provider's own generation first ("SQL Server" is as old as SQLOLEDB and
// serves the SQL Server versions Driver 17 and 18 no longer list), then every other installed
// one in the fixed order 18, 17, Native Client 11, "SQL Server", FreeTDS.
struct ChoiceCase {
  const char* name;
  std::string initString;
  std::vector<std::string> installed;
  std::vector<std::string> expected;  // the targets' drivers, in order
};

class DriverChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DriverChoice, ByGenerationThenInFixedOrder) {
  const ChoiceCase& c = GetParam();
  std::vector<std::string> drivers;
  for (const OdbcConnectSettings& t : TranslateDataLink(Utf8(c.initString), c.installed)) {
    drivers.push_back(t.driver);
    EXPECT_EQ(std::string(t.connectionString.c_str()).rfind("DRIVER=" + t.driver + ";", 0), 0u)
        << t.connectionString.c_str();
  }
  EXPECT_EQ(drivers, c.expected);
}

const std::vector<std::string> kEveryDriver = {"FreeTDS",
                                               "SQL Server",
                                               "SQLite3",
                                               "SQL Server Native Client 11.0",
                                               "ODBC Driver 17 for SQL Server",
                                               "ODBC Driver 18 for SQL Server"};
#define D18 "ODBC Driver 18 for SQL Server"
#define D17 "ODBC Driver 17 for SQL Server"
#define NC11 "SQL Server Native Client 11.0"

// Failover_Partner: Native Client 11, and Driver 17 and 18 on Windows only.
#ifdef _WIN32
const std::vector<std::string> kFailoverPartnerFirst = {D18, D17, NC11, "SQL Server", "FreeTDS"};
#else
const std::vector<std::string> kFailoverPartnerFirst = {NC11, "SQL Server", D18, D17, "FreeTDS"};
#endif

INSTANTIATE_TEST_SUITE_P(
    Providers, DriverChoice,
    ::testing::Values(
        ChoiceCase{"sqloledb",
                   "Provider=SQLOLEDB.1;Data Source=srv",
                   kEveryDriver,
                   {"SQL Server", D18, D17, NC11, "FreeTDS"}},
        ChoiceCase{"no_provider_is_sqloledb",
                   "Data Source=srv",
                   kEveryDriver,
                   {"SQL Server", D18, D17, NC11, "FreeTDS"}},
        ChoiceCase{"sqlncli11",
                   "Provider=SQLNCLI11.1;Data Source=srv",
                   kEveryDriver,
                   {NC11, D18, D17, "SQL Server", "FreeTDS"}},
        ChoiceCase{"sqlncli10",
                   "Provider=SQLNCLI10;Data Source=srv",
                   kEveryDriver,
                   {NC11, D18, D17, "SQL Server", "FreeTDS"}},
        ChoiceCase{"msoledbsql",
                   "Provider=MSOLEDBSQL;Data Source=srv",
                   kEveryDriver,
                   {D18, D17, NC11, "SQL Server", "FreeTDS"}},
        // The newer provider checks the certificate by default: FreeTDS cannot.
        ChoiceCase{"msoledbsql19",
                   "Provider=MSOLEDBSQL19.1;Data Source=srv",
                   kEveryDriver,
                   {D18, D17, NC11, "SQL Server"}},
        // It also checks the certificate of a server that forces encryption: only Driver 18
        // does that with Encrypt=no.
        ChoiceCase{"msoledbsql19_optional_only_driver_18",
                   "Provider=MSOLEDBSQL19;Data Source=srv;Use Encryption for Data=Optional",
                   kEveryDriver,
                   {D18}},
        // The "SQL Server" driver cannot be told to trust, and checks what it encrypts.
        ChoiceCase{"asks_and_trusts_not_through_sql_server",
                   "Provider=SQLOLEDB.1;Data Source=srv;Use Encryption for Data=True;Trust Server "
                   "Certificate=True",
                   kEveryDriver,
                   {D18, D17, NC11, "FreeTDS"}},
        // Those that carry a Failover Partner first, each group in its own order.
        ChoiceCase{"failover_partner_first",
                   "Provider=SQLOLEDB.1;Data Source=ag;Failover Partner=mirror", kEveryDriver,
                   kFailoverPartnerFirst},
        ChoiceCase{"first_choice_missing",
                   "Provider=SQLOLEDB.1;Data Source=srv",
                   {"FreeTDS", D17},
                   {D17, "FreeTDS"}},
        ChoiceCase{"installed_name_in_other_case",
                   "Provider=SQLOLEDB.1;Data Source=srv",
                   {"freetds"},
                   {"freetds"}},
        // Strict encryption only Driver 18 can give.
        ChoiceCase{"strict_only_driver_18",
                   "Provider=MSOLEDBSQL19;Data Source=srv;Use Encryption for Data=Strict",
                   kEveryDriver,
                   {D18}},
        // A value its first choice cannot carry skips to the next driver, not the link.
        ChoiceCase{"value_the_first_choice_cannot_carry",
                   "Provider=SQLNCLI11;Data Source=srv;Password=\"x};y\"",
                   kEveryDriver,
                   {D18, D17}},
        // FreeTDS speaks TCP only.
        ChoiceCase{"named_pipe_not_through_freetds",
                   "Provider=SQLOLEDB.1;Data Source=np:srv",
                   {"FreeTDS", "SQL Server"},
                   {"SQL Server"}}),
    [](const auto& p) { return p.param.name; });

TEST(DriverChoice, NeedsOneThatCanCarryTheLink) {
  EXPECT_THROW(TranslateDataLink(Utf8("Data Source=srv"), {"SQLite3", "PostgreSQL Unicode"}),
               UnusableDataLink);
  ExpectTranslation(TranslationCase{"strict",
                                    Utf8("Provider=MSOLEDBSQL19;Data Source=srv;Use Encryption for "
                                         "Data=Strict;Password=segredo"),
                                    nullptr, nullptr},
                    kFreeTdsDrivers, kFails);
  ExpectTranslation(
      TranslationCase{"pipe", Utf8("Data Source=np:\\\\srv\\pipe\\sql\\query;Password=segredo"),
                      nullptr, nullptr},
      kFreeTdsDrivers, kFails);
}

// Where no installed driver checks the certificate as the provider would, the link is refused
// before any connection, and the refusal names the driver to install.
TEST(DriverChoice, RefusalNamesTheDriverThatChecksAsTheProviderDoes) {
  const struct {
    const char* link;
    std::vector<std::string> installed;
  } cases[] = {
      {"Provider=MSOLEDBSQL19;Use Encryption for Data=Optional",
       {"FreeTDS", D17, NC11, "SQL Server"}},
      {"Provider=MSOLEDBSQL19;Use Encryption for Data=False", {D17}},
      {"Provider=MSOLEDBSQL19", {"FreeTDS"}},
      {"Provider=SQLOLEDB.1;Use Encryption for Data=True", {"FreeTDS"}},
      {"Provider=MSOLEDBSQL19;Host Name In Certificate=db.loja.pt", {D17, NC11}},
      {"Provider=SQLOLEDB.1;Use Encryption for Data=True;Trust Server Certificate=True",
       {"SQL Server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    try {
      TranslateDataLink(Utf8(std::string(c.link) + ";Data Source=srv"), c.installed);
      ADD_FAILURE() << "connects with a weaker certificate check than the provider's";
    } catch (const UnusableDataLink& e) {
      EXPECT_NE(std::string(e.what()).find("instale o ODBC Driver 18 for SQL Server"),
                std::string::npos)
          << e.what();
    }
  }
}

// ---- Encryption ----------------------------------------------------------------------------
// Each driver encrypts and checks the certificate as the link's provider would, never weaker;
// a driver that cannot is skipped, and a link no installed driver can carry is refused:
//  - Use Encryption for Data: true/false in SQLOLEDB, SQLNCLI* and MSOLEDBSQL (default false);
//    MSOLEDBSQL19 also reads Optional, Mandatory (its default) and Strict ("MSOLEDBSQL major
//    version differences"). Trust Server Certificate: a boolean, default false; strict ignores it.
//  - Certificates: every provider checks the certificate when the link asks for encryption,
//    unless Trust Server Certificate; MSOLEDBSQL19 also when only the server forced encryption.
//    MSOLEDBSQL19 reads Host Name In Certificate and Server Certificate. The provider string
//    (Extended Properties) may hold the same as Encrypt, TrustServerCertificate,
//    HostNameInCertificate and ServerCertificate.
//  - Driver 18: Encrypt=yes|no|strict, default yes; with Encrypt=no it checks the certificate
//    of a server that forces encryption unless TrustServerCertificate=yes; HostnameInCertificate,
//    ServerCertificate (DSN and Connection String Keywords). Driver 17 and Native Client 11:
//    Encrypt=yes|no, TrustServerCertificate; no check of a server that forces encryption. The
//    "SQL Server" driver: Encrypt=yes|no, no way to trust: it checks what it encrypts.
//  - FreeTDS: Encryption=request|require and TDS_Version always set (freetds.conf's may be off,
//    or 7.0); no keyword makes it check a certificate (userguide, ODBC connection attributes).
struct EncryptionCase {
  const char* name;
  std::string initString;               // before ";Data Source=srv"
  std::array<const char*, 5> expected;  // per driver in kEncryptionDrivers: the keywords, or kFails
};

constexpr std::array<const char*, 5> kEncryptionDrivers = {D18, D17, NC11, "SQL Server", "FreeTDS"};

class Encryption : public ::testing::TestWithParam<EncryptionCase> {};

TEST_P(Encryption, AsTheProviderWouldPerDriver) {
  const EncryptionCase& c = GetParam();
  for (std::size_t i = 0; i < kEncryptionDrivers.size(); ++i) {
    const std::string driver = kEncryptionDrivers[i];
    SCOPED_TRACE(driver);
    const SecretBytes link = Utf8(c.initString + ";Data Source=srv");
    if (c.expected[i] == kFails) {
      EXPECT_THROW(TranslateDataLink(link, {driver}), UnusableDataLink);
      continue;
    }
    const std::vector<OdbcConnectSettings> targets = TranslateDataLink(link, {driver});
    ASSERT_EQ(targets.size(), 1u);
    std::string keywords = targets[0].connectionString.c_str();
    const bool freetds = driver == "FreeTDS";
    const std::string prefix =
        "DRIVER=" + driver + (freetds ? ";Server=srv;Port=1433;" : ";Server=srv;");
    ASSERT_EQ(keywords.rfind(prefix, 0), 0u) << keywords;
    keywords.erase(0, prefix.size());
    if (freetds) keywords.erase(keywords.find(TDS_TAIL));
    EXPECT_EQ(keywords, c.expected[i]);
  }
}

#define NO_MEND "Encrypt=no;"
#define MENDED "Encrypt=no;TrustServerCertificate=yes;"
#define ASKED "Encrypt=yes;TrustServerCertificate=no;"
#define ASKED_TRUSTING "Encrypt=yes;TrustServerCertificate=yes;"
#define REQUEST "Encryption=request;"
#define REQUIRE "Encryption=require;"

INSTANTIATE_TEST_SUITE_P(
    Links, Encryption,
    ::testing::Values(
        EncryptionCase{"sqloledb_default",
                       "Provider=SQLOLEDB.1",
                       {MENDED, NO_MEND, NO_MEND, NO_MEND, REQUEST}},
        // FreeTDS checks no certificate: it cannot carry a link whose provider checks one.
        EncryptionCase{"sqloledb_asks",
                       "Provider=SQLOLEDB.1;Use Encryption for Data=True",
                       {ASKED, ASKED, ASKED, "Encrypt=yes;", kFails}},
        // The "SQL Server" driver cannot trust: its login would fail where the provider's passes.
        EncryptionCase{"sqlncli11_asks_trusting",
                       "Provider=SQLNCLI11;Use Encryption for Data=True;Trust Server "
                       "Certificate=True",
                       {ASKED_TRUSTING, ASKED_TRUSTING, ASKED_TRUSTING, kFails, REQUIRE}},
        EncryptionCase{"msoledbsql_false",
                       "Provider=MSOLEDBSQL;Use Encryption for Data=False",
                       {MENDED, NO_MEND, NO_MEND, NO_MEND, REQUEST}},
        EncryptionCase{"msoledbsql19_default_is_mandatory",
                       "Provider=MSOLEDBSQL19",
                       {ASKED, ASKED, ASKED, "Encrypt=yes;", kFails}},
        EncryptionCase{"msoledbsql19_mandatory_trusting",
                       "Provider=MSOLEDBSQL19;Use Encryption for Data=Mandatory;Trust Server "
                       "Certificate=True",
                       {ASKED_TRUSTING, ASKED_TRUSTING, ASKED_TRUSTING, kFails, REQUIRE}},
        // MSOLEDBSQL19 checks a forcing server's certificate: so does Driver 18 unmended, and
        // no other driver with Encrypt=no.
        EncryptionCase{"msoledbsql19_optional",
                       "Provider=MSOLEDBSQL19;Use Encryption for Data=Optional",
                       {"Encrypt=no;TrustServerCertificate=no;", kFails, kFails, kFails, kFails}},
        EncryptionCase{"msoledbsql19_false",
                       "Provider=MSOLEDBSQL19;Use Encryption for Data=false",
                       {"Encrypt=no;TrustServerCertificate=no;", kFails, kFails, kFails, kFails}},
        EncryptionCase{"msoledbsql19_optional_trusting",
                       "Provider=MSOLEDBSQL19;Use Encryption for Data=optional;Trust Server "
                       "Certificate=true",
                       {MENDED, NO_MEND, NO_MEND, NO_MEND, REQUEST}},
        EncryptionCase{"msoledbsql19_strict_ignores_trust",
                       "Provider=MSOLEDBSQL19;Use Encryption for Data=Strict;Trust Server "
                       "Certificate=True",
                       {"Encrypt=strict;", kFails, kFails, kFails, kFails}},
        // The name and the certificate the check expects, where the driver has them.
        EncryptionCase{"msoledbsql19_host_name_in_certificate",
                       "Provider=MSOLEDBSQL19;Host Name In Certificate=db.loja.pt",
                       {ASKED "HostnameInCertificate=db.loja.pt;", kFails, kFails, kFails, kFails}},
        EncryptionCase{"msoledbsql19_optional_server_certificate",
                       "Provider=MSOLEDBSQL19;Use Encryption for Data=Optional;ServerCertificate="
                       "C:\\loja.cer",
                       {"Encrypt=no;TrustServerCertificate=no;ServerCertificate=C:\\loja.cer;",
                        kFails, kFails, kFails, kFails}},
        // Unchecked, the certificate's name does not matter.
        EncryptionCase{"msoledbsql19_host_name_trusting",
                       "Provider=MSOLEDBSQL19;HostNameInCertificate=db.loja.pt;Trust Server "
                       "Certificate=True",
                       {ASKED_TRUSTING, ASKED_TRUSTING, ASKED_TRUSTING, kFails, REQUIRE}},
        // The older providers read neither.
        EncryptionCase{"sqloledb_reads_no_host_name_in_certificate",
                       "Provider=SQLOLEDB.1;Use Encryption for Data=True;Host Name In "
                       "Certificate=db.loja.pt",
                       {ASKED, ASKED, ASKED, "Encrypt=yes;", kFails}},
        // The provider-string keywords the providers read alike.
        EncryptionCase{"encrypt_keyword",
                       "Provider=SQLNCLI11;Encrypt=yes;TrustServerCertificate=yes",
                       {ASKED_TRUSTING, ASKED_TRUSTING, ASKED_TRUSTING, kFails, REQUIRE}},
        EncryptionCase{"encrypt_keyword_strict",
                       "Provider=MSOLEDBSQL19;Encrypt=Strict",
                       {"Encrypt=strict;", kFails, kFails, kFails, kFails}},
        // The provider string (Extended Properties) is read too; where it and the properties
        // disagree, the stronger counts.
        EncryptionCase{"provider_string_asks",
                       "Provider=SQLNCLI11;Extended Properties=\"Encrypt=yes\"",
                       {ASKED, ASKED, ASKED, "Encrypt=yes;", kFails}},
        EncryptionCase{
            "provider_string_stronger_wins",
            "Provider=SQLNCLI11;Use Encryption for Data=False;Trust Server "
            "Certificate=True;Extended Properties='Encrypt=yes;TrustServerCertificate=no'",
            {ASKED, ASKED, ASKED, "Encrypt=yes;", kFails}},
        EncryptionCase{
            "provider_string_host_name_in_certificate",
            "Provider=MSOLEDBSQL19;Extended Properties='HostNameInCertificate={db.loja.pt}'",
            {ASKED "HostnameInCertificate=db.loja.pt;", kFails, kFails, kFails, kFails}},
        EncryptionCase{"provider_string_unknown_value",
                       "Provider=MSOLEDBSQL;Extended Properties='Encrypt=talvez'",
                       {kFails, kFails, kFails, kFails, kFails}},
        // Values the provider does not read make the link unusable, never unencrypted.
        EncryptionCase{"older_provider_reads_no_strict",
                       "Provider=SQLOLEDB.1;Use Encryption for Data=Strict",
                       {kFails, kFails, kFails, kFails, kFails}},
        EncryptionCase{"unknown_value_is_not_clear_text",
                       "Provider=MSOLEDBSQL19;Use Encryption for Data=Maybe",
                       {kFails, kFails, kFails, kFails, kFails}},
        EncryptionCase{"unknown_trust_value",
                       "Provider=SQLNCLI11;Trust Server Certificate=perhaps",
                       {kFails, kFails, kFails, kFails, kFails}},
        // In an init string the providers read true and false for these two: neither another
        // key's value (Integrated Security's SSPI) nor a provider string's yes.
        EncryptionCase{"trust_takes_no_integrated_security_value",
                       "Provider=SQLOLEDB.1;Use Encryption for Data=True;Trust Server "
                       "Certificate=SSPI",
                       {kFails, kFails, kFails, kFails, kFails}},
        EncryptionCase{"trust_takes_no_provider_string_yes",
                       "Provider=SQLNCLI11;Use Encryption for Data=True;Trust Server "
                       "Certificate=yes",
                       {kFails, kFails, kFails, kFails, kFails}},
        EncryptionCase{"encryption_takes_no_provider_string_yes",
                       "Provider=SQLNCLI11;Use Encryption for Data=yes",
                       {kFails, kFails, kFails, kFails, kFails}}),
    [](const auto& p) { return p.param.name; });

// ---- Application Intent ----------------------------------------------------------------------
// Read by SQLNCLI11, MSOLEDBSQL and MSOLEDBSQL19 (ReadOnly sends the login to a readable
// secondary where the server routes it); the older providers do not read it. It goes to every
// driver that reads ApplicationIntent (Driver 17 and 18, Native Client 11, FreeTDS 1.1 on); the
// "SQL Server" driver has no such keyword and cannot carry a ReadOnly link. A value the provider
// does not read makes the link unusable.
TEST(ApplicationIntent, GoesToEveryDriverThatReadsIt) {
  const struct {
    const char* link;
    const char* keyword;  // what every driver that reads it gets, "" for nothing, or kFails
    bool oldDriver;       // the "SQL Server" driver can carry the link
  } cases[] = {
      {"Provider=MSOLEDBSQL;Application Intent=ReadOnly", "ApplicationIntent=ReadOnly;", false},
      {"Provider=SQLNCLI11;Application Intent=readwrite", "ApplicationIntent=ReadWrite;", true},
      {"Provider=MSOLEDBSQL19;Trust Server Certificate=True;ApplicationIntent=ReadOnly",
       "ApplicationIntent=ReadOnly;", false},
      {"Provider=MSOLEDBSQL;Extended Properties=\"ApplicationIntent=ReadOnly\"",
       "ApplicationIntent=ReadOnly;", false},
      {"Provider=SQLOLEDB.1;Application Intent=ReadOnly", "", true},
      {"Provider=SQLNCLI10;Application Intent=ReadOnly", "", true},
      {"Provider=MSOLEDBSQL;Application Intent=Secundario", kFails, false},
  };
  for (const auto& c : cases) {
    for (const char* driver : {D18, D17, NC11, "SQL Server", "FreeTDS"}) {
      SCOPED_TRACE(std::string(c.link) + " through " + driver);
      const SecretBytes link = Utf8(std::string(c.link) + ";Data Source=srv");
      const bool old = std::string(driver) == "SQL Server";
      if (c.keyword == kFails || (old && !c.oldDriver)) {
        try {
          TranslateDataLink(link, {driver});
          ADD_FAILURE() << "carried";
        } catch (const UnusableDataLink& e) {
          EXPECT_NE(std::string(e.what()).find("Application Intent"), std::string::npos)
              << e.what();
        }
        continue;
      }
      const std::string s = TranslateDataLink(link, {driver}).at(0).connectionString.c_str();
      const bool carried = *c.keyword && !old;
      EXPECT_EQ(s.find("ApplicationIntent") != std::string::npos, carried) << s;
      if (carried) {
        EXPECT_NE(s.find(c.keyword), std::string::npos) << s;
      }
    }
  }
}

// The protocol version is the translation's: a link may name only one that encrypts, whichever
// driver would carry it. Below TDS 7.1 there is no PRELOGIN: FreeTDS would send the login in
// the clear (7.0) or the password as plain text (4.2).
TEST(Encryption, ProtocolVersionThatCannotEncryptIsRefusedForEveryDriver) {
  constexpr const char* kWeakening[] = {"TDS_Version=7.0",  "TDS_Version=4.2", "TDS_Version=5.0",
                                        "TDS_Version=auto", "TDS_Version=8.0", "tds_version=\"\""};
  for (const char* value : kWeakening) {
    for (const char* provider : {"Provider=SQLOLEDB.1",
                                 "Provider=SQLNCLI11;Use Encryption for "
                                 "Data=True;Trust Server Certificate=True"}) {
      for (const char* driver : kEncryptionDrivers) {
        SCOPED_TRACE(std::string(value) + " " + provider + " " + driver);
        EXPECT_THROW(
            TranslateDataLink(Utf8(std::string(provider) + ";Data Source=srv;" + value), {driver}),
            UnusableDataLink);
      }
    }
    // Through OLE DB over ODBC, in the ODBC string FreeTDS reads.
    SCOPED_TRACE(value);
    EXPECT_THROW(TranslateDataLink(Utf8(std::string("Provider=MSDASQL;Extended "
                                                    "Properties='DRIVER=FreeTDS;Server=srv;") +
                                        value + "'"),
                                   kFreeTdsDrivers),
                 UnusableDataLink);
  }
  // FreeTDS's own spelling of no encryption at all, through OLE DB over ODBC.
  EXPECT_THROW(TranslateDataLink(Utf8("Provider=MSDASQL;Extended Properties='DRIVER=FreeTDS;"
                                      "Server=srv;Encryption=off'"),
                                 kFreeTdsDrivers),
               UnusableDataLink);
  // Versions that encrypt are kept as the link names them.
  ExpectTranslation(
      TranslationCase{"7.2", Utf8("Data Source=srv;TDS_Version=7.2"), nullptr, nullptr},
      kFreeTdsDrivers,
      TDS "Server=srv;Port=1433;Encryption=request;TDS_Version=7.2;ClientCharset=UTF-8;");
  ExpectTranslation(TranslationCase{"strict",
                                    Utf8("Provider=MSOLEDBSQL19;Data Source=srv;Use "
                                         "Encryption for Data=Strict;TDS_Version=8.0"),
                                    nullptr, nullptr},
                    kMicrosoftDrivers, MS18 "Server=srv;Encrypt=strict;");
  ExpectTranslation(TranslationCase{"odbc",
                                    Utf8("Provider=MSDASQL;Extended Properties='DRIVER=FreeTDS;"
                                         "Server=srv;tds_version=7.1;encryption=require'"),
                                    nullptr, nullptr},
                    kFreeTdsDrivers,
                    "DRIVER=FreeTDS;Server=srv;tds_version=7.1;encryption=require;");
}

// ---- Data Source as technicians write it ---------------------------------------------------
// The forms the providers read (commonest first), as Microsoft's drivers get them (as written)
// and as FreeTDS gets them: a port wins over an instance; an instance alone is looked up over
// UDP 1434; neither is the default instance on TCP 1433; "tcp:" forces TCP, FreeTDS's only
// protocol; "(local)" and "." are this computer.
TEST(DataSource, FormsTechniciansWrite) {
  const struct {
    const char* dataSource;  // nullptr: no Data Source at all
    const char* freetds;     // FreeTDS's Server and Port, or kFails
  } cases[] = {
      {"SERVIDOR\\SQLEXPRESS", "Server=SERVIDOR\\SQLEXPRESS;"},
      {".\\SQLEXPRESS", "Server=localhost\\SQLEXPRESS;"},
      {"(local)\\SQLEXPRESS", "Server=localhost\\SQLEXPRESS;"},
      {"SERVIDOR", "Server=SERVIDOR;Port=1433;"},
      {"(local)", "Server=localhost;Port=1433;"},
      {".", "Server=localhost;Port=1433;"},
      {"localhost", "Server=localhost;Port=1433;"},
      {nullptr, "Server=localhost;Port=1433;"},
      {"192.168.1.10,1433", "Server=192.168.1.10;Port=1433;"},
      {"SERVIDOR, 1444", "Server=SERVIDOR;Port=1444;"},
      {"SERVIDOR\\INST,1500", "Server=SERVIDOR;Port=1500;"},
      {"tcp:SERVIDOR", "Server=SERVIDOR;Port=1433;"},
      {"TCP:SERVIDOR,1444", "Server=SERVIDOR;Port=1444;"},
      {"tcp:SERVIDOR\\INST", "Server=SERVIDOR\\INST;"},
      {"np:\\\\SERVIDOR\\pipe\\sql\\query", kFails},
      {"lpc:SERVIDOR", kFails},
      {"admin:SERVIDOR", kFails},
      {"SERVIDOR,porta", kFails},
      {"SERVIDOR,0", kFails},
      {"SERVIDOR,65536", kFails},
      {",1433", kFails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataSource ? c.dataSource : "no Data Source");
    const std::string link =
        c.dataSource ? std::string("Data Source=") + c.dataSource : std::string("User ID=u");
    const std::string user = c.dataSource ? "" : "UID=u;";
    const std::string server = c.dataSource ? c.dataSource : "(local)";
    ExpectTranslation(TranslationCase{"ms", Utf8(link), nullptr, nullptr}, {D18},
                      (MS18 "Server=" + server + ";" + user + MENDED).c_str());
    ExpectTranslation(
        TranslationCase{"freetds", Utf8(link), nullptr, nullptr}, kFreeTdsDrivers,
        c.freetds == kFails ? kFails : (TDS + std::string(c.freetds) + user + TDS_END).c_str());
  }
}

// ---- Where the tool connects ---------------------------------------------------------------
// Every keyword that changes where or how the providers connect: Network Address (Microsoft:
// Address, which wins over Server), Failover Partner (Failover_Partner: Native Client 11, and
// Driver 17/18 on Windows), MultiSubnetFailover (17, 18, Native Client 11), Network Library
// (Network=, unless Server names a protocol), Trusted_Connection, a missing Data Source (the
// local default instance). FreeTDS connects to Network Address where there is one, over TCP.
struct WhereCase {
  const char* name;
  std::string initString;
  // Driver 18, Native Client 11 (the one driver that carries Failover_Partner everywhere),
  // "SQL Server", FreeTDS: after DRIVER=...;
  std::array<const char*, 4> expected;
};

#ifdef _WIN32
#define FAILOVER_18 "Failover_Partner=mirror;"
#else
#define FAILOVER_18 ""
#endif

class Where : public ::testing::TestWithParam<WhereCase> {};

TEST_P(Where, EveryKeywordThatChangesWhereIsCarried) {
  const WhereCase& c = GetParam();
  constexpr const char* kDrivers[] = {D18, NC11, "SQL Server", "FreeTDS"};
  for (std::size_t i = 0; i < std::size(kDrivers); ++i) {
    SCOPED_TRACE(kDrivers[i]);
    const std::vector<OdbcConnectSettings> targets =
        TranslateDataLink(Utf8("Provider=SQLOLEDB.1;" + c.initString), {kDrivers[i]});
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(std::string(targets[0].connectionString.c_str()),
              "DRIVER=" + std::string(kDrivers[i]) + ";" + c.expected[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, Where,
    ::testing::Values(
        WhereCase{"network_address",
                  "Data Source=LOJA;Network Address=10.0.0.5,1500",
                  {"Server=LOJA;Address=10.0.0.5,1500;" MENDED,
                   "Server=LOJA;Address=10.0.0.5,1500;Encrypt=no;",
                   "Server=LOJA;Address=10.0.0.5,1500;Encrypt=no;",
                   "Server=10.0.0.5;Port=1500;" TDS_END}},
        WhereCase{
            "network_address_without_data_source",
            "Network Address=10.0.0.5",
            {"Server=(local);Address=10.0.0.5;" MENDED,
             "Server=(local);Address=10.0.0.5;Encrypt=no;",
             "Server=(local);Address=10.0.0.5;Encrypt=no;", "Server=10.0.0.5;Port=1433;" TDS_END}},
        WhereCase{"provider_string_keywords",
                  "Data Source=ag;Addr=10.0.0.5;FailoverPartner=mirror;Multi Subnet "
                  "Failover=no;Net=dbmssocn",
                  {"Server=ag;Address=10.0.0.5;Network=dbmssocn;" FAILOVER_18
                   "MultiSubnetFailover=no;" MENDED,
                   "Server=ag;Address=10.0.0.5;Network=dbmssocn;Failover_Partner=mirror;"
                   "MultiSubnetFailover=no;Encrypt=no;",
                   "Server=ag;Address=10.0.0.5;Network=dbmssocn;Encrypt=no;",
                   "Server=10.0.0.5;Port=1433;" TDS_END}},
        WhereCase{
            "no_data_source",
            "User ID=sa",
            {"Server=(local);UID=sa;" MENDED, "Server=(local);UID=sa;Encrypt=no;",
             "Server=(local);UID=sa;Encrypt=no;", "Server=localhost;Port=1433;UID=sa;" TDS_END}},
        WhereCase{"failover_and_multisubnet",
                  "Data Source=ag;Failover Partner=mirror;MultiSubnetFailover=True",
                  {"Server=ag;" FAILOVER_18 "MultiSubnetFailover=yes;" MENDED,
                   "Server=ag;Failover_Partner=mirror;MultiSubnetFailover=yes;Encrypt=no;",
                   "Server=ag;Encrypt=no;", "Server=ag;Port=1433;" TDS_END}},
        WhereCase{"network_library",
                  "Data Source=srv;Network Library=DBNMPNTW",
                  {"Server=srv;Network=DBNMPNTW;" MENDED, "Server=srv;Network=DBNMPNTW;Encrypt=no;",
                   "Server=srv;Network=DBNMPNTW;Encrypt=no;", "Server=srv;Port=1433;" TDS_END}},
        WhereCase{"protocol_prefix_wins_over_network_library",
                  "Data Source=tcp:srv,1433;Network Library=DBNMPNTW",
                  {"Server=tcp:srv,1433;" MENDED, "Server=tcp:srv,1433;Encrypt=no;",
                   "Server=tcp:srv,1433;Encrypt=no;", "Server=srv;Port=1433;" TDS_END}},
        WhereCase{"trusted_connection_sends_no_credentials",
                  "Data Source=srv;Trusted_Connection=Yes;User ID=sa;Password=segredo",
                  {"Server=srv;Trusted_Connection=yes;" MENDED,
                   "Server=srv;Trusted_Connection=yes;Encrypt=no;",
                   "Server=srv;Trusted_Connection=yes;Encrypt=no;",
                   "Server=srv;Port=1433;Trusted_Connection=yes;" TDS_END}}),
    [](const auto& p) { return p.param.name; });

TEST(InitString, SkipsSectionCommentsAndBlankLines) {
  const auto init = FindInitString("\r\n[oledb]\r\n; x=y\r\n\t Provider=SQLOLEDB.1 ; \r\nnext");
  ASSERT_TRUE(init);
  EXPECT_EQ(std::string(init->c_str()), "Provider=SQLOLEDB.1 ;");
}

}  // namespace
}  // namespace dravolin
