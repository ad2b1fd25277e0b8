// tablehockey: the game on the desktop stand-in for a phone. The device
// options (window or --headless, --realtime, --documents, --script, --seed,
// --start-screen ...) are the device runner's; the game adds where the two
// services are and how much it traces (--log-level). See --help.
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "game/main.h"
#include "game/screen_flow.h"
#include "platform/core/trace.h"
#include "platform/frontend/runner.h"
#include "settings/BuildSettings.h"
#include "settings/OrvaneSettings.h"
#include "settings/RellixSettings.h"

namespace {

// Accepts the text only if all of it is a number from 1 to 65535. "80x" stops before the end, ""
// does not parse, "-5" and "70000" parse but fail the range, and a number too big for int sets ec.
std::optional<int> port(std::string_view text) {
  int n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || ptr != text.data() + text.size() || n < 1 || n > 65535)
    return std::nullopt;
  return n;
}

// "HOST:PORT" (the port after the last colon).
std::string takeLookup(const std::string& value, game::ServiceEndpoints& into) {
  // Searching from the right leaves earlier colons in the host: "a:b:80" gives host "a:b" and port
  // 80. A colon at position 0 would mean an empty host, so ":80" is refused.
  const auto colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) return "takes HOST:PORT, got \"" + value + "\"";
  const auto p = port(std::string_view(value).substr(colon + 1));
  if (!p) return "bad port in \"" + value + "\" (1 to 65535)";
  // Both fields are set only after every check has passed, so a refused value leaves the earlier
  // host and port in place. The empty string returned means accepted; other text is the reason for
  // refusal.
  into.room.lookup_host = value.substr(0, colon);
  into.room.lookup_port = static_cast<std::uint16_t>(*p);
  return "";
}

// "http://HOST[:PORT]" or "https://HOST[:PORT]", a trailing "/" allowed; the
// service's own path is the cloud client's.
std::string takeCloud(const std::string& value, game::ServiceEndpoints& into) {
  std::string_view rest(value);
  std::string protocol;
  for (const char* p : {"http://", "https://"}) {
    if (rest.starts_with(p)) protocol = p;
  }
  if (protocol.empty())
    return "takes http://HOST[:PORT] or https://HOST[:PORT], got \"" + value + "\"";
  rest.remove_prefix(protocol.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos) return "takes no path, got \"" + value + "\"";
  int cloudPort = protocol == "https://" ? 443 : 80;
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    const auto p = port(rest.substr(colon + 1));
    if (!p) return "bad port in \"" + value + "\" (1 to 65535)";
    cloudPort = *p;
    rest = rest.substr(0, colon);
  }
  if (rest.empty()) return "needs a host, got \"" + value + "\"";
  const std::string host(rest);
  into.cloud.setLocalURL(protocol, host, cloudPort);
  // Built from the same protocol, host and port as the local URL, so the two cannot point at
  // different servers. The port is written out even when it is the default.
  into.cloud.setCustomCodeURL(protocol + host + ":" + std::to_string(cloudPort) +
                              std::string(cloud::OrvaneConfig::kLocalCustomCodePath));
  return "";
}

std::string helpText() {
  std::string out = "Screens (for --start-screen):";
  for (std::string_view name : game::kScreenNames) out += " " + std::string(name);
  out += "\n";
  return out;
}

}  // namespace

// Begins with the build settings in services, lets the options overwrite parts of it, and hands
// control to the device runner, whose callback creates and starts the game. The runner's result is
// the exit code.
int main(int argc, char** argv) {
  // The build settings unless the command line says otherwise.
  game::ServiceEndpoints services{.room = settings::rellixConfig(),
                                  .cloud = settings::orvaneConfig()};
  // These texts are made before an option can change services, so the help shows the build's own
  // values.
  const std::string defaultLookup =
      services.room.lookup_host + ":" + std::to_string(services.room.lookup_port);
  const std::string defaultCloud = std::string(settings::kCloudProtocol) + settings::kCloudHost +
                                   ":" + std::to_string(settings::kCloudPort);
  // The lambdas that change services hold it by reference, so it must outlive commandLine; both
  // are locals of main and last until the runner has returned.
  platform::frontend::GameCommandLine commandLine{
      .options =
          {
              {.flag = "--lookup",
               .valueName = "HOST:PORT",
               .help = "the room server's lookup service (default " + defaultLookup + ")",
               .take = [&](const std::string& v) { return takeLookup(v, services); }},
              {.flag = "--room-port",
               .valueName = "N",
               .help = "the room server's TCP and UDP port (default " +
                       std::to_string(services.room.rellix_port) + ")",
               .take = [&](const std::string& v) -> std::string {
                 const auto p = port(v);
                 if (!p) return "takes a port from 1 to 65535, got \"" + v + "\"";
                 services.room.rellix_port = static_cast<std::uint16_t>(*p);
                 return "";
               }},
              {.flag = "--cloud",
               .valueName = "URL",
               .help = "the cloud service, http://HOST:PORT (default " + defaultCloud + ")",
               .take = [&](const std::string& v) { return takeCloud(v, services); }},
              {.flag = "--log-level",
               .valueName = "LEVEL",
               .help = "info (default): services, logins, matches and faults, one line each; "
                       "verbose: also every text received, key and touch",
               .take = [](const std::string& v) -> std::string {
                 if (v != "info" && v != "verbose")
                   return "takes info or verbose, got \"" + v + "\"";
                 // Sets the trace level directly when the option is taken, without passing through
                 // services.
                 platform::setTraceDetail(v == "verbose");
                 return "";
               }},
          },
      .helpText = helpText()};
  // Owned by main rather than by the callback, so the game lives on after the callback that
  // creates it returns.
  std::unique_ptr<game::Main> game;
  const platform::frontend::DeviceFiles files{.assetDir = settings::kAssetDir,
                                              .fontFile = settings::kFontFile,
                                              .fontBoldFile = settings::kFontBoldFile};
  return platform::frontend::runDeviceMain(
      argc, argv, files, commandLine,
      [&](platform::engine::Engine& engine, const platform::frontend::DeviceOptions& options) {
        game = std::make_unique<game::Main>(engine);
        // Because services is captured by reference, the game gets the values as they stand when
        // this callback runs, including what the options have written by then.
        game->start({.startScreen = options.startScreen, .services = services});
      });
}
