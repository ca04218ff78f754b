#pragma once

#include <map>
#include <string>
#include <variant>

#include "UserDefaults.hpp"

namespace hearthmill::platform {

// The per-user key-value store: one JSON file, replaced atomically on every
// change. Byte values are kept as base64, so any bytes survive.
class FileUserDefaults final : public UserDefaults {
  public:
    // The store of this user: $XDG_CONFIG_HOME/Hearthmill/defaults.json, or
    // ~/.config/Hearthmill/defaults.json.
    static std::string standardPath();

    // Reads the file now. A damaged file reads as an empty store and is set
    // aside (as <path>.damaged) at the first write, so nothing is lost.
    explicit FileUserDefaults(std::string path);

    std::optional<std::string> data(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    void setData(std::string_view key, std::string value) override;
    void setBoolean(std::string_view key, bool value) override;
    void remove(std::string_view key) override;
    // Whether the last write reached the disk.
    bool synchronize() override;

    // The file existed but could not be read as a store.
    bool foundDamaged() const { return damaged_; }
    const std::string& path() const { return path_; }

    static constexpr std::size_t sizeLimit = std::size_t{8} << 20;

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
    void load();
    void save();

    std::string path_;
    InMemoryUserDefaults values_; // what the file holds, written through on change
    bool damaged_ = false;
    bool setAside_ = false;
    int lastError_ = 0;
};

} // namespace hearthmill::platform
