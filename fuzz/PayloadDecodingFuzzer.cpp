#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/JsonReading.hpp"
#include "core/PayloadDecoding.hpp"

namespace {

// The deepest nesting of objects and arrays in JSON text, strings skipped.
int nesting(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto now = hearthmill::Instant{} + std::chrono::seconds(1'772'357'400);
    auto result = hearthmill::decodeMenuPayload(text, now);
    // Equality walks the whole decoded tree, so every field is touched.
    if (!(result == result)) {
        __builtin_trap();
    }
    (void)hearthmill::parseMenuTime(text);

    // The bounded parser accepts exactly the documents the library accepts,
    // and builds the same value when nothing lies beyond the bound.
    const auto ours = hearthmill::parseJsonDocument(text);
    const auto theirs = nlohmann::json::parse(text, nullptr, false);
    if (ours.has_value() == theirs.is_discarded()) {
        __builtin_trap();
    }
    if (ours && nesting(text) <= hearthmill::maxDocumentDepth && *ours != theirs) {
        __builtin_trap();
    }
    return 0;
}
