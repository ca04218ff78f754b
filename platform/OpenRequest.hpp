#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/MenuModel.hpp"
#include "core/Time.hpp"

namespace hearthmill::platform {

// A message that is written the first time only, from any thread.
class OnceNotice {
  public:
    using Writer = std::function<void(std::string_view)>;

    explicit OnceNotice(Writer write) : write_(std::move(write)) {}

    void say(std::string_view message) {
        if (!said_.exchange(true) && write_) {
            write_(message);
        }
    }

  private:
    Writer write_;
    std::atomic<bool> said_{false};
};

// This process's notice about skipped open requests, to the system log.
OnceNotice& openRequestNotice();

// Asks a running CLI for a fresh snapshot: writes `now` (ISO 8601, whole
// seconds, UTC) to `files.openRequest` with mode 0600, replacing it
// atomically, when its folder exists. The path comes from the CLI, so it is
// written only when its folder, links resolved, is the snapshot file's folder
// resolved the same way, and only when nothing or a regular file is there
// (never through or over a link, a folder or a device); otherwise `notice`
// hears of it. Other failures are ignored; returns whether the file was
// written.
bool writeOpenRequest(const SnapshotFiles& files, Instant now,
                      OnceNotice& notice = openRequestNotice());

// 2024-06-01T12:00:00Z
std::string iso8601Seconds(Instant t);

} // namespace hearthmill::platform
