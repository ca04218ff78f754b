/*
 * Turns the text of a snapshot file into a MenuSnapshot, or into nothing. The text is parsed once
 * and its root object is read twice: first by decodeMenuDocument as an ordinary menu payload, then
 * here for the stamp in its "snapshot" member. Presence is checked before values are converted,
 * and the first failure ends the decode, so a partly filled stamp is never returned.
 */
#include "core/MenuSnapshot.hpp"

#include <limits>

#include "core/JsonDocument.hpp"
#include "core/PayloadDecoding.hpp"

namespace hearthmill {

namespace {

const std::string_view* stringMember(const JsonValue& object, const char* key) {
    const JsonValue* value = member(object, key);
    return value ? lenientText(*value) : nullptr;
}

std::optional<std::int64_t> integerMember(const JsonValue& object, const char* key) {
    const JsonValue* value = member(object, key);
    return value ? readInteger(*value) : std::nullopt;
}

} // namespace

std::optional<MenuSnapshot> decodeMenuSnapshot(std::string_view data, Instant now,
                                               std::size_t keep) {
    const auto parsed = JsonDocument::parse(data);
    if (!parsed) {
        return std::nullopt;
    }
    const JsonValue& document = parsed->root();
    auto decoded = decodeMenuDocument(document, now, keep);
    // Mutable, so the payload is moved into the snapshot rather than copied.
    auto* payload = std::get_if<MenuDecodeResult::Payload>(&decoded.value);
    // A contract mismatch and an invalid payload both end here, and the caller cannot tell them
    // apart.
    if (!payload) {
        return std::nullopt;
    }

    // The document decoded as a payload, so it is an object.
    const std::string_view* appEnv = stringMember(document, "appEnv");
    const std::string_view* cliVersion = stringMember(document, "cliVersion");
    const JsonValue* snapshot = member(document, "snapshot");
    if (!appEnv || !cliVersion || !snapshot || !snapshot->isObject()) {
        return std::nullopt;
    }
    auto version = integerMember(*snapshot, "version");
    const std::string_view* bootId = stringMember(*snapshot, "bootId");
    auto pid = integerMember(*snapshot, "pid");
    auto sequence = integerMember(*snapshot, "sequence");
    const std::string_view* writtenAt = stringMember(*snapshot, "writtenAt");
    const std::string_view* staleAfter = stringMember(*snapshot, "staleAfter");
    const std::string_view* readStartedAt = stringMember(*snapshot, "readStartedAt");
    if (!version || !bootId || !pid || !sequence || !writtenAt || !staleAfter || !readStartedAt) {
        return std::nullopt;
    }
    // The identity is put together from two levels: the environment and version of the outer
    // document, the URLs and enrollment of the nested object.
    auto identity = readSnapshotIdentity(*snapshot, std::string(*appEnv), std::string(*cliVersion));
    if (!identity) {
        return std::nullopt;
    }
    // The pid bounds make the narrowing cast below lossless: 2147483648 is refused here instead of
    // turning into another number.
    if (*version != snapshotFormatVersion || *pid < 1 ||
        *pid > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    auto written = parseMenuTime(*writtenAt);
    auto stale = parseMenuTime(*staleAfter);
    auto started = parseMenuTime(*readStartedAt);
    if (!written || !stale || !started) {
        return std::nullopt;
    }
    // The payload still lives inside decoded until this point and is moved out only once every
    // check has passed.
    return MenuSnapshot{std::move(payload->payload),
                        SnapshotStamp{std::string(*bootId), static_cast<std::int32_t>(*pid),
                                      *sequence, *written, *stale, *started, std::move(*identity)}};
}

} // namespace hearthmill
