#include <cstddef>
#include <cstdint>
#include <string>

#include "core/SupportFacts.hpp"
#include "core/Utf8.hpp"

using namespace hearthmill;

// The same bytes as the os-release file, the kernel and every variable: the
// text is one line of valid UTF-8, each fact bounded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)osReleaseName(bytes);
    auto facts = supportFacts(bytes, bytes, [&](std::string_view) { return bytes; });
    facts.trayHost = TrayHostKind::xembed;
    const std::string text = supportFactsText(facts);
    if (repairUtf8(text) != text || text.size() > 5 * 80 + 64) {
        __builtin_trap();
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            __builtin_trap();
        }
    }
    return 0;
}
