/*
 * Decodes the snapshot once, then compares its stamp with what the caller knows, so that only a
 * snapshot no check has turned down reaches Draw.
 */
#include "core/SnapshotReader.hpp"

namespace hearthmill {

SnapshotRead readMenuSnapshot(std::optional<std::string_view> data,
                              const std::optional<SnapshotIdentity>& expected,
                              std::optional<Instant> requestedAt, Instant now,
                              const std::function<bool(std::int32_t pid)>& isRunning,
                              std::size_t keep) {
    using Skip = SnapshotRead::Skip;
    if (!data) {
        return Skip{SnapshotSkip::missing};
    }
    auto snapshot = decodeMenuSnapshot(*data, now, keep);
    if (!snapshot) {
        return Skip{SnapshotSkip::unreadable};
    }
    // All five identity fields: another CLI version, environment or
    // enrollment makes the snapshot foreign.
    if (!expected || snapshot->stamp.identity != *expected) {
        return Skip{SnapshotSkip::otherIdentity};
    }
    // The limit itself is already too late: a snapshot whose staleAfter equals now is skipped.
    if (now >= snapshot->stamp.staleAfter) {
        return Skip{SnapshotSkip::stale};
    }
    if (!isRunning(snapshot->stamp.pid)) {
        return Skip{SnapshotSkip::stopped};
    }
    // Strictly later, so a request stamped at the very instant the read started counts as served;
    // with no request this check passes.
    if (requestedAt && *requestedAt > snapshot->stamp.readStartedAt) {
        return Skip{SnapshotSkip::refreshPending};
    }
    return SnapshotRead::Draw{std::move(*snapshot)};
}

} // namespace hearthmill
