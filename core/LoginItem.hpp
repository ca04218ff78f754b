#pragma once

#include <string>
#include <string_view>

#include "core/UserDefaults.hpp"

namespace hearthmill {

// Set once the first-launch registration is settled. Production's key.
inline constexpr std::string_view firstLaunchAttemptKey = "registeredLaunchAtLoginOnFirstLaunch";

// The key for one environment: every environment shares the settings file,
// and staging's first launch must not settle production's. Production keeps
// the plain key that settings stored before this already hold.
std::string firstLaunchAttemptKeyFor(std::string_view appEnv);

enum class FirstLaunchLaunchAtLogin { registerItem, remember, skip };

// Registers only an installed app, never one started from a build folder or
// a mounted image. Installed: the folder holding the app ends with
// "/Applications" (macOS) or is one of the usual program folders (Linux:
// /usr/bin, /usr/local/bin, ~/.local/bin).
FirstLaunchLaunchAtLogin firstLaunchLaunchAtLoginAction(std::string_view bundlePath,
                                                        bool alreadyAttempted,
                                                        bool currentlyEnabled);

void forgetFirstLaunchAttempt(UserDefaults& defaults, std::string_view appEnv);

} // namespace hearthmill
