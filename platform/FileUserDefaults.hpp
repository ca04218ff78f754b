#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/UserDefaults.hpp"

namespace hearthmill::platform {

// The per-user key-value store: one JSON file that several processes share
// (two environments of the app, --unregister-login-item). Each change is a
// read-modify-write of its one key under an flock on "<file>.lock", so no
// process undoes another's change, and reads re-read the file when it is
// another file or was changed since it was last read. Byte values are kept
// as base64, so any bytes survive.
class FileUserDefaults final : public UserDefaults {
  public:
    // The store of this user: $XDG_CONFIG_HOME/Hearthmill/defaults.json, or
    // ~/.config/Hearthmill/defaults.json.
    static std::string standardPath();

    // Reads the file now. A damaged file reads as an empty store and is set
    // aside (as <path>.damaged) at the next write, so nothing is lost.
    explicit FileUserDefaults(std::string path);

    std::optional<std::string> data(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    void setData(std::string_view key, std::string value) override;
    void setBoolean(std::string_view key, bool value) override;
    void remove(std::string_view key) override;
    // Whether the last write reached the disk. A change that did not stays
    // visible to this store and goes with its next write.
    bool synchronize() override;

    // The file, when last read, existed but could not be read as a store.
    bool foundDamaged() const { return damaged_; }
    const std::string& path() const { return path_; }
    std::string lockPath() const { return path_ + ".lock"; }

    static constexpr std::size_t sizeLimit = std::size_t{8} << 20;
    // How long a write waits for another process's write to finish.
    static constexpr double lockWaitSeconds = 2.0;

    using Value = InMemoryUserDefaults::Value;
    using Values = InMemoryUserDefaults::Values;
    struct Decoded {
        Values values; // every entry that could be read
        bool damaged = false;
    };
    // The file's text as a store; never fails.
    static Decoded decode(std::string_view bytes);
    static std::string encode(const Values& values);

  private:
    // What tells one version of the file from another.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    using Change = std::optional<Value>; // none: remove the key

    std::optional<Identity> identityNow() const;
    // Re-reads the file when its identity changed (always with `force`).
    void refresh(bool force = false) const;
    const Value* find(std::string_view key) const;
    void change(std::string_view key, Change change);
    int write();

    std::string path_;
    mutable Values values_; // the file as last read
    mutable std::optional<Identity> seen_;
    mutable bool damaged_ = false;
    // Changes not yet on disk (their write failed); they win over the file.
    std::map<std::string, Change, std::less<>> unsaved_;
    int lastError_ = 0;
};

} // namespace hearthmill::platform
