/*
 * Reads a snapshot file in two passes over one parsed document: decodeMenuDocument takes the menu
 * payload from the root, then the "snapshot" object gives the stamp. A payload that does not
 * decode or a stamp member that cannot be read ends the work with nothing, so a caller gets a
 * whole snapshot or none.
 */
#include "core/MenuSnapshot.hpp"

#include <limits>

#include "core/JsonReading.hpp"
#include "core/PayloadDecoding.hpp"

namespace hearthmill {

namespace {

using nlohmann::json;

const std::string* stringMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value ? lenientText(*value) : nullptr;
}

std::optional<std::int64_t> integerMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value ? readInteger(*value) : std::nullopt;
}

} // namespace

std::optional<MenuSnapshot> decodeMenuSnapshot(std::string_view data, Instant now) {
    auto document = parseJsonDocument(data);
    if (!document) {
        return std::nullopt;
    }
    auto decoded = decodeMenuDocument(*document, now);
    // Mutable, so the payload is moved into the snapshot rather than copied.
    auto* payload = std::get_if<MenuDecodeResult::Payload>(&decoded.value);
    // A contract mismatch ends here just like an invalid payload; which of the two it was is not
    // passed on.
    if (!payload) {
        return std::nullopt;
    }

    // The document decoded as a payload, so it is an object.
    const std::string* appEnv = stringMember(*document, "appEnv");
    const std::string* cliVersion = stringMember(*document, "cliVersion");
    const json* snapshot = member(*document, "snapshot");
    if (!appEnv || !cliVersion || !snapshot || !snapshot->is_object()) {
        return std::nullopt;
    }
    auto version = integerMember(*snapshot, "version");
    const std::string* bootId = stringMember(*snapshot, "bootId");
    auto pid = integerMember(*snapshot, "pid");
    auto sequence = integerMember(*snapshot, "sequence");
    const std::string* writtenAt = stringMember(*snapshot, "writtenAt");
    const std::string* staleAfter = stringMember(*snapshot, "staleAfter");
    const std::string* readStartedAt = stringMember(*snapshot, "readStartedAt");
    // Tests presence, not value: a sequence of 0 passes.
    if (!version || !bootId || !pid || !sequence || !writtenAt || !staleAfter || !readStartedAt) {
        return std::nullopt;
    }
    auto identity = readSnapshotIdentity(*snapshot, *appEnv, *cliVersion);
    if (!identity) {
        return std::nullopt;
    }
    // The upper bound keeps the later cast to int32_t exact: 2147483648 is refused here rather
    // than turned into a negative pid.
    if (*version != snapshotFormatVersion || *pid < 1 ||
        *pid > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    // The times are not compared with each other or with now, so a snapshot already past
    // staleAfter still decodes.
    auto written = parseMenuTime(std::string_view(*writtenAt));
    auto stale = parseMenuTime(std::string_view(*staleAfter));
    auto started = parseMenuTime(std::string_view(*readStartedAt));
    if (!written || !stale || !started) {
        return std::nullopt;
    }
    return MenuSnapshot{std::move(payload->payload),
                        SnapshotStamp{*bootId, static_cast<std::int32_t>(*pid), *sequence, *written,
                                      *stale, *started, std::move(*identity)}};
}

} // namespace hearthmill
