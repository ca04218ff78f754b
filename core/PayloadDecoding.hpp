#pragma once

// The menu payload that `hearthmill menu` prints, read strictly at its core and
// leniently at its edges.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/JsonDocument.hpp"
#include "core/MenuModel.hpp"
#include "core/Time.hpp"

namespace hearthmill {

inline constexpr std::int64_t menuContract = 1;

struct MenuDecodeResult {
    struct Payload {
        MenuPayload payload;
        bool operator==(const Payload&) const = default;
    };
    struct ContractMismatch {
        std::int64_t found = 0;
        bool operator==(const ContractMismatch&) const = default;
    };
    struct Invalid {
        std::string description;
        bool operator==(const Invalid&) const = default;
    };
    using Value = std::variant<Payload, ContractMismatch, Invalid>;
    Value value;

    template <class T> MenuDecodeResult(T v) : value(std::move(v)) {}
    template <class T> const T* as() const { return std::get_if<T>(&value); }
    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    bool operator==(const MenuDecodeResult&) const = default;
};

// `keep` bounds the rows kept of "items" and of "more": past it rows are
// judged and counted (itemsLeftOut, moreLeftOut), not built; the update row
// is kept wherever it falls, after the rows kept.
MenuDecodeResult decodeMenuPayload(std::string_view data, Instant now,
                                   std::size_t keep = keepEveryItem);

// Decodes an already parsed top-level object (the snapshot file carries the
// payload as a nested object).
MenuDecodeResult decodeMenuDocument(const JsonValue& document, Instant now,
                                    std::size_t keep = keepEveryItem);

// Strict RFC 3339 with a fractional part and a zone designator.
std::optional<Instant> readRawTimestamp(const JsonValue& value);

// Whole milliseconds of a reported duration: absent when not finite, below 0
// or above one day; otherwise rounded half away from zero.
std::optional<std::int64_t> milliseconds(double value);

// Readers of the side objects, shared with the snapshot file decoder. Each
// gives nothing when the value cannot be read.
std::optional<SnapshotFiles> readSnapshotFiles(const JsonValue& value);
std::optional<SnapshotEnrollment> readSnapshotEnrollment(const JsonValue& value);
// "apiUrl", "webUrl" and the required "enrollment" key (null allowed); the
// environment and version come from the document around it.
std::optional<SnapshotIdentity> readSnapshotIdentity(const JsonValue& value,
                                                     const std::string& appEnv,
                                                     const std::string& cliVersion);

} // namespace hearthmill
