#pragma once

// Reading JSON from outside into the library's values, for the readers off
// the hot path (settings, records, failure envelopes); the menu payload and
// the snapshot are read as a JsonDocument. The same depth limit, marker and
// typed readers hold for both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/JsonDocument.hpp"

namespace hearthmill {

// Parses text as JSON without exceptions. nullopt, with a description, when
// the text is not one JSON document.
std::optional<nlohmann::json> parseJsonDocument(std::string_view data,
                                                std::string* description = nullptr);

// The value left where a subtree deeper than maxDocumentDepth was dropped. It
// is of no JSON type, so every typed reader refuses it: a strict key fails,
// a lenient one reads nothing.
bool isDroppedSubtree(const nlohmann::json& value);

// The value of key, or nullptr when it is missing or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// The text of a string value, or nullptr for any other value.
const std::string* lenientText(const nlohmann::json& value);

// A signed 64-bit JSON integer written without fraction or exponent.
std::optional<std::int64_t> readInteger(const nlohmann::json& value);

// Arrays of strings; nothing when the value is not exactly that.
bool isStringArray(const nlohmann::json& value);
std::optional<std::vector<std::string>> readStringArray(const nlohmann::json& value);

} // namespace hearthmill
