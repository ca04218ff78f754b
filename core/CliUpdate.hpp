#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill {

struct MenuAction;

// The CLI update row's value. Its texts and the presentation that follows an
// update to its outcome live in CliUpdatePresentation.
struct CliUpdate {
    enum class Phase { available, installing, failed, succeeded, upToDate };

    Phase phase = Phase::available;
    std::optional<std::string> target;
    std::string installedVersion;
    std::optional<std::string> detail;
    bool isBlocked = false;
    std::vector<std::string> run;
    std::string logPath;

    bool isDone() const { return phase == Phase::succeeded || phase == Phase::upToDate; }

    // What the update row and its start entry read.
    std::string title() const;
    std::string subtitle() const;
    std::string actionTitle() const;
    bool canStart() const;
    // The entry that starts this update (include MenuModel.hpp to use it).
    MenuAction action() const;

    bool operator==(const CliUpdate&) const = default;
};

// The JSON form of a phase is its case name.
std::string_view toWire(CliUpdate::Phase phase);
std::optional<CliUpdate::Phase> cliUpdatePhaseFromWire(std::string_view text);

} // namespace hearthmill
