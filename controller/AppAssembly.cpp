/*
 * Wires the controller to the real platform in two steps. makeAppServices creates the stored
 * settings and the login item, and makeAppDelegate then builds the log, action runner and platform
 * hooks around them. The delegate gets the settings as a bare pointer, so the AppServices must
 * outlive it, while the login item is shared with the callbacks that use it.
 */
#include "controller/AppAssembly.hpp"

#include <optional>

#include "controller/ControllerPlatform.hpp"
#include "platform/ClientLogFiles.hpp"
#include "platform/RandomUuid.hpp"
#include "platform/SystemFacts.hpp"
#include "platform/SystemLog.hpp"

namespace hearthmill {

namespace {
constexpr std::int64_t logMaxBytes = 1048576;
}

std::string appVersion() {
    const std::string_view version = HEARTHMILL_APP_VERSION;
    // A build that defines the version as empty text reports "0.0.0-dev".
    return version.empty() ? std::string("0.0.0-dev") : std::string(version);
}

AppServices makeAppServices(const Variant& variant) {
    return makeAppServices(variant, platform::launcherExecutable());
}

AppServices makeAppServices(const Variant& variant, std::string launcher) {
    AppServices s;
    s.defaults =
        std::make_unique<platform::FileUserDefaults>(platform::FileUserDefaults::standardPath());
    // Damaged settings don't stop the start; they only leave a line in the system log.
    if (s.defaults->foundDamaged()) {
        platform::writeSystemLog("Stored settings could not be read; starting with defaults.");
    }
    s.login = std::make_shared<platform::LaunchAtLogin>(
        platform::AutostartEntry::forThisApp(variant, std::move(launcher)));
    return s;
}

std::shared_ptr<AppDelegate> makeAppDelegate(const Variant& variant, EventLoop& loop,
                                             const AppServices& services, AppAssembly assembly) {
    // Replaces any generator the caller supplied, and must come before operations is moved into
    // the ActionRunner below.
    assembly.operations.newRequestId = [] { return platform::randomUuidText(); };

    AppDelegate::Dependencies deps;
    deps.loop = &loop;
    deps.variant = variant;
    deps.appVersion = assembly.appVersion;
    SupportFacts facts = platform::systemSupportFacts();
    // The tray host comes from the caller, and has to be filled in before the facts are handed to
    // the log operations.
    facts.trayHost = assembly.trayHost;
    deps.clientLog = std::make_unique<ClientLog>(platform::clientLogDirectory(variant.appEnv),
                                                 assembly.appVersion, variant.appEnv, logMaxBytes,
                                                 platform::realClientLogOperations(facts));
    deps.updateDefaults = services.defaults.get();
    deps.actionRunner = std::make_shared<ActionRunner>(loop, std::move(assembly.operations));
    deps.platform = realControllerPlatform(variant, assembly.pollLimit, assembly.quitStop);
    if (!assembly.releaseFreedMemory) {
        deps.platform.releaseFreedMemory = nullptr;
    }
    deps.newId = [] { return platform::randomUuidText(); };
    auto login = services.login;
    if (assembly.loginItemReadOnce) {
        // The three callbacks share this one value through the pointer; an empty optional means
        // the status has not been looked up yet.
        auto known = std::make_shared<std::optional<bool>>();
        deps.loginItem.isEnabled = [login, known] {
            if (!known->has_value()) {
                *known = login->isEnabled();
            }
            return **known;
        };
        deps.loginItem.registerItem = [login, known] {
            // Forgotten before the call, so the next isEnabled asks the login item again whether
            // or not registering worked. toggle does the same.
            known->reset();
            return login->registerItem();
        };
        deps.loginItem.toggle = [login, known] {
            known->reset();
            login->toggle();
        };
    } else {
        deps.loginItem.isEnabled = [login] { return login->isEnabled(); };
        deps.loginItem.registerItem = [login] { return login->registerItem(); };
        deps.loginItem.toggle = [login] { login->toggle(); };
    }
    deps.loginItem.bundlePath = assembly.bundlePath;
    deps.presenter = assembly.presenter;
    return AppDelegate::make(std::move(deps));
}

} // namespace hearthmill
