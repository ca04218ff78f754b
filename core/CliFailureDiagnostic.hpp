#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/ClientDiagnostic.hpp"

namespace hearthmill {

// The line prefix the CLI writes before its failure envelope on stderr.
inline constexpr std::string_view failureEnvelopePrefix = "HEARTHMILL_DIAGNOSTIC ";

// Only the tail of a child's stderr is searched, however much it wrote.
inline constexpr std::size_t failureEnvelopeWindow = 4096;

// The failure the CLI reported about itself in its stderr, from the last
// believable envelope line; nothing when no line qualifies.
std::optional<ClientDiagnostic> cliFailureDiagnostic(std::string_view stderrText,
                                                     DiagnosticOperation operation);

} // namespace hearthmill
