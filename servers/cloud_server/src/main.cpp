// orvane-server: the local cloud service as a program. Runs until SIGINT or
// SIGTERM. Keys come from a file (or the build settings), never the command
// line, and are never printed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include <pthread.h>

#include "cloud_server/cloud_server.h"
#include "cloud_server/sql/database.h"
#include "cloud_server/store_copy.h"
#include "loopback_listener.h"
#include "platform/core/trace.h"
#include "settings/BuildSettings.h"

namespace {

// Goes to standard output for --help and to standard error for an option that is not understood.
// The defaults and limits are written out by hand, so a changed default or a new option has to be
// changed here too.
constexpr const char* kUsage =
    "usage: orvane-server [--host 127.0.0.1] [--port N] [--port-file FILE] [--db FILE|URI]\n"
    "                     [--keys-file FILE] [--admin-key-file FILE] [--argon-memory-kib N]\n"
    "                     [--hash-workers N] [--quiet] [--legacy-app-key-trust]\n"
    "                     [--console-port N] [--console-port-file FILE]\n"
    "                     [--console-host 127.0.0.1] [--room-metrics HOST:PORT]...\n"
    "                     [--room-cluster redis://HOST:PORT | --room-cluster-file FILE]\n"
    "       orvane-server --migrate-from FILE --db postgresql://...\n"
    "  --host              IP address to serve (default 127.0.0.1; 0.0.0.0 or :: for every\n"
    "                      interface, which opens the service to other machines)\n"
    "  --port              TCP port (default the build setting; 0 = any free port)\n"
    "  --port-file         write the bound port to FILE once listening\n"
    "  --db                the service's data: a SQLite file (default orvane-cloud.db) or a\n"
    "                      PostgreSQL URI (postgresql://user@host:port/database; a password\n"
    "                      is better kept in PGPASSFILE than on the command line)\n"
    "  --keys-file         API key on line 1, secret key on line 2 (default the build settings)\n"
    "  --admin-key-file    the admin key on its first line (default the build setting)\n"
    "  --argon-memory-kib  argon2id memory per hash (default 19456)\n"
    "  --hash-workers      password hashes at once (default 2)\n"
    "  --quiet             no trace line per request\n"
    "  --legacy-app-key-trust  let the app key alone act for any user (points, scores,\n"
    "                      devices, subscriptions, pushes); off: that user's session\n"
    "                      or the admin key\n"
    "  --migrate-from      copy the SQLite store FILE into the empty database of --db,\n"
    "                      check each table's rows and checksum, and exit\n"
    "  --console-port      serve the console and GET /metrics on this port (0 = any free\n"
    "                      port; default none); never the service's port\n"
    "  --console-port-file write the console's bound port to FILE once listening\n"
    "  --console-host      loopback address of the console (default 127.0.0.1)\n"
    "  --room-metrics      a room server's metrics (rellix-server --metrics-port) for the\n"
    "                      console's Status page; repeatable\n"
    "  --room-cluster      the room cluster's directory (rellix-server --cluster): the\n"
    "                      Status page shows every room server registered there\n"
    "  --room-cluster-file the same address on the first line of FILE; an address with a\n"
    "                      password goes here, never on the command line\n";

// Reads a whole decimal number within low..high and leaves out untouched on failure. "80x" fails
// because strtol stops at the x, and a lone "-" fails because nothing is converted and end stays
// at the start. A number too big for long is clamped to the limit of long, which the range check
// then refuses for the bounds used in this program.
bool parseNumber(std::string_view text, long low, long high, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::string copy(text);
  long value = std::strtol(copy.c_str(), &end, 10);
  if (*end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// Strips blanks at both ends and the carriage return that getline leaves from a CRLF file: "  abc
// \r" gives "abc". Blanks inside the line stay, and a line of blanks alone gives an empty string,
// which the callers refuse.
std::string trimLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  std::size_t start = line.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : line.substr(start);
}

bool writePortFile(const std::string& path, int port) {
  // Written aside and renamed, so that a reader never sees half a number.
  std::string temporary = path + ".tmp";
  {
    // The inner block closes the stream before the rename, so the file that appears under the
    // final name is complete.
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << port << '\n';
    // Output is buffered, so a full disk may show only here; without this check a truncated file
    // could be renamed into place.
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Prints the message and returns the exit status for main to pass on; it does not exit by itself.
int fail(const std::string& message) {
  std::cerr << "orvane-server: " << message << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The build settings unless the command line says otherwise.
  cloud_server::CloudServerConfig config;
  config.port = settings::kCloudPort;
  config.keys = {settings::kApiKey, settings::kSecretKey};
  config.adminKey = settings::kAdminKey;
  config.traceRequests = true;
  // The loop below only collects these paths, and the files are read after it. The order of the
  // options therefore does not matter, and a repeated option keeps its last path.
  std::string portFile, keysFile, adminKeyFile, migrateFrom, consolePortFile, roomClusterFile;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i past it. With no argument left it
    // returns false, so the option's branch is not taken, no later name matches either, and the
    // final else reports the option as incomplete.
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string_view v;
    long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--quiet") {
      config.traceRequests = false;
    } else if (arg == "--legacy-app-key-trust") {
      config.legacyAppKeyTrust = true;
    } else if (arg == "--host" && value(v)) {
      // Only checks the address early, to give a message that names the option. The text itself is
      // stored, so "localhost" passes here and stays "localhost" in the config.
      if (!cloud_server::bindAddress(std::string(v))) {
        return fail("--host wants an IP address such as 127.0.0.1, 0.0.0.0 or ::, not \"" +
                    std::string(v) + "\"");
      }
      config.host = std::string(v);
    } else if (arg == "--port" && value(v)) {
      if (!parseNumber(v, 0, 65535, number)) return fail("--port wants 0..65535");
      config.port = static_cast<int>(number);
    } else if (arg == "--console-port" && value(v)) {
      if (!parseNumber(v, 0, 65535, number)) return fail("--console-port wants 0..65535");
      config.consolePort = static_cast<int>(number);
    } else if (arg == "--console-port-file" && value(v)) {
      consolePortFile = std::string(v);
    } else if (arg == "--room-metrics" && value(v)) {
      // Adds to a list, unlike the options that overwrite one value, so every --room-metrics given
      // is kept.
      config.roomMetrics.emplace_back(v);
    } else if (arg == "--room-cluster" && value(v)) {
      // A command line is readable by every user of the machine.
      if (std::string_view(v).find('@') != std::string_view::npos) {
        return fail("a --room-cluster address with a password goes in --room-cluster-file");
      }
      config.roomCluster = std::string(v);
    } else if (arg == "--room-cluster-file" && value(v)) {
      roomClusterFile = std::string(v);
    } else if (arg == "--console-host" && value(v)) {
      config.consoleHost = std::string(v);
    } else if (arg == "--port-file" && value(v)) {
      portFile = std::string(v);
    } else if (arg == "--db" && value(v)) {
      config.dbPath = std::string(v);
    } else if (arg == "--migrate-from" && value(v)) {
      migrateFrom = std::string(v);
    } else if (arg == "--keys-file" && value(v)) {
      keysFile = std::string(v);
    } else if (arg == "--admin-key-file" && value(v)) {
      adminKeyFile = std::string(v);
    } else if (arg == "--argon-memory-kib" && value(v)) {
      // The upper bound is 4 * 1024 * 1024 = 4194304 KiB, or 4 GiB per hash. The message below
      // spells that number out, so the two must change together.
      if (!parseNumber(v, static_cast<long>(cloud_server::PasswordHasher::kMinMemoryKiB),
                       4L * 1024 * 1024, number)) {
        return fail("--argon-memory-kib wants " +
                    std::to_string(cloud_server::PasswordHasher::kMinMemoryKiB) + "..4194304");
      }
      config.hasher.memoryKiB = static_cast<std::size_t>(number);
    } else if (arg == "--hash-workers" && value(v)) {
      if (!parseNumber(v, 1, 64, number)) return fail("--hash-workers wants 1..64");
      config.hasher.workers = static_cast<std::size_t>(number);
    } else {
      std::cerr << kUsage;
      return fail("unknown or incomplete option " + std::string(arg));
    }
  }

  if (!keysFile.empty()) {
    std::ifstream in(keysFile);
    std::string apiKey, secretKey;
    // The second getline fails on a file with a single line, so a missing secret key is caught
    // here; a blank line gets through and is caught by the check after trimming.
    if (!in || !std::getline(in, apiKey) || !std::getline(in, secretKey)) {
      return fail("the keys file must hold the API key and the secret key on two lines");
    }
    config.keys.apiKey = trimLine(apiKey);
    config.keys.secretKey = trimLine(secretKey);
    if (config.keys.apiKey.empty() || config.keys.secretKey.empty()) {
      return fail("the keys file holds an empty key");
    }
  }

  // A copy run ends here with the result of runStoreCopy as exit status. It comes before the stop
  // signals are blocked, so Ctrl-C still ends a long copy in the usual way.
  if (!migrateFrom.empty())
    return cloud_server::runStoreCopy(migrateFrom, config.dbPath, std::cout);

  if (!adminKeyFile.empty()) {
    std::ifstream in(adminKeyFile);
    std::string adminKey;
    // The stream is tested before the line is read, and the line before it is trimmed, so one
    // message covers a file that cannot be opened, an empty file and a blank first line.
    if (!in || !std::getline(in, adminKey) || trimLine(adminKey).empty()) {
      return fail("the admin key file must hold the admin key on its first line");
    }
    config.adminKey = trimLine(adminKey);
  }

  if (!roomClusterFile.empty()) {
    std::ifstream in(roomClusterFile);
    std::string uri;
    if (!in || !std::getline(in, uri) || trimLine(uri).empty()) {
      return fail("the room cluster file must hold the store's address on its first line");
    }
    // Read after the command line, so the file's address replaces one given with --room-cluster,
    // whichever option came first.
    config.roomCluster = trimLine(uri);
  }

  // A negative console port stands for no console, while 0 asks for any free port, so the test is
  // for less than 0.
  if (!consolePortFile.empty() && config.consolePort < 0) {
    return fail("--console-port-file needs --console-port");
  }

  // Block the stop signals in every thread; this one waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Has to come before the server starts: a new thread inherits the signal mask of the one that
  // creates it. A thread started earlier would still have the signals unblocked, and SIGTERM
  // delivered to it would end the process without stop().
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = cloud_server::CloudServer::start(config);
  if (!server) return fail(server.error().message);
  // The port is asked of the running server, not of config, because --port 0 leaves the choice to
  // the system. Writing it only after a successful start means that whoever waits for the file
  // finds a port already bound.
  if (!portFile.empty() && !writePortFile(portFile, server.value()->port())) {
    return fail("cannot write the port file " + portFile);
  }
  if (!consolePortFile.empty()) {
    if (!writePortFile(consolePortFile, server.value()->consolePort())) {
      return fail("cannot write the port file " + consolePortFile);
    }
  }
  platform::trace("orvane-server: serving " + server.value()->baseUrl() + " and " +
                  server.value()->customCodeUrl() + ", data in " +
                  cloud_server::sql::describeTarget(config.dbPath));
  if (config.consolePort >= 0) {
    platform::trace("orvane-server: console and metrics at " + server.value()->consoleUrl());
  }

  int received = 0;
  // A signal that arrived during the start is still pending, so sigwait returns at once and it is
  // not lost. Both signals lead to the same orderly stop, so the number received is not looked at.
  sigwait(&signals, &received);
  platform::trace("orvane-server: stopping");
  server.value()->stop();
  return 0;
}
