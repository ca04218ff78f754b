#include <cstddef>
#include <cstdint>
#include <string_view>

#include "PayloadDecoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto now = hearthmill::Instant{} + std::chrono::seconds(1'772'357'400);
    auto result = hearthmill::decodeMenuPayload(text, now);
    // Equality walks the whole decoded tree, so every field is touched.
    if (!(result == result)) {
        __builtin_trap();
    }
    (void)hearthmill::parseMenuTime(text);
    return 0;
}
