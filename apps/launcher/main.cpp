// hearthmill-menubar: what the user runs. It links no Qt: --print-menu runs
// here (and only here) over a plain event loop, and everything else execs the tray app
// (hearthmill-menubar-qt, beside this program or in its libexec folder).
// Loading Qt and the desktop libraries costs many times a --print-menu run.

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "controller/AppAssembly.hpp"
#include "controller/CommandLine.hpp"
#include "controller/MenuPrintout.hpp"
#include "controller/PlainEventLoop.hpp"
#include "platform/LaunchAtLogin.hpp"
#include "platform/LocatorEnvironment.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/RunStop.hpp"

namespace {

using namespace hearthmill;

PlainEventLoop* signalLoop = nullptr;
platform::RunStop* signalStop = nullptr;

void onSignal(int) {
    if (signalLoop != nullptr) {
        signalLoop->quitFromSignal();
    }
    // The launch poll runs on this thread: its child is stopped from here.
    if (signalStop != nullptr) {
        signalStop->request();
    }
}

// --print-menu: the launch poll and the menu-open refresh, then the menu
// printed once; the exit status says whether it shows the CLI's payload.
int pollAndPrintMenu(const CommandLine& line) {
    // A later poll's short-lived thread: an arena of its own costs more to
    // map and fault in than sharing the main one.
    ::mallopt(M_ARENA_MAX, 1);
    // The process ends after one printout: large blocks from the heap, and
    // nothing handed back, spare the kernel mapping, faulting in and
    // unmapping the same pages again as the output and document grow.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    const Variant variant = platform::detectVariant();
    // Workers may still post a result while the process ends; the loop
    // outlives them by never being destroyed. The launch poll runs in place;
    // a poll of the menu opening, when there is one, on a thread.
    auto* loop = new PlainEventLoop(PlainEventLoop::Workers::inPlaceUntilRun);
    signalLoop = loop;
    // Never destroyed either: a signal may come until the process is gone.
    signalStop = new platform::RunStop();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // The printout neither registers nor toggles the login item: it needs
    // the item's status, not the program the item would start.
    const AppServices services = makeAppServices(variant, std::string());
    AppAssembly assembly;
    assembly.appVersion = appVersion();
    assembly.loginItemReadOnce = true;
    assembly.pollLimit = line.pollLimit.value_or(AppDelegate::pollTimeout);
    // No presenter: the printout lays the menu out itself, once.
    assembly.releaseFreedMemory = false;
    assembly.quitStop = std::shared_ptr<platform::RunStop>(signalStop, [](platform::RunStop*) {});
    auto delegate = makeAppDelegate(variant, *loop, services, std::move(assembly));
    // Stopped before printing (a signal): nothing was shown.
    int status = 1;
    MenuPrintout::start(delegate, *loop, [&status, loop](const std::string& text, int result) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        status = result;
        loop->quit();
    });
    loop->run();
    delegate->applicationWillTerminate();
    return status;
}

int execTrayApp(char** argv) {
    // Only where this program is: never a path another process passed on.
    const std::string self = platform::ownExecutable();
    const std::filesystem::path dir = std::filesystem::path(self).parent_path();
    const std::filesystem::path candidates[] = {
        dir / HEARTHMILL_TRAY_APP,
        dir / HEARTHMILL_TRAY_APP_FOLDER / HEARTHMILL_TRAY_APP,
    };
    // The tray app's login item starts this program, not itself.
    setenv(platform::launcherVariable, self.c_str(), 1);
    for (const auto& candidate : candidates) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            ::execv(candidate.c_str(), argv);
            std::fprintf(stderr, "hearthmill-menubar: cannot start %s: %s\n", candidate.c_str(),
                         std::strerror(errno));
            return 127;
        }
    }
    std::fprintf(stderr, "hearthmill-menubar: the tray app %s is not installed beside %s\n",
                 HEARTHMILL_TRAY_APP, self.c_str());
    return 127;
}

} // namespace

int main(int argc, char** argv) {
    // The variable is for the tray app this execs. One inherited (from a
    // tray app's child) names another launcher: neither it nor the CLI this
    // runs gets it.
    ::unsetenv(platform::launcherVariable);
    platform::keepChildExitStatuses();
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const CommandLine line = parseCommandLine(arguments);
    adoptEnvironmentOption(line);
    // Qt's own options are known by name here, as in the tray app.
    if (line.mode == CommandLine::Mode::printMenu) {
        if (!line.unknown.empty()) {
            std::fputs(unknownOptionText(line).c_str(), stderr);
            return unknownOptionStatus;
        }
        return pollAndPrintMenu(line);
    }
    return execTrayApp(argv);
}
