#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/MenuModel.hpp"
#include "core/Time.hpp"

namespace hearthmill {

// The core's refresh period when nothing else is known.
inline constexpr double defaultRefreshSeconds = 60;

// A refresh period from the CLI is used as given, except that nothing repeats
// faster than this: a period of 0 or below would otherwise spin the app. The
// refresh timer and the staleness judgement both use the bounded period, so
// a short period cannot make a fresh payload look stale.
inline constexpr double shortestRefreshSeconds = 1.0;
double boundedRefreshSeconds(double refreshSeconds);

// A decoded payload, never changed once made: the poll state, the menu state
// and what is shown hold the same one, so a refresh copies no payload.
class SharedPayload {
  public:
    // Takes the payload over.
    SharedPayload(MenuPayload payload)
        : payload_(std::make_shared<const MenuPayload>(std::move(payload))) {}
    // `payload` is never null.
    explicit SharedPayload(std::shared_ptr<const MenuPayload> payload)
        : payload_(std::move(payload)) {}

    const MenuPayload& operator*() const { return *payload_; }
    const MenuPayload* operator->() const { return payload_.get(); }
    const std::shared_ptr<const MenuPayload>& shared() const { return payload_; }

    // The same payload, or an equal one.
    bool operator==(const SharedPayload& other) const {
        return payload_ == other.payload_ || *payload_ == *other.payload_;
    }

  private:
    std::shared_ptr<const MenuPayload> payload_;
};

// The facts the poll keeps; everything the status item shows follows from them.
struct AppStateInputs {
    std::optional<bool> cliLocated; // none until the first poll has finished
    std::optional<SharedPayload> lastPayload;
    std::optional<Instant> lastSuccessAt;
    std::optional<std::int64_t> contractMismatch;
    std::int64_t consecutivePollFailures = 0;
    std::optional<std::string> lastFailureDetail;
    Instant launchedAt;
    Instant now;
};

struct AppMenuState {
    struct Payload {
        SharedPayload payload;
        bool operator==(const Payload&) const = default;
    };
    struct StalePayload {
        SharedPayload payload;
        Instant lastSuccessAt;
        bool operator==(const StalePayload&) const = default;
    };
    struct Unresponsive {
        std::optional<std::string> detail;
        bool operator==(const Unresponsive&) const = default;
    };
    struct ContractMismatch {
        std::int64_t found = 0;
        bool operator==(const ContractMismatch&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct CliNotFound {
        bool operator==(const CliNotFound&) const = default;
    };

    using Value =
        std::variant<Payload, StalePayload, Unresponsive, ContractMismatch, Checking, CliNotFound>;
    Value value;

    template <class T> AppMenuState(T v) : value(std::move(v)) {}
    template <class T> const T* as() const { return std::get_if<T>(&value); }
    template <class T> bool is() const { return std::holds_alternative<T>(value); }

    bool operator==(const AppMenuState&) const = default;
};

enum class IconState { running, attention, paused, unknown };

AppMenuState appMenuState(const AppStateInputs& inputs);

// Exactly twice the (bounded) period still counts as fresh.
bool payloadIsFresh(Instant lastSuccessAt, double refreshSeconds, Instant now);

// A payload's own icon only while it is fresh; unknown otherwise.
IconState iconState(const AppMenuState& state);

// The state's name in file names and test output.
std::string_view iconStateName(IconState state);

// The fixed entries shown instead of the payload's own items; nullopt means
// show the payload's items.
std::optional<std::vector<MenuItem>> bakedMenuItems(const AppMenuState& state, Instant now);

} // namespace hearthmill
