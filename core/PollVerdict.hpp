#pragma once

// What one finished `hearthmill menu` run means, decided from the run alone:
// the controller then applies the verdict to its poll state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/ClientDiagnostic.hpp"
#include "core/CommandResult.hpp"
#include "core/MenuModel.hpp"
#include "core/Time.hpp"

namespace hearthmill {

struct PollVerdict {
    // No CLI was found: the menu says so, and no failure is counted.
    struct NoCli {
        bool operator==(const NoCli&) const = default;
    };
    // A failure to record, with the text the menu may show.
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    // The CLI speaks a contract this app cannot read.
    struct ContractMismatch {
        std::int64_t found = 0;
        bool operator==(const ContractMismatch&) const = default;
    };
    // A good answer.
    struct Answered {
        MenuPayload payload;
        bool operator==(const Answered&) const = default;
    };

    std::variant<NoCli, Failed, ContractMismatch, Answered> value;
    // What the log records for this poll.
    ClientDiagnostic diagnostic;

    template <class T> const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const PollVerdict&) const = default;
};

// `result` is absent when no CLI was found; `now` is when the answer arrived.
// `keep` bounds the rows kept of each item list (see decodeMenuPayload).
PollVerdict judgePoll(const std::optional<CommandResult>& result, Instant now,
                      std::size_t keep = keepEveryItem);

// The child's standard output without the white space around it: a view
// into text, which is not copied.
std::string_view trimmedCliOutput(std::string_view text);

} // namespace hearthmill
