/*
 * Decides what a first launch does about starting at login, from the install location and two
 * flags, and names the stored key that marks the attempt for each environment. The decision itself
 * changes nothing; it only returns the action.
 */
#include "core/LoginItem.hpp"

namespace hearthmill {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first, or the subtraction would wrap around.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isInstalledFolder(std::string_view folder) {
    return endsWith(folder, "/Applications") || folder == "/usr/bin" ||
           folder == "/usr/local/bin" || endsWith(folder, "/.local/bin");
}

} // namespace

FirstLaunchLaunchAtLogin firstLaunchLaunchAtLoginAction(std::string_view bundlePath,
                                                        bool alreadyAttempted,
                                                        bool currentlyEnabled) {
    // Tested before the enabled flag, so an earlier attempt always ends in skip, even when the
    // item is now off.
    if (alreadyAttempted) {
        return FirstLaunchLaunchAtLogin::skip;
    }
    if (currentlyEnabled) {
        return FirstLaunchLaunchAtLogin::remember;
    }
    // "/Applications/X.app" gives "/Applications", which matches; a path without a slash gives an
    // empty folder and so skip.
    const auto slash = bundlePath.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view{} : bundlePath.substr(0, slash);
    return isInstalledFolder(folder) ? FirstLaunchLaunchAtLogin::registerItem
                                     : FirstLaunchLaunchAtLogin::skip;
}

std::string firstLaunchAttemptKeyFor(std::string_view appEnv) {
    if (appEnv == "production") {
        return std::string(firstLaunchAttemptKey);
    }
    return std::string(firstLaunchAttemptKey) + "." + std::string(appEnv);
}

void forgetFirstLaunchAttempt(UserDefaults& defaults, std::string_view appEnv) {
    // Shares the key builder, so other environments keep their entries.
    defaults.remove(firstLaunchAttemptKeyFor(appEnv));
}

} // namespace hearthmill
