#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/CliFailureDiagnostic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto d =
            hearthmill::cliFailureDiagnostic(text, hearthmill::DiagnosticOperation::menuPoll)) {
        // What is believed must read back the same from its JSON form.
        if (hearthmill::ClientDiagnostic::fromJson(d->toJson()) != d || d->summary().empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
