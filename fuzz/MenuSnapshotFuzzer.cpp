/*
 * Decodes arbitrary bytes as a menu snapshot at a fixed time and, if that succeeds, checks the
 * stamp against the payload, then checks that a second read draws exactly when the snapshot is not
 * yet stale.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/SnapshotReader.hpp"

using namespace hearthmill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Instant now{std::chrono::seconds(1772357400)};
    auto snapshot = decodeMenuSnapshot(bytes, now);
    if (!snapshot) {
        return 0;
    }
    if (snapshot->stamp.pid < 1 || snapshot->stamp.identity.appEnv != snapshot->payload.appEnv ||
        snapshot->stamp.identity.cliVersion != snapshot->payload.cliVersion) {
        __builtin_trap();
    }
    // Trusted on identity and liveness, the verdict turns on the times alone.
    auto read = readMenuSnapshot(bytes, snapshot->stamp.identity, std::nullopt, now,
                                 [](std::int32_t) { return true; });
    // The boundary instant counts as stale: with now equal to staleAfter, a Draw verdict traps.
    const bool stale = now >= snapshot->stamp.staleAfter;
    if (read.is<SnapshotRead::Draw>() == stale) {
        __builtin_trap();
    }
    return 0;
}
