#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/PlatformError.hpp"
#include "core/Time.hpp"

namespace hearthmill::platform {

// A whole regular file, or the error that stopped reading it.
struct WholeFileRead {
    std::optional<std::string> bytes;
    std::optional<PlatformError> error;

    // The path names nothing (as opposed to a file that cannot be read).
    bool missing() const;
};

// One read() sized by fstat. Only regular files are read: a FIFO or device
// put at the path would block or never end. A file larger than `limit` is
// not read (EFBIG).
WholeFileRead readWholeFile(const std::string& path,
                            std::size_t limit = std::numeric_limits<std::size_t>::max());

// Real snapshots stay well under 1 MiB; anything larger is not read at all.
inline constexpr std::size_t snapshotSizeLimit = std::size_t{16} << 20;

// The snapshot channel's view of a file: absent when it does not exist,
// empty bytes when it exists but cannot be read or is larger than
// snapshotSizeLimit (checked before anything is allocated).
std::optional<std::string> snapshotFileData(const std::string& path);

// The file's modification time; none when its attributes cannot be read.
std::optional<Instant> modificationTime(const std::string& path);

// A regular file (symbolic links followed) that the user may execute.
bool isExecutableFile(const std::string& path);

// Entry names of a directory, without "." and ".."; empty on any error.
std::vector<std::string> listDirectory(const std::string& path);

} // namespace hearthmill::platform
