#pragma once

#include <string_view>

#include "UserDefaults.hpp"

namespace hearthmill {

// Set once the first-launch registration is settled.
inline constexpr std::string_view firstLaunchAttemptKey = "registeredLaunchAtLoginOnFirstLaunch";

enum class FirstLaunchLaunchAtLogin { registerItem, remember, skip };

// Registers only an installed app, never one started from a build folder or
// a mounted image. Installed: the folder holding the app ends with
// "/Applications" (macOS) or is one of the usual program folders (Linux:
// /usr/bin, /usr/local/bin, ~/.local/bin).
FirstLaunchLaunchAtLogin firstLaunchLaunchAtLoginAction(std::string_view bundlePath,
                                                        bool alreadyAttempted,
                                                        bool currentlyEnabled);

void forgetFirstLaunchAttempt(UserDefaults& defaults);

} // namespace hearthmill
