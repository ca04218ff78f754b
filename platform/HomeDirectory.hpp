#pragma once

#include <string>
#include <string_view>

namespace hearthmill::platform {

// The user's home folder, found the same way for every use (the locator, the
// log folder, the settings store, the login item): $HOME when it is an
// absolute path, else the password database's entry; no trailing slash.
// Empty only when neither gives one.
std::string homeDirectory();

// The path without the slashes it ends with.
std::string withoutTrailingSlashes(std::string path);

// An XDG base folder: the variable's value when it is an absolute path, else
// the home folder joined with `underHome` (".config", ".local/state").
std::string xdgBaseDirectory(const char* variable, std::string_view underHome);

} // namespace hearthmill::platform
