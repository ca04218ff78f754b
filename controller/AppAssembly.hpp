#pragma once

// How the controller is put together over the real platform, the same in
// every mode; the Qt app adds its desktop operations and tray.

#include <memory>
#include <string>

#include "controller/ActionRunner.hpp"
#include "controller/AppDelegate.hpp"
#include "controller/ControllerPlatform.hpp"
#include "controller/EventLoop.hpp"
#include "core/SupportFacts.hpp"
#include "core/Variant.hpp"
#include "platform/FileUserDefaults.hpp"
#include "platform/LaunchAtLogin.hpp"

namespace hearthmill {

// The version this build calls itself.
std::string appVersion();

// What the controller is built over and what must outlive it.
struct AppServices {
    std::unique_ptr<platform::FileUserDefaults> defaults;
    std::shared_ptr<platform::LaunchAtLogin> login;
};

// The login item starts `launcher`; without one, the launcher this process
// is or was started by.
AppServices makeAppServices(const Variant& variant);
AppServices makeAppServices(const Variant& variant, std::string launcher);

struct AppAssembly {
    std::string appVersion;
    // The program the login item starts.
    std::string bundlePath;
    TrayHostKind trayHost = TrayHostKind::none;
    double pollLimit = AppDelegate::pollTimeout;
    MenuPresenter* presenter = nullptr;
    ActionRunner::Operations operations = realActionOperations();
    // Hand freed heap back to the system after a large render; a run that
    // ends once it has printed has nothing worth handing back.
    bool releaseFreedMemory = true;
    // See realControllerPlatform.
    std::shared_ptr<platform::RunStop> quitStop;
    // The login item's status is looked up once, then known until this app
    // registers or toggles it: for a run that prints one menu and ends, not
    // for an app that keeps showing it while the user may change it.
    bool loginItemReadOnce = false;
};

std::shared_ptr<AppDelegate> makeAppDelegate(const Variant& variant, EventLoop& loop,
                                             const AppServices& services, AppAssembly assembly);

} // namespace hearthmill
