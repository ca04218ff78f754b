#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace hearthmill {

// The per-user key-value store: byte values and Booleans under text keys.
// The core reaches it only through this interface; the platform supplies the
// persistent store, tests use InMemoryUserDefaults.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;

    // nullopt when the key is absent or holds a value of the other kind.
    virtual std::optional<std::string> data(std::string_view key) const = 0;
    virtual std::optional<bool> boolean(std::string_view key) const = 0;

    virtual void setData(std::string_view key, std::string value) = 0;
    virtual void setBoolean(std::string_view key, bool value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Pushes pending changes to stable storage; false when that failed. A
    // store that writes through on every change has nothing left to do.
    virtual bool synchronize() { return true; }
};

class InMemoryUserDefaults final : public UserDefaults {
  public:
    using Value = std::variant<std::string, bool>;
    using Values = std::map<std::string, Value, std::less<>>;

    InMemoryUserDefaults() = default;
    explicit InMemoryUserDefaults(Values values) : values_(std::move(values)) {}

    std::optional<std::string> data(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    void setData(std::string_view key, std::string value) override;
    void setBoolean(std::string_view key, bool value) override;
    void remove(std::string_view key) override;

    bool contains(std::string_view key) const;
    const Values& values() const { return values_; }

  private:
    Values values_;
};

} // namespace hearthmill
