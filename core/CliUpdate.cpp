#include "CliUpdate.hpp"

namespace hearthmill {

std::string_view toWire(CliUpdate::Phase phase) {
    switch (phase) {
    case CliUpdate::Phase::available:
        return "available";
    case CliUpdate::Phase::installing:
        return "installing";
    case CliUpdate::Phase::failed:
        return "failed";
    case CliUpdate::Phase::succeeded:
        return "succeeded";
    case CliUpdate::Phase::upToDate:
        return "upToDate";
    }
    return "available";
}

std::optional<CliUpdate::Phase> cliUpdatePhaseFromWire(std::string_view text) {
    for (auto p :
         {CliUpdate::Phase::available, CliUpdate::Phase::installing, CliUpdate::Phase::failed,
          CliUpdate::Phase::succeeded, CliUpdate::Phase::upToDate}) {
        if (toWire(p) == text) {
            return p;
        }
    }
    return std::nullopt;
}

} // namespace hearthmill
