// The entry point: options, settings, then either a one-shot command or the service run.
#include <build_config.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "app/handoff.h"
#include "app/installer.h"
#include "app/options.h"
#include "config/config.h"
#include "desktop/appwindow.h"
#include "desktop/browser.h"
#include "desktop/tray.h"
#include "desktop/ui_thread.h"
#include "http/http.h"
#include "i18n/i18n.h"
#include "server/server.h"
#include "sys/args.h"
#include "sys/broken_pipe.h"
#include "sys/console.h"
#include "sys/log.h"
#include "sys/memory.h"
#include "sys/process.h"
#include "sys/stop.h"
#include "util/text.h"

namespace app {
namespace {

// Writes the command-line settings: a new backend address replaces the stored one, an extra
// origin is added for good, nothing is ever removed.
util::Result<> storeCommandLine(config::Store& store, const Options& o) {
  return store.Update([&](config::Data& d) -> util::Result<> {
    if (!o.api.empty()) d.APIBase = util::TrimRight(o.api, '/');
    if (d.APIBase.empty()) d.APIBase = build::kDefaultAPI;
    std::vector<std::string> candidates;
    std::string_view defaults = build::kDefaultOrigins;
    for (size_t start = 0;;) {
      size_t comma = defaults.find(',', start);
      candidates.emplace_back(defaults.substr(start, comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    candidates.push_back(o.allowOrigin);
    for (const std::string& raw : candidates) {
      std::string c = util::TrimSpace(raw);
      if (c.empty()) continue;
      const std::string bare = util::TrimRight(c, '/');
      bool known = false;
      for (const std::string& have : d.AllowedOrigins)
        if (util::EqualFold(util::TrimRight(have, '/'), bare)) known = true;
      if (!known) d.AllowedOrigins.push_back(bare);
    }
    return {};
  });
}

bool releaseBuild() {
  return isRelease(build::kVersion);
}

// The version file's entry for this program. The native build stands in for it, so it is offered
// the same download.
constexpr const char* kPlatform = "windows";

// Shows the settings: the program's window, else a browser. A failure is logged; the owner can
// still open them from a second start. On the UI thread, which owns the window.
void openSettings(desktop::SettingsWindow& window, const std::string& url) {
  if (auto opened = desktop::OpenApp(window, url); !opened)
    sys::Log("settings: " + opened.error().message());
}

// A stop lets requests in progress finish for this long, then cuts them.
constexpr std::chrono::seconds kStopGrace{5};
// A cut request's thread ends within moments; one still running after this is stuck in a call
// that nothing can end from outside.
constexpr std::chrono::seconds kStopUnwind{5};

int runService(config::Store& store, const Options& o,
               const std::function<std::string()>& language) {
  // Held until the process ends: a later start hands over to this one from the moment it is taken.
  const std::optional<sys::InstanceLock> running = HandOff(store, o, language);
  if (!running) return 0;
  // A first plain start of a download offers to install it; the installed copy then runs instead.
  const util::Result<std::string> exe = sys::ExecutablePath();
  if (offerInstall(build::kVersion, o, exe, desktop::DefaultInstallPlaces()) &&
      !installOrOpen(*exe, language(), build::kVersion, DefaultInstaller(store)))
    return 0;

  // The main thread owns the windows and runs their loop; the server serves on a thread of its
  // own.
  auto ui = desktop::UIThread::Create();
  if (!ui) sys::Fatal(ui.error().message());
  // The settings window lives on that thread too, and goes before the loop's end is left.
  desktop::SettingsWindow window;
  sys::StopContext stop;
  // Every way to stop (the console's interrupt, the service's quit) ends the loop.
  stop.OnStop([&ui] { ui->Quit(); });
  sys::OnInterrupt([&stop] { stop.Stop(); });

  config::Data settings = store.Get();
  auto listener = server::Listen(static_cast<int>(settings.Port));
  if (!listener) sys::Fatal(listener.error().message());
  const int port = listener->Port();
  // The start-up benchmark times these moments from outside.
  const bool traceStart = !sys::EnvVar("ORVANE_TRACE_START").empty();
  if (traceStart) sys::Log("start: listening");

  // Without its own path the program cannot name what to start at sign-in: the switch is off.
  std::shared_ptr<server::Autostart> starter;
  if (exe) starter = std::make_shared<Starter>(*exe);
  // The icon, made on the UI thread once the loop runs; only that thread touches it.
  std::unique_ptr<desktop::TrayIcon> icon;
  const auto tooltip = [&language](bool paused) {
    return i18n::T(language(), paused ? "tray.tip.paused" : "tray.tip");
  };
  server::Server srv(
      store, build::kVersion, port,
      {.show =
           [&ui, &srv, &window] {
             // A second start's request: windows open on the thread that owns them.
             ui->Post([&window, url = srv.AdminURL()] { openSettings(window, url); });
           },
       .quit = [&stop] { stop.Stop(); },
       // The state is read on the UI thread, not taken from the call: of two changes made at
       // once, the tooltip then says how the last one left it, whichever told first.
       .pauseChanged =
           [&ui, &icon, &tooltip, &srv](bool) {
             ui->Post([&icon, &tooltip, &srv] {
               if (icon) icon->SetTooltip(tooltip(srv.Paused()));
             });
           },
       // Benchmarks switch the record off to measure what it costs.
       .recordActivity = sys::EnvVar("ORVANE_BENCH_NO_ACTIVITY").empty(),
       .autostart = std::move(starter)});

  http::Server httpServer({.handler = srv.Handler(),
                           .readHeaderTimeout = std::chrono::seconds(10),
                           .idleTimeout = std::chrono::seconds(120)});
  std::thread serving([&httpServer, l = std::move(*listener)]() mutable {
    try {
      httpServer.Serve(std::move(l));
    } catch (const std::exception& e) {
      sys::Fatal(std::string("http server: ") + e.what());
    }
  });

  std::vector<std::thread> tasks;
  tasks.emplace_back([&] { srv.RefreshKeys(stop); });
  if (releaseBuild() && *build::kVersionURL != '\0')
    tasks.emplace_back([&] { srv.CheckUpdates(stop, build::kVersionURL, kPlatform); });
  tasks.emplace_back([&] { srv.RunNotices(stop); });
  tasks.emplace_back([&] { srv.RunActivity(stop); });
  // The orderly stop: requests in progress end whole, the background tasks end. Once: after the
  // loop, or inside it when the session ends and the system would end the process right after.
  std::once_flag finished;
  http::Server::Stopped stopped;
  const auto finish = [&] {
    std::call_once(finished, [&] {
      stop.Stop();
      stopped = httpServer.Shutdown(kStopGrace, kStopUnwind);
      for (std::thread& t : tasks) t.join();
    });
  };
  // The icon, also with -background: the one way to the settings and to quit without a console.
  ui->Post([&] {
    auto made = desktop::TrayIcon::Run(
        stop, {.Tooltip = tooltip(srv.Paused()),
               .Open = [&srv, &window] { openSettings(window, srv.AdminURL()); },
               .Pause =
                   [&srv](bool pause) {
                     if (auto set = srv.SetPaused(pause); !set)
                       sys::Log("icon: " + set.error().message());
                   },
               .Quit = [&stop] { stop.Stop(); },
               .Labels =
                   [&language, &srv] {
                     const std::string now = language();
                     const bool paused = srv.Paused();
                     return desktop::TrayEntries{
                         .open = i18n::T(now, "tray.open"),
                         .pause = i18n::T(now, paused ? "sharing.resume" : "sharing.pause"),
                         .quit = i18n::T(now, "tray.quit"),
                         .paused = paused};
                   },
               .RightToLeft = [&language] { return i18n::RightToLeft(language()); },
               .EndSession = finish});
    if (made) {
      icon = std::move(*made);
      if (traceStart) sys::Log("start: icon shown");
    } else {
      sys::Log("icon: " + made.error().message());
    }
  });
  if (o.open || !o.background) {
    // The first opening of the settings, a moment after the banner.
    tasks.emplace_back([&] {
      if (!stop.WaitFor(std::chrono::milliseconds(300)))
        ui->Post([&srv, &window] { openSettings(window, srv.AdminURL()); });
    });
  }

  settings = store.Get();
  sys::Print("Orvane Connect " + std::string(build::kVersion) +
             " on http://127.0.0.1:" + std::to_string(port) + "/\n");
  if (settings.Links.empty()) {
    auto [code, until] = store.LinkCode(util::Instant::Now());
    sys::Print(LinkCodeLine(code, until.wall));
  }
  if (settings.Roots.empty())
    sys::Print("No folder shared yet: run orvane-helper -add-root \"D:\\\"\n");

  ui->Run();
  // A loop that ended of its own accord stops the rest all the same.
  stop.Stop();
  // On the thread that made them: the settings window and the icon go, with every reference to
  // the web view given back.
  window.Close();
  icon.reset();

  finish();
  if (stopped.stuck > 0) {
    // The last resort, here rather than in the server: only the program knows that nothing else
    // is left to finish, now that the background tasks have ended. Serve still waits for the
    // stuck threads, and they still use the server, so neither may go.
    sys::Fatal("stop: " + std::to_string(stopped.stuck) +
               " connection threads did not end after their requests were cut");
  }
  serving.join();
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  // Clients, pipes and consoles that go away end a write, never the program.
  sys::IgnoreBrokenPipe();
  sys::PrepareStdio();
  sys::LimitMemoryPools();
  std::vector<std::string> args = sys::Arguments(argc, argv);
  ParseResult parsed = ParseOptions(args);
  if (parsed.help || !parsed.error.empty()) {
    std::string text = parsed.error.empty() ? "" : parsed.error + "\n";
    text += Usage("orvane-helper");
    sys::WriteStream(stderr, text);
    return parsed.help ? 0 : 2;
  }
  const Options& o = parsed.options;
  if (o.version) {
    sys::Print(std::string(build::kVersion) + "\n");
    return 0;
  }
  std::string path = o.config;
  if (path.empty()) {
    auto p = config::DefaultPath();
    if (!p) sys::Fatal(p.error().message());
    path = *p;
  }
  auto store = config::Store::Open(path);
  if (!store) sys::Fatal("settings: " + store.error().message());
  if (auto r = storeCommandLine(**store, o); !r) sys::Fatal(r.error().message());

  // The language of message boxes and the icon, chosen afresh from the settings at each call.
  const std::function<std::string()> language = [&store = **store] {
    return i18n::Choose(store.Get().Lang);
  };
  if (RunCommand(**store, o)) return 0;
  return runService(**store, o, language);
}

}  // namespace app

int main(int argc, char** argv) {
  return app::Main(argc, argv);
}
