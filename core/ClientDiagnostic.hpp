#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/PlatformError.hpp"
#include "core/SnapshotSkip.hpp"

namespace hearthmill {

enum class DiagnosticOperation {
    cliRun,
    menuAnalytics,
    menuPoll,
    claudeDesktopRegistry,
    terminalOpen,
    terminalFocus,
};

enum class DiagnosticOutcome { available, missing, denied, failed, notNeeded };

std::string_view toWire(DiagnosticOperation op);
std::string_view toWire(DiagnosticOutcome outcome);
std::optional<DiagnosticOperation> diagnosticOperationFromWire(std::string_view text);
std::optional<DiagnosticOutcome> diagnosticOutcomeFromWire(std::string_view text);

// A failure reduced to closed vocabularies: never message text, paths,
// command lines or user data, so it can be logged and pasted without review.
struct ClientDiagnostic {
    DiagnosticOperation operation = DiagnosticOperation::cliRun;
    DiagnosticOutcome outcome = DiagnosticOutcome::failed;
    std::optional<std::string> domain;
    std::optional<std::string> code;
    std::optional<std::string> underlyingDomain;
    std::optional<std::string> underlyingCode;

    // A record of the app's own making, without underlying fields.
    static ClientDiagnostic of(DiagnosticOperation operation, DiagnosticOutcome outcome,
                               std::optional<std::string> domain = std::nullopt,
                               std::optional<std::string> code = std::nullopt) {
        ClientDiagnostic d;
        d.operation = operation;
        d.outcome = outcome;
        d.domain = std::move(domain);
        d.code = std::move(code);
        return d;
    }
    // The record for a platform error and its underlying cause.
    static ClientDiagnostic system(const PlatformError& error, DiagnosticOperation operation);
    // The record for an Apple Events result code of a Terminal script.
    static ClientDiagnostic appleEvent(std::int64_t code, DiagnosticOperation operation);

    // "menu.poll missing NSPOSIXErrorDomain 2"
    std::string summary() const;

    nlohmann::json toJson() const;
    static std::optional<ClientDiagnostic> fromJson(const nlohmann::json& j);

    bool operator==(const ClientDiagnostic&) const = default;
};

// A platform domain kept by name (POSIX, Cocoa, OSStatus, Mach), else "other":
// any other domain text could carry something we do not want in a log.
std::string safeDomain(std::string_view domain);

// The four domains a CLI-reported failure may carry.
bool isCliDomain(std::string_view domain);

// One service request the CLI made during a refresh.
struct MenuApiRequest {
    std::string route;
    std::optional<std::int64_t> status;
    std::optional<std::string> requestId;
    std::int64_t durationMs = 0;

    nlohmann::json toJson() const;
    bool operator==(const MenuApiRequest&) const = default;
};

// What the CLI reports about the work behind one payload.
struct CliRefreshReport {
    std::map<std::string, std::int64_t> stageMs;
    std::vector<MenuApiRequest> requests;

    nlohmann::json toJson() const;
    bool operator==(const CliRefreshReport&) const = default;
};

// What the app did with the CLI's snapshot file in one refresh.
struct RefreshSnapshot {
    std::optional<SnapshotSkip> skipped;
    std::optional<std::int64_t> sequence;
    std::optional<std::int64_t> ageMs;

    static RefreshSnapshot drawn(std::int64_t sequence, std::int64_t ageMs) {
        return {std::nullopt, sequence, ageMs};
    }
    static RefreshSnapshot skippedBecause(SnapshotSkip reason) { return {reason, {}, {}}; }

    // {"outcome": "drawn" or the skip reason, "sequence", "ageMs"}
    nlohmann::json toJson() const;
    bool operator==(const RefreshSnapshot&) const = default;
};

} // namespace hearthmill
