#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hearthmill::platform {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The login item as an XDG autostart entry, <config>/autostart/<id>.desktop.
// "enabled" means the entry exists and is not hidden or switched off; an entry
// the user switched off in the session settings needs their approval again.
class AutostartEntry {
  public:
    AutostartEntry(std::string entryPath, std::string executable, std::string displayName);

    // ~/.config/autostart/<id>.desktop ($XDG_CONFIG_HOME when set), starting
    // this process's executable.
    static AutostartEntry forThisApp(const std::string& id, const std::string& displayName);

    LoginItemStatus status() const;
    // nullopt on success, else the error's description.
    std::optional<std::string> install() const;
    std::optional<std::string> uninstall() const;

    const std::string& path() const { return path_; }
    // The entry's text: Exec quoted as the desktop-entry rules ask.
    std::string contents() const;

  private:
    std::string path_;
    std::string executable_;
    std::string displayName_;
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
