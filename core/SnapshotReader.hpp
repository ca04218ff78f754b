#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "core/MenuSnapshot.hpp"
#include "core/SnapshotSkip.hpp"

namespace hearthmill {

// The verdict on one snapshot file: draw it, or skip it for a reason.
struct SnapshotRead {
    struct Draw {
        MenuSnapshot snapshot;
        bool operator==(const Draw&) const = default;
    };
    struct Skip {
        SnapshotSkip reason;
        bool operator==(const Skip&) const = default;
    };
    using Value = std::variant<Draw, Skip>;
    Value value;

    template <class T> SnapshotRead(T v) : value(std::move(v)) {}
    template <class T> const T* as() const { return std::get_if<T>(&value); }
    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    bool operator==(const SnapshotRead&) const = default;
};

// The trust checks, in order; the first that fails decides. `data` is absent
// when there is no file and empty when it could not be read; `requestedAt` is
// the refresh-request file's modification time. Pure apart from `isRunning`,
// which is asked only once identity and staleness have passed.
SnapshotRead readMenuSnapshot(std::optional<std::string_view> data,
                              const std::optional<SnapshotIdentity>& expected,
                              std::optional<Instant> requestedAt, Instant now,
                              const std::function<bool(std::int32_t pid)>& isRunning,
                              std::size_t keep = keepEveryItem);

} // namespace hearthmill
