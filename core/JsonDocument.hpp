#pragma once

// A read-only JSON document for input from outside, built in one pass over
// the bytes. Values live in a few large blocks owned by the document, not one
// heap allocation each; a string without escapes is a view into the input,
// so the input must outlive the document. It accepts and rejects exactly what
// the JSON library does (see JsonReading.hpp), with the same depth limit and
// the same dropped-subtree marker, and keeps an object's members sorted by
// key with the last of a repeated key, so readers see what they saw there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill {

// Objects and arrays nested deeper than this are not built: each is dropped
// while parsing and a marker stands in its place, so no reader recurses
// without bound and a deep value under an ignored key costs nothing.
inline constexpr int maxDocumentDepth = 64;

struct JsonMember;

class JsonValue {
  public:
    enum class Type : std::uint8_t {
        null,
        boolean,
        integer,         // negative, signed 64-bit
        unsignedInteger, // non-negative, unsigned 64-bit
        floating,
        string,
        array,
        object,
        dropped, // a subtree beyond the depth limit: of no JSON type
    };

    JsonValue() : integer_(0) {}

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::null; }
    bool isBoolean() const { return type_ == Type::boolean; }
    bool isString() const { return type_ == Type::string; }
    bool isArray() const { return type_ == Type::array; }
    bool isObject() const { return type_ == Type::object; }
    bool isDropped() const { return type_ == Type::dropped; }
    // Written without fraction or exponent and in 64 bits, signed or not.
    bool isInteger() const { return type_ == Type::integer || type_ == Type::unsignedInteger; }
    bool isNumber() const { return isInteger() || type_ == Type::floating; }

    bool boolean() const { return integer_ != 0; }
    std::int64_t integer() const { return integer_; }
    std::uint64_t unsignedInteger() const { return unsigned_; }
    // Any number as a double, as the library converts it.
    double number() const;
    // The text of a string; empty for anything else, whose bytes the text
    // would otherwise alias.
    const std::string_view& text() const { return type_ == Type::string ? text_ : noText; }

    // Elements of an array; empty for anything else.
    std::span<const JsonValue> elements() const;
    // Members of an object, sorted by key, each key once; empty otherwise.
    std::span<const JsonMember> members() const;
    // Elements or members; 0 for a scalar.
    std::size_t size() const {
        return type_ == Type::array || type_ == Type::object ? children_.count : 0;
    }
    // The member named key (null included), or nullptr.
    const JsonValue* find(std::string_view key) const;

  private:
    friend class JsonParser;

    struct Children {
        const void* data;
        std::size_t count;
    };
    union {
        std::string_view text_;
        std::int64_t integer_;
        std::uint64_t unsigned_;
        double floating_;
        Children children_;
    };
    Type type_ = Type::null;
    static constexpr std::string_view noText{};
};

struct JsonMember {
    std::string_view key;
    JsonValue value;
};

class JsonDocument {
  public:
    // nullopt, with a description, when data is not one JSON document.
    static std::optional<JsonDocument> parse(std::string_view data,
                                             std::string* description = nullptr);

    const JsonValue& root() const { return root_; }

  private:
    friend class JsonParser;
    JsonValue root_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

// The same typed readers as for the library's values (JsonReading.hpp).
bool isDroppedSubtree(const JsonValue& value);
// The value of key, or nullptr when it is missing or null.
const JsonValue* member(const JsonValue& object, const char* key);
// The text of a string value, or nullptr for any other value.
const std::string_view* lenientText(const JsonValue& value);
// A signed 64-bit JSON integer written without fraction or exponent.
std::optional<std::int64_t> readInteger(const JsonValue& value);
bool isStringArray(const JsonValue& value);
std::optional<std::vector<std::string>> readStringArray(const JsonValue& value);

} // namespace hearthmill
