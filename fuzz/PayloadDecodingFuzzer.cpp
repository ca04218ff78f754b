#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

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

// A decode bounded to `keep` rows a list keeps what the whole decode keeps
// up to the bound, and the update row past it, and counts the rest.
bool boundedAgrees(const hearthmill::MenuDecodeResult& whole, std::string_view text,
                   hearthmill::Instant now, std::size_t keep) {
    using hearthmill::MenuDecodeResult;
    using hearthmill::MenuItem;
    auto bounded = hearthmill::decodeMenuPayload(text, now, keep);
    const auto* all = whole.as<MenuDecodeResult::Payload>();
    auto* some = std::get_if<MenuDecodeResult::Payload>(&bounded.value);
    if (!all || !some) {
        return bounded == whole;
    }
    hearthmill::MenuPayload expected = all->payload;
    const auto cut = [keep](std::vector<MenuItem>& list, std::size_t& leftOut) {
        const std::size_t kept = std::min(keep, list.size());
        const auto update =
            std::find_if(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(),
                         [](const MenuItem& m) { return m.is<MenuItem::Update>(); });
        std::vector<MenuItem> out(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept));
        if (update != list.end()) {
            out.push_back(*update);
        }
        leftOut = list.size() - out.size();
        list = std::move(out);
    };
    cut(expected.items, expected.itemsLeftOut);
    cut(expected.more, expected.moreLeftOut);
    return some->payload == expected;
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
    for (const std::size_t keep : {0, 1, 2, 5}) {
        if (!boundedAgrees(result, text, now, keep)) {
            __builtin_trap();
        }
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
