#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hearthmill::platform {

// Replaces `path` with `bytes` so readers see the old file or the new one,
// never a half-written one: a temporary file beside it, fsync, rename. The
// file gets `mode`. Returns the errno of the first failing step, or 0.
int replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                          bool sync = true);

// Creates the folder and its missing parents with `mode`; 0 or an errno.
int makeDirectories(const std::string& path, unsigned mode);

} // namespace hearthmill::platform
