#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/Variant.hpp"

namespace hearthmill::platform {

// The launcher tells the tray app it exec's where it is, for the login item.
inline constexpr const char* launcherVariable = "HEARTHMILL_MENUBAR_LAUNCHER";

// This process's executable as the kernel resolved it (/proc/self/exe), never
// taken from the environment; empty when it cannot be read.
std::string ownExecutable();

// The tray app's first step: takes the launcher's path from launcherVariable
// when it names an executable by an absolute path, and removes the variable
// from the environment, so no child (the CLI, a terminal, an opened file,
// and through them another install's launcher) inherits it.
void adoptLauncherPath();

// The program a user starts, which the login item runs: the adopted
// launcher, else this executable.
std::string launcherExecutable();

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The login item as an XDG autostart entry, <config>/autostart/<id>.desktop.
// "enabled" means the entry exists and is not hidden or switched off; an entry
// the user switched off in the session settings needs their approval again.
class AutostartEntry {
  public:
    // The variable that selects the environment of the app started.
    static constexpr std::string_view environmentVariable = "HEARTHMILL_MENUBAR_ENV";

    // The entry starts `executable` for `appEnv`, named by the option
    // --environment-id, so the session's own HEARTHMILL_MENUBAR_ENV cannot
    // turn it into another environment's item.
    AutostartEntry(std::string entryPath, std::string executable, std::string displayName,
                   std::string appEnv = "production");

    // The entry's file name without ".desktop", one per environment:
    // "hearthmill-menubar" for production, else that, '-' and the
    // environment's id (environmentId). Also names the instance guard.
    static std::string idFor(const Variant& variant);

    // ~/.config/autostart/<id>.desktop ($XDG_CONFIG_HOME when set), starting
    // the launcher for the variant's environment.
    static AutostartEntry forThisApp(const Variant& variant);
    // The same, starting `launcher`.
    static AutostartEntry forThisApp(const Variant& variant, std::string launcher);

    LoginItemStatus status() const;
    // nullopt on success, else the error's description.
    std::optional<std::string> install() const;
    std::optional<std::string> uninstall() const;

    const std::string& path() const { return path_; }
    // The entry's text: every value escaped as desktop entries ask, Exec
    // quoted by its own rules on top. TryExec names the executable, so a
    // desktop skips the entry once the app is uninstalled.
    std::string contents() const;

  private:
    std::string execLine() const;

    std::string path_;
    std::string executable_;
    std::string displayName_;
    std::string appEnv_;
};

// The three login-item operations, with their messages. `register` is a C++
// keyword, hence registerItem / unregisterItem.
class LaunchAtLogin {
  public:
    using Writer = std::function<void(std::string_view)>;

    // systemLog and standardError default to syslog and stderr.
    explicit LaunchAtLogin(AutostartEntry entry, Writer systemLog = {}, Writer standardError = {});

    bool isEnabled() const { return entry_.status() == LoginItemStatus::enabled; }
    LoginItemStatus status() const { return entry_.status(); }

    bool registerItem();
    bool unregisterItem();
    void toggle();

  private:
    AutostartEntry entry_;
    Writer systemLog_;
    Writer standardError_;
};

} // namespace hearthmill::platform
