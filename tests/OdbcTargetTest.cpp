#include <gtest/gtest.h>

#include "TestFolder.h"
#include "db/DataLinkDocument.h"
#include "db/DatabaseError.h"
#include "db/OdbcTarget.h"

namespace dravolin::db {
namespace {

using datalink::Bytes;
using testing::ToBytes;
using testing::WindowsDataLink;

const std::vector<std::string> kMicrosoftDrivers = {"SQLite3", "ODBC Driver 17 for SQL Server",
                                                    "ODBC Driver 18 for SQL Server", "FreeTDS"};
const std::vector<std::string> kFreeTdsDrivers = {"FreeTDS", "SQLite3"};

Bytes Utf8(std::string_view document) {
  return ToBytes(document);
}

constexpr const char* kFails = nullptr;

struct TranslationCase {
  const char* name;
  Bytes document;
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
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.sqlState().empty());
      for (const char* secret : {"segredo", "Evil", "Jet"})
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
    return;
  }
  const OdbcTarget target = TranslateDataLink(c.document, drivers);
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
#define TDS_END "TDS_Version=7.4;ClientCharset=UTF-8;"

INSTANTIATE_TEST_SUITE_P(
    Documents, Translation,
    ::testing::Values(
        TranslationCase{"windows_utf16_form",
                        WindowsDataLink(u"Provider=SQLOLEDB.1;Password=segredo;Persist Security "
                                        u"Info=True;User ID=sa;Initial Catalog=Loja;Data "
                                        u"Source=SRV\\SQLEXPRESS"),
                        MS18 "Server=SRV\\SQLEXPRESS;Database=Loja;UID=sa;PWD=segredo;Encrypt=no;",
                        TDS "Server=SRV\\SQLEXPRESS;Database=Loja;UID=sa;PWD=segredo;" TDS_END},
        TranslationCase{"utf8_bom_tcp_port_integrated_security",
                        Utf8("\xEF\xBB\xBF[oledb]\n; comment\n\n  Provider=SQLNCLI11;Data "
                             "Source=tcp:db.local,1444;Initial Catalog=Caixa;Integrated "
                             "Security=SSPI;User ID=ignored  \n"),
                        MS18 "Server=tcp:db.local,1444;Database=Caixa;Trusted_Connection=yes;"
                             "Encrypt=no;",
                        TDS
                        "Server=db.local;Port=1444;Database=Caixa;Trusted_Connection=yes;" TDS_END},
        TranslationCase{"ansi_accented_password_and_local_server",
                        Utf8("[oledb]\r\nProvider=SQLOLEDB;Data Source=(local);User ID=caixa;"
                             "Password=p\xE3o\xE7\r\n"),
                        MS18 "Server=(local);UID=caixa;PWD=p\xC3\xA3o\xC3\xA7;Encrypt=no;",
                        TDS "Server=localhost;UID=caixa;PWD=p\xC3\xA3o\xC3\xA7;" TDS_END},
        TranslationCase{
            "quoted_values_keep_semicolons_quotes_and_spaces",
            WindowsDataLink(u"Provider=SQLOLEDB.1;Password=\"a;b\"\"c\";User "
                            u"ID='o''neil';Data Source=.;Application Name=\"  Caixa 1 \""),
            MS18 "Server=.;UID=o'neil;PWD={a;b\"c};APP={  Caixa 1 };Encrypt=no;",
            TDS "Server=localhost;UID=o'neil;PWD={a;b\"c};APP={  Caixa 1 };" TDS_END},
        TranslationCase{"value_cannot_add_a_keyword",
                        Utf8("Data Source=srv;Password=\"x;DRIVER=Evil\";User ID=u"),
                        MS18 "Server=srv;UID=u;PWD={x;DRIVER=Evil};Encrypt=no;",
                        TDS "Server=srv;UID=u;PWD={x;DRIVER=Evil};" TDS_END},
        TranslationCase{"doubled_equals_in_keyword_and_closing_brace",
                        Utf8("Provider=SQLOLEDB.1;Data Source=srv;Pass==word=x;Password=y=z}"),
                        MS18 "Server=srv;PWD={y=z}}};Encrypt=no;",
                        TDS "Server=srv;PWD=y=z};" TDS_END},
        TranslationCase{"brace_freetds_cannot_take", Utf8("Data Source=srv;Password=\"a;}\""),
                        MS18 "Server=srv;PWD={a;}}};Encrypt=no;", kFails},
        TranslationCase{"duplicates_last_wins_but_first_provider",
                        Utf8("Provider=SQLOLEDB.1;provider=MSDASQL.1;DATA SOURCE=first;;Data "
                             "Source=second;user id=a;USER ID=b"),
                        MS18 "Server=second;UID=b;Encrypt=no;", TDS "Server=second;UID=b;" TDS_END},
        TranslationCase{"instance_with_port", Utf8("Data Source=SRV\\INST,1500"),
                        MS18 "Server=SRV\\INST,1500;Encrypt=no;",
                        TDS "Server=SRV;Port=1500;" TDS_END},
        TranslationCase{"every_mapped_property",
                        Utf8("Provider=MSOLEDBSQL;Data Source=srv;Use Encryption for Data=True;"
                             "Trust Server Certificate=True;Current Language=Português;Packet "
                             "Size=8192;Connect Timeout=5;Workstation ID=POS1;Initial File "
                             "Name=C:\\x.mdf;Auto Translate=True;Network Library=dbmssocn"),
                        MS18 "Server=srv;WSID=POS1;Encrypt=yes;TrustServerCertificate=yes;"
                             "Language=Português;AttachDBFileName=C:\\x.mdf;",
                        TDS "Server=srv;WSID=POS1;Encryption=require;Language=Português;"
                            "PacketSize=8192;AttachDbFilename=C:\\x.mdf;" TDS_END,
                        5, 8192},
        TranslationCase{
            "ole_db_over_odbc_quoted",
            WindowsDataLink(u"Provider=MSDASQL.1;Persist Security Info=False;Extended "
                            u"Properties=\"DRIVER=SQLite3;Database=/srv/loja.db;NoCreat=1;\""),
            "DRIVER=SQLite3;Database=/srv/loja.db;NoCreat=1;Timeout=30000;",
            "DRIVER=SQLite3;Database=/srv/loja.db;NoCreat=1;Timeout=30000;"},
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
        TranslationCase{
            "unknown_provider",
            Utf8("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\x.mdb;Password=segredo"), kFails,
            kFails},
        TranslationCase{"ole_db_over_odbc_without_target", Utf8("Provider=MSDASQL.1;User ID=u"),
                        kFails, kFails},
        TranslationCase{"no_server", Utf8("Provider=SQLOLEDB.1;User ID=sa;Password=segredo"),
                        kFails, kFails},
        TranslationCase{"unclosed_quote", Utf8("Data Source=srv;Password=\"segredo"), kFails,
                        kFails},
        TranslationCase{"text_after_quote", Utf8("Data Source=srv;Password=\"segredo\"x"), kFails,
                        kFails},
        TranslationCase{"keyword_without_value", Utf8("Data Source=srv;segredo"), kFails, kFails},
        TranslationCase{"only_comments", Utf8("[oledb]\r\n; Everything after this line\r\n"),
                        kFails, kFails},
        TranslationCase{"empty", Bytes{}, kFails, kFails},
        TranslationCase{"odd_length_utf16",
                        Bytes{std::byte{0xFF}, std::byte{0xFE}, std::byte{0x41}}, kFails, kFails},
        TranslationCase{"binary_junk",
                        Bytes{std::byte{0x7F}, std::byte{0x00}, std::byte{0x9C}, std::byte{0x3D}},
                        kFails, kFails}),
    [](const auto& p) { return p.param.name; });

TEST(Translation, PrefersTheBestInstalledDriverAndNeedsOne) {
  const Bytes doc = Utf8("Data Source=srv");
  EXPECT_EQ(std::string(TranslateDataLink(doc, {"FreeTDS", "ODBC Driver 17 for SQL Server"})
                            .connectionString.c_str()),
            "DRIVER=ODBC Driver 17 for SQL Server;Server=srv;Encrypt=no;");
  EXPECT_THROW(TranslateDataLink(doc, {"SQLite3", "PostgreSQL Unicode"}), DatabaseError);
}

// The SQL Server drivers, named by the provider or in a pass-through, read the string as UTF-16
// through the wide call (FreeTDS would read a narrow one in Latin-1); other drivers get it narrow.
TEST(Translation, SqlServerDriversGetTheStringThroughTheWideCall) {
  const std::vector<std::string> drivers = {"FreeTDS", "SQLite3"};
  const auto wide = [&](const char* init) {
    return TranslateDataLink(Utf8(init), drivers).wideConnect;
  };
  EXPECT_TRUE(wide("Provider=SQLOLEDB.1;Data Source=srv"));
  EXPECT_TRUE(wide("Provider=MSDASQL.1;Extended Properties=\"DRIVER=FreeTDS;Server=srv;\""));
  EXPECT_FALSE(wide("Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;Database=a.db;\""));
  EXPECT_FALSE(wide("Provider=MSDASQL.1;Data Source=Loja"));
}

// A value from the data link's own properties that could end its pair early may go only to a
// driver known to read braces; for any other driver the data link cannot be used.
constexpr std::string_view kHostileValues[] = {"x;Database=outra.db", "x{y", "x}y", "a=b c "};

struct DriverFamilyCase {
  const char* name;
  std::string initString;  // the password, "@", is replaced by each hostile value in turn
  std::vector<std::string> drivers;
  std::vector<const char*> expected;  // per hostile value: the string sent, or kFails
};

class DriverFamily : public ::testing::TestWithParam<DriverFamilyCase> {};

TEST_P(DriverFamily, BracesOnlyWhatTheDriverReadsOrRefuses) {
  const DriverFamilyCase& c = GetParam();
  ASSERT_EQ(c.expected.size(), std::size(kHostileValues));
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    SCOPED_TRACE(std::string(kHostileValues[i]));
    std::string init = c.initString;
    const std::string quoted = "\"" + std::string(kHostileValues[i]) + "\"";
    init.replace(init.find('@'), 1, quoted);
    ExpectTranslation(TranslationCase{c.name, Utf8(init), nullptr, nullptr}, c.drivers,
                      c.expected[i]);
  }
}

#define SQLITE_REFUSES \
  { kFails, kFails, kFails, "DRIVER=SQLite3;Database=/srv/loja.db;PWD=a=b c ;Timeout=30000;" }

INSTANTIATE_TEST_SUITE_P(
    HostilePasswords, DriverFamily,
    ::testing::Values(
        DriverFamilyCase{
            "sql_server_microsoft",
            "Provider=SQLOLEDB.1;Data Source=srv;Password=@",
            kMicrosoftDrivers,
            {MS18 "Server=srv;PWD={x;Database=outra.db};Encrypt=no;",
             MS18 "Server=srv;PWD={x{y};Encrypt=no;", MS18 "Server=srv;PWD={x}}y};Encrypt=no;",
             MS18 "Server=srv;PWD={a=b c };Encrypt=no;"}},
        DriverFamilyCase{"sql_server_freetds",
                         "Provider=SQLOLEDB.1;Data Source=srv;Password=@",
                         kFreeTdsDrivers,
                         {TDS "Server=srv;PWD={x;Database=outra.db};" TDS_END,
                          TDS "Server=srv;PWD={x{y};" TDS_END, TDS "Server=srv;PWD=x}y;" TDS_END,
                          TDS "Server=srv;PWD={a=b c };" TDS_END}},
        DriverFamilyCase{
            "odbc_microsoft_driver",
            "Provider=MSDASQL;Extended Properties='DRIVER={ODBC Driver 17 for SQL "
            "Server};Server=srv';Password=@",
            kFreeTdsDrivers,
            {"DRIVER={ODBC Driver 17 for SQL Server};Server=srv;PWD={x;Database=outra.db};",
             "DRIVER={ODBC Driver 17 for SQL Server};Server=srv;PWD={x{y};",
             "DRIVER={ODBC Driver 17 for SQL Server};Server=srv;PWD={x}}y};",
             "DRIVER={ODBC Driver 17 for SQL Server};Server=srv;PWD={a=b c };"}},
        DriverFamilyCase{
            "odbc_freetds",
            "Provider=MSDASQL;Extended Properties='Driver=freetds;Server=srv';"
            "Password=@",
            kMicrosoftDrivers,
            {"Driver=freetds;Server=srv;PWD={x;Database=outra.db};",
             "Driver=freetds;Server=srv;PWD={x{y};", "Driver=freetds;Server=srv;PWD=x}y;",
             "Driver=freetds;Server=srv;PWD={a=b c };"}},
        DriverFamilyCase{"odbc_sqlite3",
                         "Provider=MSDASQL;Extended Properties='DRIVER=SQLite3;Database=/srv/"
                         "loja.db';Password=@",
                         kMicrosoftDrivers, SQLITE_REFUSES},
        DriverFamilyCase{"odbc_sqlite3_with_user",
                         "Provider=MSDASQL;Extended Properties='DRIVER=SQLite3;Database=/srv/"
                         "loja.db';User ID=@",
                         kMicrosoftDrivers,
                         {kFails, kFails, kFails,
                          "DRIVER=SQLite3;Database=/srv/loja.db;UID=a=b c ;Timeout=30000;"}},
        DriverFamilyCase{"odbc_unchecked_driver",
                         "Provider=MSDASQL;Extended Properties='DRIVER={PostgreSQL Unicode}';"
                         "Password=@",
                         kMicrosoftDrivers,
                         {kFails, kFails, kFails, "DRIVER={PostgreSQL Unicode};PWD=a=b c ;"}},
        DriverFamilyCase{"odbc_dsn_names_no_driver",
                         "Provider=MSDASQL;Extended Properties='DSN=Loja;Driver=FreeTDS';"
                         "Password=@",
                         kMicrosoftDrivers,
                         {kFails, kFails, kFails, "DSN=Loja;Driver=FreeTDS;PWD=a=b c ;"}},
        DriverFamilyCase{"odbc_data_source_as_dsn",
                         "Provider=MSDASQL;Data Source=@",
                         kMicrosoftDrivers,
                         {kFails, kFails, kFails, "DSN=a=b c ;"}}),
    [](const auto& p) { return p.param.name; });

TEST(InitString, SkipsSectionCommentsAndBlankLines) {
  const auto init = FindInitString("\r\n[oledb]\r\n; x=y\r\n\t Provider=SQLOLEDB.1 ; \r\nnext");
  ASSERT_TRUE(init);
  EXPECT_EQ(std::string(init->c_str()), "Provider=SQLOLEDB.1 ;");
}

}  // namespace
}  // namespace dravolin::db
