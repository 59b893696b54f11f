// tds_endpoint: the scripted SQL Server endpoint as a program, to watch what a client sends.
//   tds_endpoint --port N --script FILE [--record FILE]
//                [--until-gone FILE] [--lifetime SECONDS] [--queries FOLDER]
//                [--certificate FILE]
// Serves on 127.0.0.1:N (0: a free port, which the record's first line names) until
// interrupted, until the --until-gone file is removed, or for --lifetime seconds; every request
// is printed (and written to the record file, which ends with "stopped", or "failed REASON"
// when the endpoint cannot start). A file NAME.sql put in the --queries folder (a catalogue's
// name on its first line, a query in SQLite's SQL after it) is answered once in NAME.out: a
// row a line, its values quoted as in the record and tab-separated, or "error REASON". Both
// files are the asker's to remove. The tests of the Windows build run the endpoint this way.
// --certificate: the certificate it shows in TLS handshakes is written to FILE (PEM) before it
// listens. See TdsEndpoint.h for the script's directives.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "tds/TdsEndpoint.h"
#include "tds/TdsTls.h"

namespace {

std::atomic<bool> interrupted{false};

void OnSignal(int) {
  interrupted = true;
}

// Answers each NAME.sql in `folder` not answered yet with NAME.out (written whole, then renamed
// into place). The request stays: the asker under Wine renames it into place, and Wine reports
// that rename failed when the file is already gone as it finishes it.
void AnswerQueries(dravolin::testing::tds::Endpoint& endpoint, const std::string& folder,
                   std::set<std::string>& answered) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".sql" || answered.count(e.path().filename().string())) continue;
    std::ifstream in(e.path());
    std::string catalog;
    std::getline(in, catalog);
    std::stringstream query;
    query << in.rdbuf();
    in.close();
    std::ostringstream out;
    try {
      for (const auto& row : endpoint.Query(catalog, query.str())) {
        for (std::size_t k = 0; k < row.size(); ++k)
          out << (k ? "\t" : "") << dravolin::testing::tds::RecordQuote(row[k]);
        out << "\n";
      }
    } catch (const std::exception& x) {
      out.str("");
      out << "error " << dravolin::testing::tds::RecordQuote(x.what()) << "\n";
    }
    fs::path answer = e.path();
    answer.replace_extension(".out");
    std::ofstream(answer.string() + ".part") << out.str();
    fs::rename(answer.string() + ".part", answer, ec);
    answered.insert(e.path().filename().string());
  }
}

int Usage() {
  std::cerr << "usage: tds_endpoint --port N --script FILE [--record FILE] [--until-gone FILE]"
               " [--lifetime SECONDS] [--queries FOLDER] [--certificate FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dravolin::testing::tds;
  unsigned long port = 1433;
  unsigned long lifetime = 0;
  std::string scriptPath, recordPath, untilGone, queries, certificate;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--port") {
      try {
        port = std::stoul(argv[++i]);
      } catch (const std::exception&) {
        return Usage();
      }
      if (port > 65535) return Usage();
    } else if (arg == "--script") {
      scriptPath = argv[++i];
    } else if (arg == "--record") {
      recordPath = argv[++i];
    } else if (arg == "--until-gone") {
      untilGone = argv[++i];
    } else if (arg == "--queries") {
      queries = argv[++i];
    } else if (arg == "--certificate") {
      certificate = argv[++i];
    } else if (arg == "--lifetime") {
      try {
        lifetime = std::stoul(argv[++i]);
      } catch (const std::exception&) {
        return Usage();
      }
    } else {
      return Usage();
    }
  }
  if (scriptPath.empty()) return Usage();
  namespace fs = std::filesystem;
  const auto start = std::chrono::steady_clock::now();
  try {
    std::ifstream in(scriptPath);
    if (!in) throw std::runtime_error("cannot read the script " + scriptPath);
    std::stringstream text;
    text << in.rdbuf();
    if (!certificate.empty()) {  // whole before anyone reads it
      const std::string part = certificate + ".part";
      std::ofstream(part, std::ios::binary) << TlsServer::CertificatePem();
      fs::rename(part, certificate);
    }
    Endpoint endpoint(
        Script::Parse(text.str()), static_cast<std::uint16_t>(port),
        recordPath.empty() ? std::nullopt : std::optional<std::filesystem::path>(recordPath));
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::size_t shown = 0;
    std::set<std::string> answered;
    while (!interrupted) {
      const Record r = endpoint.Snapshot();
      for (; shown < r.lines.size(); ++shown) std::cout << r.lines[shown] << std::endl;
      if (!untilGone.empty() && !fs::exists(untilGone)) break;
      if (lifetime && std::chrono::steady_clock::now() - start > std::chrono::seconds(lifetime))
        break;
      if (!queries.empty()) AnswerQueries(endpoint, queries, answered);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::exception& e) {
    std::cerr << "tds_endpoint: " << e.what() << "\n";
    if (!recordPath.empty())
      std::ofstream(recordPath, std::ios::app) << "failed " << e.what() << "\n";
    return 1;
  }
  if (!recordPath.empty()) std::ofstream(recordPath, std::ios::app) << "stopped\n";
  return 0;
}
