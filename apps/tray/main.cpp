// hearthmill-menubar: the tray app's entry point. Its options are in
// CommandLine.hpp (and --help).

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/AppAssembly.hpp"
#include "controller/AppDelegate.hpp"
#include "controller/CommandLine.hpp"
#include "controller/HeadlessPresenters.hpp"
#include "core/LoginItem.hpp"
#include "platform/ClientLogFiles.hpp"
#include "platform/FileUserDefaults.hpp"
#include "platform/LaunchAtLogin.hpp"
#include "platform/LocatorEnvironment.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/RandomUuid.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/SystemFacts.hpp"
#include "platform/SystemLog.hpp"
#include "tray/DesktopOperations.hpp"
#include "tray/IconRenderer.hpp"
#include "tray/PlatformChoice.hpp"
#include "tray/QtEventLoop.hpp"
#include "tray/Screenshots.hpp"
#include "tray/SessionSleepWatcher.hpp"
#include "tray/TrayHost.hpp"
#include "tray/TrayPresenter.hpp"

namespace {

using namespace hearthmill;

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// SIGTERM and SIGINT end the event loop, so termination runs in order.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

void quitOnSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
}

// A small non-modal about box, with its credits' "Privacy" link; the menu
// stays usable while it is open.
void showAbout(const Variant& variant) {
    auto* box =
        new QMessageBox(QMessageBox::Information, QString::fromStdString(variant.displayName()),
                        QString::fromStdString(variant.displayName() + " " + appVersion()));
    box->setIconPixmap(QGuiApplication::windowIcon().pixmap(64, 64));
    box->setInformativeText(QStringLiteral("<a href=\"%1\">Privacy</a>")
                                .arg(QStringLiteral(HEARTHMILL_PRIVACY_URL).toHtmlEscaped()));
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
    box->activateWindow();
}

int unregisterLoginItem(const Variant& variant) {
    platform::FileUserDefaults defaults(platform::FileUserDefaults::standardPath());
    forgetFirstLaunchAttempt(defaults, variant.appEnv);
    defaults.synchronize();
    platform::LaunchAtLogin login(platform::AutostartEntry::forThisApp(variant));
    return login.unregisterItem() ? 0 : 1;
}

std::vector<std::string_view> argumentsOf(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

// Usage on standard error and status 2 for what is neither ours nor Qt's.
int rejectUnknown(const CommandLine& line) {
    std::fputs(unknownOptionText(line).c_str(), stderr);
    return unknownOptionStatus;
}

// How the desktop knows the app: SNI hosts, notifications and the about box
// show the display name ("Hearthmill Staging" outside production) and the
// icon the installed launcher entry names.
void announceIdentity(const Variant& variant) {
    // Qt titles the StatusNotifierItem with the application name, so it is
    // the display name: "Hearthmill", or "Hearthmill Staging" and the like.
    QCoreApplication::setApplicationName(QString::fromStdString(variant.displayName()));
    QCoreApplication::setApplicationVersion(QString::fromStdString(appVersion()));
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(variant.displayName()));
    QGuiApplication::setDesktopFileName(QStringLiteral(HEARTHMILL_DESKTOP_ID));
    QGuiApplication::setWindowIcon(
        IconRenderer::applicationIcon(QStringLiteral(HEARTHMILL_DESKTOP_ID)));
}

std::shared_ptr<AppDelegate> makeDelegate(const Variant& variant, EventLoop& loop,
                                          const AppServices& services, MenuPresenter* presenter,
                                          bool hasTray) {
    AppAssembly assembly;
    addDesktopOperations(assembly.operations, variant.displayName());
    assembly.appVersion = appVersion();
    assembly.bundlePath = platform::launcherExecutable();
    assembly.trayHost = hasTray ? detectTrayHost() : TrayHostKind::none;
    assembly.presenter = presenter;
    return makeAppDelegate(variant, loop, services, std::move(assembly));
}

// The tray's entries reach the controller while it exists.
void connectTray(TrayPresenter& tray, const std::shared_ptr<AppDelegate>& delegate,
                 const Variant& variant) {
    std::weak_ptr<AppDelegate> weak = delegate;
    const auto call = [weak](void (AppDelegate::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock()) {
                (self.get()->*member)();
            }
        };
    };
    TrayPresenter::Handlers handlers;
    handlers.perform = [weak](const MenuAction& action) {
        if (auto self = weak.lock()) {
            self->perform(action);
        }
    };
    handlers.menuWillOpen = call(&AppDelegate::menuWillOpen);
    handlers.menuDidClose = call(&AppDelegate::menuDidClose);
    handlers.menuAboutToShow = [weak](std::function<void()> refreshed) {
        if (auto self = weak.lock()) {
            self->menuAboutToShow(std::move(refreshed));
        } else {
            refreshed();
        }
    };
    handlers.toggleLaunchAtLogin = call(&AppDelegate::toggleLaunchAtLogin);
    handlers.about = [variant] { showAbout(variant); };
    handlers.quit = [] { QCoreApplication::quit(); };
    tray.setHandlers(std::move(handlers));
}

// An exit status when another process already runs this environment: it
// has been asked to open its menu (0), or it is not answering (1); none when
// this process is the one to run.
std::optional<int> claimInstance(const Variant& variant,
                                 std::unique_ptr<platform::SingleInstance>& instance) {
    const auto directory = platform::SingleInstance::runtimeDirectory();
    if (!directory) {
        return std::nullopt;
    }
    const std::string name = platform::AutostartEntry::idFor(variant);
    auto claim = platform::SingleInstance::claim(*directory, name);
    switch (claim.status) {
    case platform::SingleInstance::Status::first:
        instance = std::move(claim.instance);
        return std::nullopt;
    case platform::SingleInstance::Status::unguarded:
        return std::nullopt;
    case platform::SingleInstance::Status::running:
        if (!platform::SingleInstance::askToOpenMenu(*directory, name)) {
            std::fprintf(stderr,
                         "hearthmill-menubar: %s is already running but is not answering.\n",
                         variant.displayName().c_str());
            return 1;
        }
        std::fprintf(stderr, "hearthmill-menubar: %s is already running; opening its menu there.\n",
                     variant.displayName().c_str());
        return 0;
    }
    return std::nullopt;
}

// Another launch for this environment asks for the menu.
void listenForOpenMenu(platform::SingleInstance& instance, QObject* owner,
                       std::function<void()> openMenu) {
    if (instance.listeningSocket() < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(instance.listeningSocket(), QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [&instance, openMenu = std::move(openMenu)] {
                         if (instance.acceptRequest()) {
                             openMenu();
                         }
                     });
}

// A resume refreshes at once (the staleness timer also notices one).
void watchSleep(const std::shared_ptr<AppDelegate>& delegate, QObject* owner) {
    std::weak_ptr<AppDelegate> weak = delegate;
    new SessionSleepWatcher(
        QDBusConnection::systemBus(),
        [weak] {
            if (auto self = weak.lock()) {
                self->machineWillSleep();
            }
        },
        [weak] {
            if (auto self = weak.lock()) {
                self->machineDidWake();
            }
        },
        owner);
}

// The modes that answer at once, before any application object exists;
// nullopt for the ones that run one.
std::optional<int> answerAtOnce(const CommandLine& line) {
    switch (line.mode) {
    case CommandLine::Mode::unregisterLoginItem:
        return unregisterLoginItem(platform::detectVariant());
    case CommandLine::Mode::help:
        std::fputs(usageText().c_str(), stdout);
        return 0;
    case CommandLine::Mode::version:
        std::printf("hearthmill-menubar %s\n", appVersion().c_str());
        return 0;
    case CommandLine::Mode::printMenu:
        // The launcher prints the menu without loading Qt and never hands
        // --print-menu on.
        std::fputs("hearthmill-menubar-qt: --print-menu is run by hearthmill-menubar\n", stderr);
        return unknownOptionStatus;
    case CommandLine::Mode::screenshot:
    case CommandLine::Mode::tray:
        return std::nullopt;
    }
    return std::nullopt;
}

// Pictures are drawn even without a screen.
bool wantsGui(const CommandLine& line) {
    return hasDisplay() || line.mode == CommandLine::Mode::screenshot;
}

// Qt aborts when its platform plugin cannot start: another plugin that can
// is chosen instead, and where none can, one line says what is missing and
// the app ends with status 1. Pictures fall back to drawing offscreen.
bool preparePlatform(const CommandLine& line, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform") {
            return true; // the user's choice, as Qt takes it
        }
    }
    const bool pictures = line.mode == CommandLine::Mode::screenshot;
    if (pictures && !hasDisplay()) {
        return true;
    }
    const PlatformChoice choice = choosePlatform(readDisplayFacts());
    if (choice.failure && pictures) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (choice.failure) {
        std::fprintf(stderr, "%s\n", choice.failure->c_str());
        return false;
    } else if (choice.platform) {
        setenv("QT_QPA_PLATFORM", choice.platform->c_str(), 1);
    }
    return true;
}

// A QApplication when the mode wants one, which takes Qt's own options out
// of argv; what is left must be ours, or this is null after the usage.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool gui,
                                                  CommandLine& line, const Variant& variant) {
    if (!gui) {
        return std::make_unique<QCoreApplication>(argc, argv);
    }
    if (line.mode == CommandLine::Mode::screenshot && !hasDisplay()) {
        // Pictures need no screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    auto app = std::make_unique<QApplication>(argc, argv);
    line = parseCommandLine(argumentsOf(argc, argv));
    if (!line.unknown.empty()) {
        rejectUnknown(line);
        return nullptr;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    announceIdentity(variant);
    return app;
}

// The menu as the first answer shows it, then the pictures.
void startScreenshots(AppDelegate& delegate, EventLoop& loop, TrayPresenter& tray,
                      const Variant& variant, const QString& folder, int& status) {
    auto taken = std::make_shared<bool>(false);
    delegate.onPollHandled = [&delegate, &status, &tray, &variant, &loop, folder, taken] {
        if (*taken) {
            return;
        }
        *taken = true;
        loop.postToMain([&delegate, &status, &tray, &variant, folder] {
            delegate.render();
            const auto failed = writeScreenshots(tray, variant.badgeLetter(), folder);
            if (failed) {
                std::fprintf(stderr, "hearthmill-menubar: %s\n", failed->c_str());
            }
            status = failed ? 1 : 0;
            QCoreApplication::quit();
        });
    };
    delegate.applicationDidFinishLaunching(false);
}

void startTray(const std::shared_ptr<AppDelegate>& delegate, QObject* owner) {
    if (!hasDisplay()) {
        std::fputs("hearthmill-menubar: no display; running without a tray.\n", stderr);
    }
    watchSleep(delegate, owner);
    delegate->applicationDidFinishLaunching(true);
}

// Builds the controller and its presenter, starts the chosen flow and runs
// the event loop until it ends.
int runApplication(QCoreApplication& app, const CommandLine& line, const Variant& variant,
                   platform::SingleInstance* instance) {
    // Workers may still post a result while the process ends; the loop
    // outlives them by never being destroyed (held by a static, so it is
    // still reachable at exit rather than lost).
    static auto* const loop = new QtEventLoop();
    AppServices services = makeAppServices(variant);
    // The tray where a GUI application object exists; otherwise (no
    // display) the menu is only kept.
    RecordingPresenter recorder;
    std::unique_ptr<TrayPresenter> tray;
    if (qobject_cast<QApplication*>(&app) != nullptr) {
        tray = std::make_unique<TrayPresenter>(variant.displayName(), variant.badgeLetter());
    }
    auto delegate =
        makeDelegate(variant, *loop, services,
                     tray ? static_cast<MenuPresenter*>(tray.get()) : &recorder, tray != nullptr);
    if (tray) {
        connectTray(*tray, delegate, variant);
    }
    if (instance != nullptr) {
        listenForOpenMenu(*instance, &app, [&tray] {
            if (tray) {
                tray->openMenu();
            }
        });
    }

    int status = 0;
    if (line.mode == CommandLine::Mode::screenshot && tray) {
        startScreenshots(*delegate, *loop, *tray, variant,
                         QString::fromStdString(*line.screenshotFolder), status);
    } else {
        startTray(delegate, &app);
    }
    app.exec();
    delegate->applicationWillTerminate();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything starts a thread or a child.
    platform::adoptLauncherPath();
    platform::keepChildExitStatuses();
    CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    adoptEnvironmentOption(line);
    if (const auto answered = answerAtOnce(line)) {
        return *answered;
    }
    const bool gui = wantsGui(line);
    // Without a QApplication, Qt's own options are known by name.
    if (!gui && !line.unknown.empty()) {
        return rejectUnknown(line);
    }

    const Variant variant = platform::detectVariant();
    // Declared first so it outlives the application object and its notifier.
    std::unique_ptr<platform::SingleInstance> instance;
    if (gui && !preparePlatform(line, argc, argv)) {
        return 1;
    }
    const auto app = makeApplication(argc, argv, gui, line, variant);
    if (!app) {
        return unknownOptionStatus;
    }
    quitOnSignals();
    // Only a normal tray launch is the environment's one instance.
    if (line.mode == CommandLine::Mode::tray) {
        if (const auto status = claimInstance(variant, instance)) {
            return *status;
        }
    }
    return runApplication(*app, line, variant, instance.get());
}
