#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hearthmill {

// What the menu offers to copy when no CLI is found.
inline constexpr std::string_view cliInstallCommand =
    "npm install -g @usehearthmill/cli && hearthmill init";

// The environment's name as the log and the diagnostics report write it: the
// name itself when it is UTF-8 text, else "unrecognized". The CLI still gets
// the name byte for byte.
std::string recordedAppEnv(std::string_view appEnv);

// The environment's name as one file-name word, one to one with the name:
// letters, digits and '-' stay, every other byte (an '_' too) becomes '_'
// and two lower-case hex digits ("a.b" gives "a_2eb", "a_b" "a_5fb"). Names
// the lock, the socket and the login item, so no two environments share one.
std::string environmentId(std::string_view appEnv);
// The name an id stands for; none for a text environmentId never gives
// (an empty one included).
std::optional<std::string> environmentFromId(std::string_view id);

// The environment this app serves: production, staging or another name.
struct Variant {
    std::string appEnv;

    bool isProduction() const { return appEnv == "production"; }
    // `menu`, plus `--env <appEnv>` outside production.
    std::vector<std::string> menuArguments() const;
    // "Hearthmill", or "Hearthmill Staging" and the like.
    std::string displayName() const;
    // The first character of appEnv in upper case; none in production.
    std::optional<std::string> badgeLetter() const;

    // HEARTHMILL_MENUBAR_ENV when set and not empty, else the build's
    // "HearthmillEnvironment" entry when it is a non-empty text, else
    // production.
    static Variant detect(const nlohmann::json& infoDictionary,
                          const std::map<std::string, std::string>& processEnvironment);
    // The same rule over the variable's value (none when unset) and the
    // build's entry as a text (empty when it has none).
    static Variant detect(std::optional<std::string_view> processValue,
                          std::string_view buildValue);

    bool operator==(const Variant& other) const { return appEnv == other.appEnv; }
};

} // namespace hearthmill
