#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/Variant.hpp"

namespace hearthmill::platform {

// The program a user starts: the launcher that exec'd this process when it
// says so (in `launcherVariable`, an absolute path), else this executable.
inline constexpr const char* launcherVariable = "HEARTHMILL_MENUBAR_LAUNCHER";
std::string launcherExecutable();

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The login item as an XDG autostart entry, <config>/autostart/<id>.desktop.
// "enabled" means the entry exists and is not hidden or switched off; an entry
// the user switched off in the session settings needs their approval again.
class AutostartEntry {
  public:
    // The variable that selects the environment of the app started.
    static constexpr std::string_view environmentVariable = "HEARTHMILL_MENUBAR_ENV";

    // An entry for an environment other than production starts the
    // executable with HEARTHMILL_MENUBAR_ENV set to it.
    AutostartEntry(std::string entryPath, std::string executable, std::string displayName,
                   std::string appEnv = "production");

    // The entry's file name without ".desktop": one plain name per environment.
    static std::string idFor(const Variant& variant);

    // ~/.config/autostart/<id>.desktop ($XDG_CONFIG_HOME when set), starting
    // this process's executable for the variant's environment.
    static AutostartEntry forThisApp(const Variant& variant);

    LoginItemStatus status() const;
    // nullopt on success, else the error's description.
    std::optional<std::string> install() const;
    std::optional<std::string> uninstall() const;

    const std::string& path() const { return path_; }
    // The entry's text: Exec quoted as the desktop-entry rules ask.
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
