// The document reader against the library's parser with the same depth
// limit: the same bytes must be accepted or refused alike, and an accepted
// document must hold the same values, of the same types, in the same order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/JsonDocument.hpp"
#include "core/JsonReading.hpp"

namespace {

using hearthmill::JsonValue;
using nlohmann::json;

// Walks both trees together and stops at the first difference. The kind is checked before the
// value in each case, so the typed reads from the library's value never meet the wrong type.
bool same(const JsonValue& ours, const json& theirs) {
    switch (ours.type()) {
    case JsonValue::Type::null:
        return theirs.is_null();
    case JsonValue::Type::boolean:
        return theirs.is_boolean() && theirs.get<bool>() == ours.boolean();
    case JsonValue::Type::integer:
        // The library's is_number_integer() is also true for unsigned numbers, so the second test
        // keeps the two integer kinds apart.
        return theirs.is_number_integer() && !theirs.is_number_unsigned() &&
               theirs.get<std::int64_t>() == ours.integer();
    case JsonValue::Type::unsignedInteger:
        return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.unsignedInteger();
    case JsonValue::Type::floating: {
        if (!theirs.is_number_float()) {
            return false;
        }
        const double a = ours.number();
        const double b = theirs.get<double>();
        // Compares bits, not values: 0.0 and -0.0 compare equal with == but must count as
        // different here.
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case JsonValue::Type::string:
        return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.text();
    case JsonValue::Type::array: {
        if (!theirs.is_array() || theirs.size() != ours.size()) {
            return false;
        }
        std::size_t i = 0;
        for (const auto& element : ours.elements()) {
            // The equal sizes checked above keep this index in range.
            if (!same(element, theirs[i++])) {
                return false;
            }
        }
        return true;
    }
    case JsonValue::Type::object: {
        if (!theirs.is_object() || theirs.size() != ours.size()) {
            return false;
        }
        auto it = theirs.begin();
        for (const auto& m : ours.members()) {
            // The library's object iterates in sorted key order, so our members must come in that
            // order too. Lookup by key must also lead to this very member, not to an equal one
            // elsewhere.
            if (it.key() != m.key || !same(m.value, it.value()) || ours.find(m.key) != &m.value) {
                return false;
            }
            ++it;
        }
        return true;
    }
    case JsonValue::Type::dropped:
        return hearthmill::isDroppedSubtree(theirs);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string description;
    const auto ours = hearthmill::JsonDocument::parse(text, &description);
    const auto theirs = hearthmill::parseJsonDocument(text);
    // A refusal must also come with a description.
    if (ours.has_value() != theirs.has_value() || (!ours && description.empty())) {
        __builtin_trap();
    }
    // The check above ensures theirs holds a value whenever ours does.
    if (ours && !same(ours->root(), *theirs)) {
        __builtin_trap();
    }
    return 0;
}
