// veltra-launch-service: a small local stand-in for the launch service, for
// tests and for trying the installer out. It speaks HTTPS only, with a
// certificate from a local test authority (see make-test-ca.sh).
//
//   veltra-launch-service --config FILE --cert FILE --key FILE
//       [--address 127.0.0.1] [--port 8443] [--port-file FILE] [--log FILE]
//       [--fault ENDPOINT=JSON]...
//
// --port 0 takes any free port; --port-file receives the port once the
// socket is bound. --fault sets one endpoint's fault (see launch_service.h)
// over the configuration's. Requests are logged one JSON line each, to
// standard output unless --log names a file.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/launch_service/launch_service.h"

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "veltra-launch-service: " << problem << "\n"
            << "usage: veltra-launch-service --config FILE --cert FILE --key FILE\n"
               "         [--address ADDRESS] [--port PORT] [--port-file FILE] [--log FILE]\n"
               "         [--fault ENDPOINT=JSON]...\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath, certPath, keyPath, address = "127.0.0.1", portFile, logPath;
  int port = 8443;
  std::vector<std::pair<std::string, std::string>> faults;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--config")
      configPath = value;
    else if (flag == "--cert")
      certPath = value;
    else if (flag == "--key")
      keyPath = value;
    else if (flag == "--address")
      address = value;
    else if (flag == "--port")
      port = std::atoi(value.c_str());
    else if (flag == "--port-file")
      portFile = value;
    else if (flag == "--log")
      logPath = value;
    else if (flag == "--fault") {
      const auto equals = value.find('=');
      if (equals == std::string::npos) usage("--fault wants ENDPOINT=JSON");
      faults.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      usage("unknown option " + flag);
    }
  }
  if (configPath.empty() || certPath.empty() || keyPath.empty()) {
    usage("--config, --cert and --key are required");
  }

  try {
    ServiceConfiguration configuration = ServiceConfiguration::load(configPath);
    for (const auto& [endpoint, json] : faults) {
      configuration.faults[endpoint] = Fault::fromJson(nlohmann::json::parse(json));
    }
    std::FILE* log = stdout;
    if (!logPath.empty()) {
      log = std::fopen(logPath.c_str(), "a");
      if (!log) throw std::runtime_error("cannot open log " + logPath);
    }
    LaunchService service(std::move(configuration), log);

    httplib::SSLServer server(certPath.c_str(), keyPath.c_str());
    if (!server.is_valid()) throw std::runtime_error("cannot load " + certPath + " and " + keyPath);
    service.route(server);
    // A response goes out in several writes (headers, then the body): with
    // Nagle's algorithm each answer would wait for the client's delayed
    // acknowledgement, some 40 ms, which no real service adds.
    server.set_tcp_nodelay(true);

    if (port == 0) {
      port = server.bind_to_any_port(address);
      if (port < 0) throw std::runtime_error("cannot listen on " + address);
    } else if (!server.bind_to_port(address, port)) {
      throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    }
    if (!portFile.empty()) {
      // Written whole and then renamed, so a reader never sees half of it.
      const std::string partial = portFile + ".partial";
      std::FILE* out = std::fopen(partial.c_str(), "w");
      if (!out || std::fprintf(out, "%d\n", port) < 0 || std::fclose(out) != 0 ||
          std::rename(partial.c_str(), portFile.c_str()) != 0) {
        throw std::runtime_error("cannot write " + portFile);
      }
    }
    std::cerr << "veltra-launch-service: listening on https://" << address << ":" << port
              << std::endl;
    if (!server.listen_after_bind()) throw std::runtime_error("the server stopped");
  } catch (const std::exception& failure) {
    std::cerr << "veltra-launch-service: " << failure.what() << std::endl;
    return 1;
  }
  return 0;
}
