/*
 * Keeps settings in one ordered map whose values are either bytes or a Boolean. Reads look the key
 * up and then test which kind it holds, writes replace whatever was there, and the contents last
 * only as long as the object.
 */
#include "core/UserDefaults.hpp"

namespace hearthmill {

std::optional<std::string> InMemoryUserDefaults::data(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    if (const auto* bytes = std::get_if<std::string>(&it->second)) {
        return *bytes;
    }
    return std::nullopt;
}

std::optional<bool> InMemoryUserDefaults::boolean(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    if (const auto* flag = std::get_if<bool>(&it->second)) {
        return *flag;
    }
    return std::nullopt;
}

void InMemoryUserDefaults::setData(std::string_view key, std::string value) {
    values_.insert_or_assign(std::string(key), Value(std::move(value)));
}

void InMemoryUserDefaults::setBoolean(std::string_view key, bool value) {
    // Replaces the kind as well as the value: after this, data() on the same key gives nullopt
    // until setData stores bytes again.
    values_.insert_or_assign(std::string(key), Value(value));
}

void InMemoryUserDefaults::remove(std::string_view key) {
    if (auto it = values_.find(key); it != values_.end()) {
        values_.erase(it);
    }
}

bool InMemoryUserDefaults::contains(std::string_view key) const {
    return values_.find(key) != values_.end();
}

} // namespace hearthmill
