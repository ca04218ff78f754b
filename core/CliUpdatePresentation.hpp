#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/CliUpdate.hpp"
#include "core/ClientDiagnostic.hpp"
#include "core/MenuModel.hpp"
#include "core/Time.hpp"
#include "core/UserDefaults.hpp"

namespace hearthmill {

// The app's own record of a CLI update it started: the update command
// replaces the CLI being polled, so the outcome is judged here from later
// payloads, and the row stays until the user has seen how it ended.
struct CliUpdatePresentation {
    std::optional<CliUpdate> update;
    std::int64_t index = 0;
    std::optional<Instant> startedAt;
    std::optional<std::string> sourceVersion;
    std::optional<std::string> sourcePath;
    bool successWasShown = false;

    // An installation that nothing confirmed fails after this long.
    static constexpr double confirmationSeconds = 900;

    bool isInstalling() const { return update && update->phase == CliUpdate::Phase::installing; }

    void start(const CliUpdate& started, const std::vector<MenuItem>& items,
               const std::string& cliPath, Instant now);
    void observe(const MenuPayload& payload, const std::string& cliPath, Instant now,
                 bool allowFailure);
    void launcherFailed(const std::string& detail);
    // For an installation that an earlier run of the app started: when the
    // same CLI offers the update again, nothing installs it any more (the
    // command went with that run), so it ends as not confirmed and can be
    // retried instead of spinning until it expires.
    void endIfOfferedAgain(const MenuPayload& payload, const std::string& cliPath);
    void expire(Instant now);
    std::vector<MenuItem> presenting(std::vector<MenuItem> items) const;
    // The first `limit` items of presenting(items), copying none of the
    // rest; `total` becomes the length of the whole presented list. The list
    // may go on past `items` with `leftOut` items only counted, the update
    // row among them when `updateLeftOut`; `limit` then stays within `items`.
    std::vector<MenuItem> presentingFirst(const std::vector<MenuItem>& items, std::size_t limit,
                                          std::size_t& total, std::size_t leftOut = 0,
                                          bool updateLeftOut = false) const;
    void didShowMenu();
    void didCloseMenu();

    bool operator==(const CliUpdatePresentation&) const = default;
};

// The stored JSON form. Reading is strict: any key of the wrong type, an
// unknown phase or a time outside the clock's range makes the whole value
// unreadable.
nlohmann::json toJson(const CliUpdate& update);
std::optional<CliUpdate> cliUpdateFromJson(const nlohmann::json& j);
nlohmann::json toJson(const CliUpdatePresentation& presentation);
std::optional<CliUpdatePresentation> cliUpdatePresentationFromJson(const nlohmann::json& j);

// Bytes as kept in the user-defaults store. Encoding fails (nullopt) when a
// text is not valid UTF-8.
std::optional<std::string> encodeCliUpdatePresentation(const CliUpdatePresentation& p);
std::optional<CliUpdatePresentation> decodeCliUpdatePresentation(std::string_view bytes);

// "cliUpdatePresentation." + the app environment.
std::string cliUpdatePresentationKey(std::string_view appEnv);

// Reading the stored presentation at launch.
struct StoredPresentationRead {
    enum class Status { absent, read, notRead };
    Status status = Status::absent;
    CliUpdatePresentation presentation; // the initial value unless read
};
StoredPresentationRead readStoredPresentation(const UserDefaults& store, std::string_view appEnv);

// Stores p (removes the key when it holds no update). False when p could not
// be encoded; the stored value is then left as it was.
bool storePresentation(UserDefaults& store, std::string_view appEnv,
                       const CliUpdatePresentation& p);

// The diagnostic for a stored presentation that could not be read
// ("DECODE_FAILED") or written ("ENCODE_FAILED").
ClientDiagnostic updatePersistenceFailure(std::string_view code);

} // namespace hearthmill
