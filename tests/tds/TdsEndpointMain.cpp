// tds_endpoint: the scripted SQL Server endpoint as a program, to watch what a client sends.
//   tds_endpoint --port N --script FILE [--record FILE]
// Serves on 127.0.0.1:N until interrupted; every request is printed (and written to the
// record file). See TdsEndpoint.h for the script's directives.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tds/TdsEndpoint.h"

namespace {

std::atomic<bool> interrupted{false};

void OnSignal(int) {
  interrupted = true;
}

int Usage() {
  std::cerr << "usage: tds_endpoint --port N --script FILE [--record FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dravolin::testing::tds;
  unsigned long port = 1433;
  std::string scriptPath, recordPath;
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
    } else {
      return Usage();
    }
  }
  if (scriptPath.empty()) return Usage();
  try {
    std::ifstream in(scriptPath);
    if (!in) throw std::runtime_error("cannot read the script " + scriptPath);
    std::stringstream text;
    text << in.rdbuf();
    Endpoint endpoint(
        Script::Parse(text.str()), static_cast<std::uint16_t>(port),
        recordPath.empty() ? std::nullopt : std::optional<std::filesystem::path>(recordPath));
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::size_t shown = 0;
    while (!interrupted) {
      const Record r = endpoint.Snapshot();
      for (; shown < r.lines.size(); ++shown) std::cout << r.lines[shown] << std::endl;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } catch (const std::exception& e) {
    std::cerr << "tds_endpoint: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
