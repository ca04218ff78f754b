#pragma once

// The snapshot file a running CLI keeps up to date: a whole menu payload plus
// a "snapshot" object with the writer's stamp and identity.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/MenuModel.hpp"
#include "core/Time.hpp"

namespace hearthmill {

inline constexpr std::int64_t snapshotFormatVersion = 1;

// What the writer says about one snapshot.
struct SnapshotStamp {
    std::string bootId;   // the writer's run; with sequence names one snapshot
    std::int32_t pid = 1; // the writer, which must be alive to be trusted
    std::int64_t sequence = 0;
    Instant writtenAt;     // ages are measured from here
    Instant staleAfter;    // not to be used from this time on
    Instant readStartedAt; // refreshes asked for after this are not reflected
    SnapshotIdentity identity;

    bool operator==(const SnapshotStamp&) const = default;
};

struct MenuSnapshot {
    MenuPayload payload;
    SnapshotStamp stamp;

    bool operator==(const MenuSnapshot&) const = default;
};

// Nothing when the file is unusable: bad JSON, a payload that is invalid or
// of another contract, a missing or mistyped stamp or identity key, a format
// version other than 1, a pid outside 1...2^31-1, or an unreadable time. No
// judgement of trust happens here.
std::optional<MenuSnapshot> decodeMenuSnapshot(std::string_view data, Instant now,
                                               std::size_t keep = keepEveryItem);

} // namespace hearthmill
