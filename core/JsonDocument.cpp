#include "core/JsonDocument.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace hearthmill {

double JsonValue::number() const {
    if (type_ == Type::integer) {
        return static_cast<double>(integer_);
    }
    if (type_ == Type::unsignedInteger) {
        return static_cast<double>(unsigned_);
    }
    return type_ == Type::floating ? floating_ : 0.0;
}

std::span<const JsonValue> JsonValue::elements() const {
    if (type_ != Type::array) {
        return {};
    }
    return {static_cast<const JsonValue*>(children_.data), children_.count};
}

std::span<const JsonMember> JsonValue::members() const {
    if (type_ != Type::object) {
        return {};
    }
    return {static_cast<const JsonMember*>(children_.data), children_.count};
}

const JsonValue* JsonValue::find(std::string_view key) const {
    const auto all = members();
    // Most objects are small: a scan beats halving until about a dozen.
    if (all.size() <= 12) {
        for (const auto& m : all) {
            if (m.key == key) {
                return &m.value;
            }
        }
        return nullptr;
    }
    const auto it =
        std::lower_bound(all.begin(), all.end(), key,
                         [](const JsonMember& m, std::string_view k) { return m.key < k; });
    return it != all.end() && it->key == key ? &it->value : nullptr;
}

namespace {

// Bump allocation in blocks the document owns; nothing is freed on its own.
class Arena {
  public:
    Arena(std::vector<std::unique_ptr<std::byte[]>>& blocks, std::size_t firstBlock)
        : blocks_(blocks), nextBlock_(firstBlock) {}

    void* allocate(std::size_t bytes) {
        bytes = (bytes + 7) & ~std::size_t{7};
        if (bytes > left_) {
            const std::size_t size = std::max(bytes, nextBlock_);
            nextBlock_ = std::min<std::size_t>(nextBlock_ * 2, std::size_t{8} << 20);
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            at_ = blocks_.back().get();
            left_ = size;
        }
        void* out = at_;
        at_ += bytes;
        left_ -= bytes;
        return out;
    }

  private:
    std::vector<std::unique_ptr<std::byte[]>>& blocks_;
    std::size_t nextBlock_;
    std::byte* at_ = nullptr;
    std::size_t left_ = 0;
};

bool isWhitespace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// How many of the eight bytes at p are plain text a string goes on through:
// ASCII from 0x20 up, other than a quote or a backslash. The first byte that
// is not (a control character, a quote, a backslash, or part of a UTF-8
// sequence) is where the byte-by-byte look takes over. On a little-endian
// machine the lowest flagged bit is always a true one, as a borrow runs only
// upward, from a flagged byte into the bytes after it.
[[gnu::always_inline]] inline std::size_t plainPrefix(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, sizeof v);
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t high = 0x8080808080808080;
        const auto hasZero = [](std::uint64_t x) { return (x - ones) & ~x; };
        const std::uint64_t special =
            ((v - ones * 0x20) & ~v) | hasZero(v ^ (ones * '"')) | hasZero(v ^ (ones * '\\')) | v;
        return static_cast<std::size_t>(std::countr_zero(special & high)) / 8;
    } else {
        std::size_t n = 0;
        while (n < 8 && p[n] >= 0x20 && p[n] < 0x80 && p[n] != '"' && p[n] != '\\') {
            ++n;
        }
        return n;
    }
}

// A double as strtod reads it in the C locale, for the rare text that
// from_chars calls out of range (strtod gives the infinity or the rounded
// tiny value, and an infinity is then refused like the library does).
double strtodC(std::string_view token) {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(token);
    return ::strtod_l(copy.c_str(), nullptr, c);
}

// The integer of [first, last) when it fits 64 bits: signed when negative,
// unsigned otherwise, as the library keeps them.
bool integerMagnitude(const unsigned char* first, const unsigned char* last, bool negative,
                      std::uint64_t& magnitude) {
    magnitude = 0;
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    for (const unsigned char* d = first; d != last; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        if (magnitude > (most - digit) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto negativeLimit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    return !negative || magnitude <= negativeLimit;
}

} // namespace

// One pass with an explicit stack, so nesting costs no recursion. Children of
// an open container wait on a scratch stack and move into the arena, side by
// side, when it closes.
class JsonParser {
  public:
    JsonParser(std::string_view data, JsonDocument& document)
        : p_(reinterpret_cast<const unsigned char*>(data.data())), end_(p_ + data.size()),
          document_(document),
          arena_(document.blocks_,
                 std::clamp<std::size_t>(data.size(), 4096, std::size_t{1} << 20)) {}

    bool run(std::string* description);

  private:
    struct Frame {
        bool object;
        std::size_t start; // first child on the scratch stack
        std::string_view key;
    };
    // What the text must hold next.
    enum class Expect { value, key, next, done };

    bool fail(const char* what) {
        error_ = what;
        return false;
    }
    void skipWhitespace() {
        while (p_ < end_ && isWhitespace(*p_)) {
            ++p_;
        }
    }
    bool at(char c) const { return p_ < end_ && *p_ == static_cast<unsigned char>(c); }
    bool skipping() const { return !skipped_.empty(); }
    bool inObject() const { return skipping() ? skipped_.back() != 0 : frames_.back().object; }

    bool skipByteOrderMark();
    // The steps of the token loop, kept as named steps yet inlined into it.
    [[gnu::always_inline]] inline bool step(Expect& expect);
    [[gnu::always_inline]] inline bool valueStep(Expect& expect);
    [[gnu::always_inline]] inline bool keyStep();
    [[gnu::always_inline]] inline bool nextStep(Expect& expect);

    [[gnu::always_inline]] inline bool parseValue(bool& opened);
    [[gnu::always_inline]] inline bool parseString(std::string_view& out);
    [[gnu::noinline]] bool parseStringRest(const unsigned char* start, std::string_view& out);
    bool parseEscaped(const unsigned char* start, std::string_view& out);
    bool appendEscape();
    bool appendUnicodeEscape();
    bool readCodeUnit(std::uint32_t& unit);
    bool parseNumber(JsonValue& out);
    bool skipDigits();
    bool parseLiteral(const char* word, std::size_t length);
    bool validateUtf8();
    static bool readIntegerDigits(const unsigned char* first, const unsigned char* last,
                                  bool negative, JsonValue& out);

    void place(const JsonValue& value) {
        if (frames_.empty()) {
            document_.root_ = value;
        } else {
            if (used_ == scratch_.size()) {
                scratch_.resize(scratch_.size() * 2);
            }
            scratch_[used_++] = JsonMember{key_, value};
        }
    }
    void open(bool object);
    void close(bool object);
    JsonValue closeObject(std::size_t start);
    JsonValue closeArray(std::size_t start);

    const unsigned char* p_;
    const unsigned char* end_;
    JsonDocument& document_;
    Arena arena_;
    std::vector<Frame> frames_;
    // The first used_ members are the waiting children; the vector only
    // grows, so placing a value is a store and a count, not a push_back.
    std::vector<JsonMember> scratch_ = std::vector<JsonMember>(64);
    std::size_t used_ = 0;
    // Containers inside a dropped subtree, 1 for an object: bytes, as the
    // bit vector's emptiness test cost a few percent of a parse.
    std::vector<std::uint8_t> skipped_;
    std::string_view key_;
    std::string unescaped_;
    const char* error_ = "the document is not valid JSON";
};

void JsonParser::open(bool object) {
    if (skipping() || static_cast<int>(frames_.size()) >= maxDocumentDepth) {
        if (!skipping()) {
            JsonValue dropped;
            dropped.type_ = JsonValue::Type::dropped;
            place(dropped);
        }
        skipped_.push_back(object ? 1 : 0);
        return;
    }
    frames_.push_back(Frame{object, used_, key_});
}

// The bracket was checked to match the open container.
void JsonParser::close(bool object) {
    if (skipping()) {
        skipped_.pop_back();
        return;
    }
    const Frame frame = frames_.back();
    frames_.pop_back();
    const JsonValue value = object ? closeObject(frame.start) : closeArray(frame.start);
    used_ = frame.start;
    key_ = frame.key;
    place(value);
}

namespace {

// Sorted by key, stable, so of a repeated key the last stays last.
void sortMembers(JsonMember* members, std::size_t n) {
    const auto byKey = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };
    if (std::is_sorted(members, members + n, byKey)) {
        return;
    }
    if (n > 16) {
        std::stable_sort(members, members + n, byKey);
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const JsonMember m = members[i];
        std::size_t j = i;
        for (; j > 0 && m.key < members[j - 1].key; --j) {
            members[j] = members[j - 1];
        }
        members[j] = m;
    }
}

} // namespace

namespace {

// a < b as string_view orders them, most often told by the first byte
// without a call to compare.
bool keyLess(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    }
    return a < b;
}

} // namespace

JsonValue JsonParser::closeObject(std::size_t start) {
    const std::size_t n = used_ - start;
    auto* members = static_cast<JsonMember*>(arena_.allocate(n * sizeof(JsonMember)));
    std::copy_n(scratch_.data() + start, n, members);
    // Most objects come with their keys in order and each once: one look.
    bool ordered = true;
    for (std::size_t i = 1; i < n && ordered; ++i) {
        ordered = keyLess(members[i - 1].key, members[i].key);
    }
    JsonValue value;
    value.type_ = JsonValue::Type::object;
    if (ordered) {
        value.children_ = {members, n};
        return value;
    }
    sortMembers(members, n);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (kept > 0 && members[kept - 1].key == members[i].key) {
            members[kept - 1] = members[i];
        } else {
            members[kept++] = members[i];
        }
    }
    value.children_ = {members, kept};
    return value;
}

JsonValue JsonParser::closeArray(std::size_t start) {
    const std::size_t n = used_ - start;
    auto* elements = static_cast<JsonValue*>(arena_.allocate(n * sizeof(JsonValue)));
    for (std::size_t i = 0; i < n; ++i) {
        elements[i] = scratch_[start + i].value;
    }
    JsonValue value;
    value.type_ = JsonValue::Type::array;
    value.children_ = {elements, n};
    return value;
}

// A byte order mark may open the text, as the library allows.
bool JsonParser::skipByteOrderMark() {
    if (p_ < end_ && *p_ == 0xEF) {
        if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) {
            return fail("the document has an invalid byte order mark");
        }
        p_ += 3;
    }
    return true;
}

bool JsonParser::run(std::string* description) {
    Expect expect = Expect::value;
    bool ok = skipByteOrderMark();
    while (ok && expect != Expect::done) {
        ok = step(expect);
    }
    if (!ok && description) {
        *description = error_;
    }
    return ok;
}

bool JsonParser::step(Expect& expect) {
    switch (expect) {
    case Expect::value:
        return valueStep(expect);
    case Expect::key:
        expect = Expect::value;
        return keyStep();
    case Expect::next:
        return nextStep(expect);
    case Expect::done:
        return true;
    }
    return false;
}

bool JsonParser::valueStep(Expect& expect) {
    bool opened = false;
    if (!parseValue(opened)) {
        return false;
    }
    expect = Expect::next;
    if (opened) {
        skipWhitespace();
        // An empty container closes at once.
        if (!at('}') && !at(']')) {
            expect = inObject() ? Expect::key : Expect::value;
        }
    }
    return true;
}

bool JsonParser::keyStep() {
    skipWhitespace();
    if (!at('"')) {
        return fail("an object key is expected");
    }
    std::string_view key;
    if (!parseString(key)) {
        return false;
    }
    if (!skipping()) {
        key_ = key;
    }
    skipWhitespace();
    if (!at(':')) {
        return fail("a colon is expected");
    }
    ++p_;
    return true;
}

// After a value: a comma, the closing bracket, or the end of the text.
bool JsonParser::nextStep(Expect& expect) {
    skipWhitespace();
    if (frames_.empty() && !skipping()) {
        // The library takes a NUL byte between tokens for the end of the
        // text, and so ignores what follows it.
        if (p_ != end_ && *p_ != '\0') {
            return fail("the document has trailing text");
        }
        expect = Expect::done;
        return true;
    }
    if (p_ >= end_) {
        return fail("the document ends early");
    }
    const bool object = inObject();
    if (at(',')) {
        ++p_;
        expect = object ? Expect::key : Expect::value;
        return true;
    }
    if (!at(object ? '}' : ']')) {
        return fail("a comma or a closing bracket is expected");
    }
    ++p_;
    close(object);
    return true;
}

bool JsonParser::parseValue(bool& opened) {
    skipWhitespace();
    if (p_ >= end_) {
        return fail("the document ends early");
    }
    JsonValue v;
    switch (*p_) {
    case '{':
    case '[':
        open(*p_ == '{');
        ++p_;
        opened = true;
        return true;
    case '"':
        if (!parseString(v.text_)) {
            return false;
        }
        v.type_ = JsonValue::Type::string;
        break;
    case 't':
    case 'f':
        v.type_ = JsonValue::Type::boolean;
        v.integer_ = *p_ == 't' ? 1 : 0;
        if (!(*p_ == 't' ? parseLiteral("true", 4) : parseLiteral("false", 5))) {
            return false;
        }
        break;
    case 'n':
        if (!parseLiteral("null", 4)) {
            return false;
        }
        break;
    default:
        if (!parseNumber(v)) {
            return false;
        }
        break;
    }
    if (!skipping()) {
        place(v);
    }
    return true;
}

bool JsonParser::parseLiteral(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
        return fail("the document holds an invalid literal");
    }
    p_ += length;
    return true;
}

// One well-formed UTF-8 sequence of two to four bytes at p_, as Unicode
// defines it: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool JsonParser::validateUtf8() {
    const unsigned char c = *p_;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    int continuation = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        continuation = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        continuation = 2;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        continuation = 3;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return fail("a string holds invalid UTF-8");
    }
    if (end_ - p_ <= continuation || p_[1] < low || p_[1] > high) {
        return fail("a string holds invalid UTF-8");
    }
    for (int i = 2; i <= continuation; ++i) {
        if (p_[i] < 0x80 || p_[i] > 0xBF) {
            return fail("a string holds invalid UTF-8");
        }
    }
    p_ += continuation + 1;
    return true;
}

// The common string, plain text closed within its first runs of eight, is
// read inline; the rest goes on out of line.
bool JsonParser::parseString(std::string_view& out) {
    ++p_; // the opening quote
    const unsigned char* start = p_;
    while (end_ - p_ >= 8) {
        const std::size_t plain = plainPrefix(p_);
        p_ += plain;
        if (plain < 8) {
            break;
        }
    }
    if (p_ < end_ && *p_ == '"') {
        out = std::string_view(reinterpret_cast<const char*>(start),
                               static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }
    return parseStringRest(start, out);
}

bool JsonParser::parseStringRest(const unsigned char* start, std::string_view& out) {
    for (;;) {
        while (end_ - p_ >= 8) {
            const std::size_t plain = plainPrefix(p_);
            p_ += plain;
            if (plain < 8) {
                break;
            }
        }
        if (p_ >= end_) {
            break;
        }
        const unsigned char c = *p_;
        if (c == '"') {
            out = std::string_view(reinterpret_cast<const char*>(start),
                                   static_cast<std::size_t>(p_ - start));
            ++p_;
            return true;
        }
        if (c == '\\') {
            return parseEscaped(start, out);
        }
        if (c < 0x20) {
            return fail("a string holds a control character");
        }
        if (c < 0x80) {
            ++p_;
        } else if (!validateUtf8()) {
            return false;
        }
    }
    return fail("a string is not closed");
}

// The rest of a string from its first escape, copied into the arena.
bool JsonParser::parseEscaped(const unsigned char* start, std::string_view& out) {
    unescaped_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    while (p_ < end_) {
        const unsigned char c = *p_;
        if (c == '"') {
            ++p_;
            out = {};
            if (!skipping()) {
                auto* copy = static_cast<char*>(arena_.allocate(unescaped_.size()));
                std::memcpy(copy, unescaped_.data(), unescaped_.size());
                out = std::string_view(copy, unescaped_.size());
            }
            return true;
        }
        const unsigned char* from = p_;
        if (c < 0x20) {
            return fail("a string holds a control character");
        }
        if (c == '\\') {
            if (!appendEscape()) {
                return false;
            }
            continue;
        }
        if (c < 0x80) {
            ++p_;
        } else if (!validateUtf8()) {
            return false;
        }
        unescaped_.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(p_ - from));
    }
    return fail("a string is not closed");
}

// The escape at p_, its backslash included.
bool JsonParser::appendEscape() {
    if (end_ - p_ < 2) {
        return fail("a string is not closed");
    }
    const unsigned char c = p_[1];
    p_ += 2;
    static constexpr std::string_view from = "\"\\/bfnrt";
    static constexpr std::string_view to = "\"\\/\b\f\n\r\t";
    if (const auto i = from.find(static_cast<char>(c)); i != std::string_view::npos) {
        unescaped_.push_back(to[i]);
        return true;
    }
    if (c == 'u') {
        return appendUnicodeEscape();
    }
    return fail("a string holds an invalid escape");
}

bool JsonParser::readCodeUnit(std::uint32_t& unit) {
    if (end_ - p_ < 4) {
        return fail("a string holds an invalid \\u escape");
    }
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hexValue(p_[i]);
        if (h < 0) {
            return fail("a string holds an invalid \\u escape");
        }
        unit = unit << 4 | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
}

// \uXXXX after its "\u": a surrogate only as a high one followed by a low one.
bool JsonParser::appendUnicodeEscape() {
    std::uint32_t unit = 0;
    if (!readCodeUnit(unit)) {
        return false;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return fail("a string holds a lone low surrogate");
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        std::uint32_t second = 0;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            return fail("a high surrogate is not followed by a low one");
        }
        p_ += 2;
        if (!readCodeUnit(second)) {
            return false;
        }
        if (second < 0xDC00 || second > 0xDFFF) {
            return fail("a high surrogate is not followed by a low one");
        }
        unit = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
    }
    appendUtf8(unescaped_, unit);
    return true;
}

// At least one digit; false, and nothing read, when there is none.
bool JsonParser::skipDigits() {
    const unsigned char* from = p_;
    while (p_ < end_ && isDigit(*p_)) {
        ++p_;
    }
    return p_ != from;
}

// The number grammar of JSON; an integer that fits 64 bits keeps its
// signedness as the library reads it (negative as signed, else unsigned), any
// other number is a double, and one too large for a double is refused.
bool JsonParser::parseNumber(JsonValue& out) {
    const unsigned char* start = p_;
    const bool negative = at('-');
    if (negative) {
        ++p_;
    }
    const unsigned char* digits = p_;
    if (at('0')) {
        ++p_;
    } else if (!skipDigits()) {
        return fail("the document holds an invalid value");
    }
    const unsigned char* digitsEnd = p_;
    bool integral = true;
    if (at('.')) {
        integral = false;
        ++p_;
        if (!skipDigits()) {
            return fail("a number has no digits after its point");
        }
    }
    if (at('e') || at('E')) {
        integral = false;
        ++p_;
        if (at('+') || at('-')) {
            ++p_;
        }
        if (!skipDigits()) {
            return fail("a number has no digits in its exponent");
        }
    }
    if (integral && readIntegerDigits(digits, digitsEnd, negative, out)) {
        return true;
    }
    const auto* first = reinterpret_cast<const char*>(start);
    const auto* last = reinterpret_cast<const char*>(p_);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) {
        value = strtodC(std::string_view(first, static_cast<std::size_t>(last - first)));
    }
    if (!std::isfinite(value)) {
        return fail("a number is too large");
    }
    out.type_ = JsonValue::Type::floating;
    out.floating_ = value;
    return true;
}

bool JsonParser::readIntegerDigits(const unsigned char* first, const unsigned char* last,
                                   bool negative, JsonValue& out) {
    std::uint64_t magnitude = 0;
    if (!integerMagnitude(first, last, negative, magnitude)) {
        return false;
    }
    if (!negative) {
        out.type_ = JsonValue::Type::unsignedInteger;
        out.unsigned_ = magnitude;
        return true;
    }
    out.type_ = JsonValue::Type::integer;
    // Two's complement: the negation of the magnitude, INT64_MIN included.
    out.integer_ = static_cast<std::int64_t>(~magnitude + 1);
    return true;
}

std::optional<JsonDocument> JsonDocument::parse(std::string_view data, std::string* description) {
    JsonDocument document;
    JsonParser parser(data, document);
    if (!parser.run(description)) {
        return std::nullopt;
    }
    return document;
}

bool isDroppedSubtree(const JsonValue& value) {
    return value.isDropped();
}

const JsonValue* member(const JsonValue& object, const char* key) {
    const JsonValue* v = object.find(key);
    return v == nullptr || v->isNull() ? nullptr : v;
}

const std::string_view* lenientText(const JsonValue& value) {
    return value.isString() ? &value.text() : nullptr;
}

std::optional<std::int64_t> readInteger(const JsonValue& value) {
    if (value.type() == JsonValue::Type::integer) {
        return value.integer();
    }
    if (value.type() == JsonValue::Type::unsignedInteger &&
        value.unsignedInteger() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.unsignedInteger());
    }
    return std::nullopt;
}

bool isStringArray(const JsonValue& value) {
    if (!value.isArray()) {
        return false;
    }
    const auto elements = value.elements();
    return std::all_of(elements.begin(), elements.end(),
                       [](const JsonValue& e) { return e.isString(); });
}

std::optional<std::vector<std::string>> readStringArray(const JsonValue& value) {
    if (!isStringArray(value)) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value.elements()) {
        out.emplace_back(element.text());
    }
    return out;
}

} // namespace hearthmill
