/*
 * Runs a private PostgreSQL server as a child process of the test: start() finds the programs,
 * picks the account, makes the folder, lets initdb finish and then launches the server. launch()
 * counts the server as up only once a real connection succeeds. server_ holds the pid that
 * stopServer() signals, and -1 makes a stop do nothing. A stop and a new start use the same folder
 * and port, so databases survive the pause. The shared cluster is tried once per process under one
 * mutex, and a failure is kept with its reason for later callers.
 */
#include "postgres_cluster/postgres_cluster.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud_server/sql/database.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder of initdb and postgres: TH_POSTGRES_BIN, else the newest
// /usr/lib/postgresql/N/bin (Debian), else the PATH.
std::string findBinDir() {
  // Both programs are needed, initdb to make the data folder and postgres to serve it, so a folder
  // with just one of them is passed over.
  auto holdsServer = [](const fs::path& dir) {
    return fs::exists(dir / "initdb") && fs::exists(dir / "postgres");
  };
  // The variable is final when set: a folder without both programs gives an empty result, not a
  // search elsewhere.
  if (const char* given = std::getenv("TH_POSTGRES_BIN")) {
    return holdsServer(given) ? std::string(given) : std::string();
  }
  std::error_code ec;
  int newest = -1;
  std::string found;
  // With the error code, a missing folder gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    // Compared as numbers, so 16 beats 9, which text order would get wrong. A name that is no
    // number reads as 0.
    const int version = std::atoi(name.c_str());
    if (version > newest && holdsServer(entry.path() / "bin")) {
      newest = version;
      found = (entry.path() / "bin").string();
    }
  }
  if (!found.empty()) return found;
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  // Takes one folder off the front per turn: "/a::/b" gives "/a", an empty entry that is skipped,
  // then "/b", where no colon is left and the loop ends.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && holdsServer(dir)) return dir;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return {};
}

struct Account {
  bool switchUser = false;  // we are root: run as uid/gid
  uid_t uid = 0;
  gid_t gid = 0;
};

platform::Result<Account> serverAccount() {
  // Without root there is no user to change to, and the server runs as whoever runs the test.
  if (geteuid() != 0) return Account{};
  const passwd* user = getpwnam("postgres");
  if (!user) {
    return platform::Error{
        "running as root, and there is no user \"postgres\" to run the "
        "server as (the Debian package postgresql makes it)"};
  }
  return Account{true, user->pw_uid, user->pw_gid};
}

// Starts args[0] with its output appended to logPath, as the account; a
// server (endWithUs) gets SIGQUIT, its immediate stop, when we end.
pid_t spawn(const std::vector<std::string>& args, const std::string& logPath,
            const Account& account, bool endWithUs) {
  // The pointers borrow from args, which outlives the exec. The array is built before the fork
  // because the child of a threaded process must not allocate memory.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork, so that the child can tell whether its parent died before the death
  // signal was set up.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork, then exec.
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int none = open("/dev/null", O_RDONLY);
  // 126 stands for a failed preparation, 127 below for a failed exec. The log is opened before the
  // change of user, and its descriptor stays usable afterwards.
  if (log < 0 || none < 0) _exit(126);
  dup2(none, 0);
  dup2(log, 1);
  dup2(log, 2);
  if (account.switchUser) {
    // The groups go first: once setuid has given up root, the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) {
      _exit(126);
    }
  }
  // After the change of user, which clears it.
  if (endWithUs && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(126);
  execv(argv[0], argv.data());
  _exit(127);
}

// Waits for pid up to timeout; its exit status, or -1 while it still runs.
int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    // The look comes before the deadline check, so a timeout of 0 still looks once; launch()
    // relies on that.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A death by signal n is given as 128 + n, so SIGKILL (9) reads as 137. Either way the process
    // is reaped here, and its pid may be reused.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return 255;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// At most the last 2000 bytes, to keep error messages short; an unreadable file gives empty text.
std::string tailOf(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Binds to port 0 so that the kernel picks a free port, reads it back and lets it go. The port is
// not reserved afterwards, which is why start() retries. 0 means failure.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Folders of clusters whose test process died without stopping them (their
// servers ended with it): removed by the next one.
void removeAbandonedFolders() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("th-pg-")) continue;
    std::ifstream in(entry.path() / "owner.pid");
    pid_t owner = 0;
    // A folder without a readable pid is left alone; its owner may have just made it and not yet
    // written the file.
    if (!(in >> owner) || owner <= 0) continue;
    // Signal 0 only asks whether the process exists. Only ESRCH means it is gone; EPERM means that
    // it lives under another user, so its folder stays.
    if (kill(owner, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
}

std::mutex sharedMutex;
std::unique_ptr<PostgresCluster> shared;
std::string sharedReason;
bool sharedTried = false;

}  // namespace

platform::Result<std::unique_ptr<PostgresCluster>> PostgresCluster::start() {
  // The constructor is private, so make_unique cannot be used. From here on an early return
  // destroys the cluster, which removes its folder.
  std::unique_ptr<PostgresCluster> cluster(new PostgresCluster());
  cluster->binDir_ = findBinDir();
  if (cluster->binDir_.empty()) {
    return platform::Error{platform::ErrorKind::NotFound,
                           "the PostgreSQL server programs (initdb, postgres) are not installed "
                           "(Debian package postgresql; or set TH_POSTGRES_BIN)"};
  }
  auto account = serverAccount();
  if (!account) return account.error();
  removeAbandonedFolders();
  char folder[] = "/tmp/th-pg-XXXXXX";
  if (!mkdtemp(folder)) return platform::Error{"cannot make a folder for the cluster"};
  cluster->folder_ = folder;
  std::ofstream(cluster->folder_ + "/owner.pid") << getpid() << '\n';
  // mkdtemp makes the folder for its owner alone, so without this the user postgres could not
  // create the data in it.
  if (account->switchUser && chown(folder, account->uid, account->gid) != 0) {
    return platform::Error{"cannot give the cluster's folder to the user postgres"};
  }
  const std::string log = cluster->folder_ + "/initdb.log";
  const pid_t initdb =
      spawn({cluster->binDir_ + "/initdb", "-D", cluster->folder_ + "/data", "-A", "trust", "-U",
             "postgres", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
            log, account.value(), false);
  // waitFor() gives -1 for an initdb still running after two minutes, which counts as a failure
  // too.
  if (initdb < 0 || waitFor(initdb, std::chrono::seconds(120)) != 0) {
    return platform::Error{"initdb failed: " + tailOf(log)};
  }
  // A port that another process takes between our look and the server's
  // bind makes the server stop at once: another port, a few times.
  for (int attempt = 0;; ++attempt) {
    cluster->port_ = freePort();
    auto launched = cluster->launch();
    if (launched) break;
    // Attempts 0 to 4: five launches at most.
    if (attempt >= 4) return launched.error();
  }
  return cluster;
}

platform::Result<void> PostgresCluster::launch() {
  auto account = serverAccount();
  if (!account) return account.error();
  const std::string log = folder_ + "/server.log";
  // Durability off: a test's data need not survive a crash of the machine.
  server_ = spawn(
      {binDir_ + "/postgres", "-D", folder_ + "/data", "-p", std::to_string(port_), "-k", folder_,
       "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
       "full_page_writes=off", "-c", "shared_buffers=16MB", "-c", "max_connections=100"},
      log, account.value(), true);
  if (server_ < 0) return platform::Error{"cannot start the PostgreSQL server"};
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (waitFor(server_, std::chrono::milliseconds(0)) >= 0) {
      // The process is already reaped, so its pid must not be signalled by a later stop.
      server_ = -1;
      return platform::Error{"the PostgreSQL server stopped: " + tailOf(log)};
    }
    if (auto connection = cloud_server::sql::openDatabase(uri())) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return platform::Error{"the PostgreSQL server did not accept connections: " + tailOf(log)};
}

PostgresCluster::~PostgresCluster() {
  (void)stopServer();
  std::error_code ec;
  // Comes after the stop, since the server works in this folder. The name is empty when start()
  // failed before making one.
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string PostgresCluster::uri(const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

platform::Result<std::string> PostgresCluster::createDatabase() {
  auto connection = cloud_server::sql::openDatabase(uri());
  if (!connection) return connection.error();
  // The pid and a counter keep names apart: process 4321 makes test_4321_1, then test_4321_2.
  // Digits, letters and underscores need no quoting in the SQL.
  const std::string name = "test_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  if (auto made = connection.value()->execScript("CREATE DATABASE " + name); !made) {
    return made.error();
  }
  return uri(name);
}

platform::Result<void> PostgresCluster::stopServer() {
  if (server_ < 0) return {};
  const pid_t server = server_;
  // Cleared before the wait, so that even a failed stop is not repeated on this pid by the
  // destructor.
  server_ = -1;
  kill(server, SIGINT);  // fast shutdown: sessions end, the data is written
  if (waitFor(server, std::chrono::seconds(30)) >= 0) return {};
  kill(server, SIGKILL);
  waitFor(server, std::chrono::seconds(10));
  return platform::Error{"the PostgreSQL server did not stop in 30 s"};
}

platform::Result<void> PostgresCluster::startServer() {
  if (server_ >= 0) return {};
  return launch();
}

PostgresCluster* sharedPostgresCluster() {
  std::lock_guard lock(sharedMutex);
  if (!sharedTried) {
    // Set before the attempt, so that a failed start, which can take minutes, is not repeated by
    // each test.
    sharedTried = true;
    auto started = PostgresCluster::start();
    if (started) {
      shared = std::move(started.value());
    } else {
      sharedReason = "PostgreSQL unavailable: " + started.error().message;
    }
  }
  // The pointer stays owned by shared; callers must not delete it.
  return shared.get();
}

std::string postgresUnavailableReason() {
  std::lock_guard lock(sharedMutex);
  return sharedReason;
}

platform::Result<std::string> cloudTestDatabase(const std::string& sqlitePath) {
  const char* engine = std::getenv("TH_CLOUD_TEST_DB");
  if (!engine || std::string_view(engine) != "postgres") return sqlitePath;
  PostgresCluster* cluster = sharedPostgresCluster();
  if (!cluster) return platform::Error{platform::ErrorKind::NotFound, postgresUnavailableReason()};
  return cluster->createDatabase();
}

}  // namespace test_support
