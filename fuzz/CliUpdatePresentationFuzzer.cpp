#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/CliUpdatePresentation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = hearthmill::decodeCliUpdatePresentation(bytes);
    if (!read) {
        return 0;
    }
    // Whatever was read must store and read back to the same value.
    const auto stored = hearthmill::encodeCliUpdatePresentation(*read);
    if (stored && !(hearthmill::decodeCliUpdatePresentation(*stored) == read)) {
        __builtin_trap();
    }
    // A stored value of any shape must be safe to present and to drive.
    const auto items = read->presenting({hearthmill::MenuItem::Separator{}});
    if (read->update && items.size() != 2 && items.size() != 1) {
        __builtin_trap();
    }
    const auto now = hearthmill::Instant{} + std::chrono::seconds(1'772'357'400);
    hearthmill::MenuPayload payload;
    payload.cliVersion = "99.0.0";
    read->observe(payload, read->sourcePath.value_or(""), now, true);
    read->expire(now);
    read->didShowMenu();
    read->didCloseMenu();
    return 0;
}
