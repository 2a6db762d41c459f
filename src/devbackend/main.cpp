// orvane-devbackend: a backend for trying the helper on this machine.
//   orvane-devbackend serve [--port 8787] [--base /api] [--key FILE] [--notice-status N]
//                           [--fail-notices N] [--fail-status 503] [--publish VERSION]
//                           [--download ENTRY] [--notice-delay MS]
//   orvane-devbackend pubkey [--key FILE]
//   orvane-devbackend token --kind access|link --sub ID [--ws ID] [--code CODE] [--name TEXT]
//                           [--email TEXT] [--ws-name TEXT] [--lid ID] [--lsec TEXT] [--ttl
//                           SECONDS]
//                           [--key FILE]
#include <csignal>
#include <cstdio>
#include <map>
#include <string_view>

#include "devbackend/devbackend.h"
#include "sys/console.h"
#include "sys/log.h"
#include "sys/stop.h"

namespace {

// The usage text: on standard output when asked for, else as the error it answers.
int usage(bool asked = false) {
  std::fputs(
      "usage: orvane-devbackend serve [--port 8787] [--base /api] [--key FILE] [--notice-status "
      "N]\n"
      "           [--fail-notices N] [--fail-status 503] [--publish VERSION] [--download ENTRY]\n"
      "           [--notice-delay MS]\n"
      "       orvane-devbackend token --kind access|link --sub ID [--ws ID] [--code CODE]\n"
      "           [--name TEXT] [--email TEXT] [--ws-name TEXT] [--lid ID] [--lsec TEXT]\n"
      "           [--ttl SECONDS] [--key FILE]\n",
      asked ? stdout : stderr);
  return asked ? 0 : 2;
}

bool isHelp(std::string_view a) {
  return a == "-h" || a == "-help" || a == "--help";
}

}  // namespace

int main(int argc, char** argv) {
  sys::PrepareStdio();
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (isHelp(command)) return usage(true);
  // A mistyped command must not leave a new key file behind.
  if (command != "serve" && command != "token" && command != "pubkey") return usage();
  std::map<std::string, std::string> opts = {
      {"port", "8787"},         {"base", "/api"},       {"key", "devbackend-key.json"},
      {"notice-status", "200"}, {"kind", "access"},     {"ttl", "300"},
      {"fail-notices", "0"},    {"fail-status", "503"}, {"notice-delay", "0"}};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (isHelp(a)) return usage(true);
    if (!a.starts_with("--") || i + 1 >= argc) return usage();
    opts[a.substr(2)] = argv[++i];
  }
  auto keys = devbackend::KeyPair::LoadOrCreate(opts["key"]);
  if (!keys) sys::Fatal(keys.error().message());

  if (command == "pubkey") {
    sys::Print(keys->PublicBase64() + "\n");
    return 0;
  }
  if (command == "token") {
    devbackend::TokenClaims s;
    s.kind = opts["kind"];
    s.sub = opts["sub"];
    s.ws = opts["ws"];
    s.code = opts["code"];
    s.name = opts["name"];
    s.email = opts["email"];
    s.wsName = opts["ws-name"];
    s.lid = opts["lid"];
    s.lsec = opts["lsec"];
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    s.iat = now;
    s.exp = now + std::stoll(opts["ttl"]);
    if (s.sub.empty()) return usage();
    sys::Print(devbackend::Mint(*keys, s) + "\n");
    return 0;
  }
  if (command != "serve") return usage();

  devbackend::Backend backend(*keys, opts["base"]);
  backend.SetNoticeStatus(std::stoi(opts["notice-status"]));
  backend.FailNextNotices(std::stoi(opts["fail-notices"]), std::stoi(opts["fail-status"]));
  backend.SetNoticeDelay(std::chrono::milliseconds(std::stoll(opts["notice-delay"])));
  backend.OnNotice([](const devbackend::ReceivedNotice& n) {
    sys::Print("notice " + n.kind + " " + n.body + " -> " + std::to_string(n.status) + "\n");
  });
  sys::StopContext stop;
  sys::OnInterrupt([&stop] { stop.Stop(); });
  if (auto r = backend.Start(std::stoi(opts["port"])); !r) sys::Fatal(r.error().message());
  sys::Print("development backend on " + backend.APIBase() + " (key " + keys->PublicBase64() +
             ")\n");
  if (!opts["publish"].empty()) {
    // Only shown to the owner, never fetched: an address of the form a release build accepts.
    const std::string entry = opts["download"].empty()
                                  ? "https://127.0.0.1/OrvaneConnect-" + opts["publish"] + ".exe"
                                  : opts["download"];
    util::json::Value file = {{"version", opts["publish"]}, {"files", {{"windows", entry}}}};
    backend.SetVersionFile(file.dump(2));
    sys::Print("version file on " + backend.VersionURL() + "\n");
  }
  stop.Wait();
  backend.Stop();
  return 0;
}
