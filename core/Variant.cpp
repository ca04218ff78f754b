#include "core/Variant.hpp"

#include <clocale>
#include <cwctype>
#include <utility>

#include <locale.h>
#include <wctype.h>

#include "core/Patterns.hpp"
#include "core/Utf8.hpp"

namespace hearthmill {

namespace {

// Case mapping of any letter through a UTF-8 locale object of our own, so it
// holds whatever locale the process runs in ("C" included). Without one, only
// ASCII letters change case.
class CaseMapping {
  public:
    CaseMapping() {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
            locale_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (locale_ != static_cast<locale_t>(nullptr)) {
                return;
            }
        }
    }
    ~CaseMapping() {
        if (locale_ != static_cast<locale_t>(nullptr)) {
            ::freelocale(locale_);
        }
    }
    CaseMapping(const CaseMapping&) = delete;
    CaseMapping& operator=(const CaseMapping&) = delete;

    char32_t upper(char32_t c) const {
        if (c < 0x80) {
            return patterns::isLower(static_cast<char>(c)) ? c - 'a' + 'A' : c;
        }
        return map(c, ::towupper_l);
    }
    char32_t lower(char32_t c) const {
        if (c < 0x80) {
            return patterns::isUpper(static_cast<char>(c)) ? c - 'A' + 'a' : c;
        }
        return map(c, ::towlower_l);
    }

  private:
    char32_t map(char32_t c, wint_t (*mapping)(wint_t, locale_t)) const {
        if (locale_ == static_cast<locale_t>(nullptr) || sizeof(wchar_t) < 4) {
            return c;
        }
        const wint_t mapped = mapping(static_cast<wint_t>(c), locale_);
        // Only a valid scalar value is kept.
        return mapped <= 0x10FFFF && (mapped < 0xD800 || mapped > 0xDFFF)
                   ? static_cast<char32_t>(mapped)
                   : c;
    }

    locale_t locale_ = static_cast<locale_t>(nullptr);
};

const CaseMapping& caseMapping() {
    static const CaseMapping mapping;
    return mapping;
}

// Letters, digits, underscores, apostrophes and anything beyond ASCII belong
// to a word; everything else (spaces, hyphens, dots, ...) separates words.
bool isWordCharacter(char32_t c) {
    return c >= 0x80 || patterns::isAlnum(static_cast<char>(c)) || c == '_' || c == '\'';
}

// Applies f to each code point of text; bytes that are not UTF-8 pass
// through unchanged and count as word characters.
template <class F> std::string mapCodePoints(std::string_view text, F f) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const auto c = nextCodePoint(text, pos)) {
            appendUtf8(out, f(*c));
        } else {
            // Seen as a replacement character, kept as the byte it is.
            (void)f(char32_t{0xFFFD});
            out += text[pos++];
        }
    }
    return out;
}

} // namespace

namespace {

bool keptInId(char c) {
    return patterns::isAlnum(c) || c == '-';
}

constexpr std::string_view hexDigits = "0123456789abcdef";

} // namespace

std::string environmentId(std::string_view appEnv) {
    std::string id;
    id.reserve(appEnv.size());
    for (const char c : appEnv) {
        if (keptInId(c)) {
            id += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            id += '_';
            id += hexDigits[byte >> 4];
            id += hexDigits[byte & 0x0F];
        }
    }
    return id;
}

std::optional<std::string> environmentFromId(std::string_view id) {
    std::string name;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (keptInId(id[i])) {
            name += id[i];
            continue;
        }
        if (id[i] != '_' || i + 2 >= id.size()) {
            return std::nullopt;
        }
        const auto high = hexDigits.find(id[i + 1]);
        const auto low = hexDigits.find(id[i + 2]);
        if (high == std::string_view::npos || low == std::string_view::npos) {
            return std::nullopt;
        }
        const auto c = static_cast<char>((high << 4) | low);
        // Only the one spelling environmentId gives: "_61" is "a" written
        // another way, and no name holds a NUL.
        if (keptInId(c) || c == '\0') {
            return std::nullopt;
        }
        name += c;
        i += 2;
    }
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

std::string recordedAppEnv(std::string_view appEnv) {
    return isValidUtf8(appEnv) ? std::string(appEnv) : std::string("unrecognized");
}

std::vector<std::string> Variant::menuArguments() const {
    if (isProduction()) {
        return {"menu"};
    }
    return {"menu", "--env", appEnv};
}

std::string Variant::displayName() const {
    if (isProduction()) {
        return "Hearthmill";
    }
    const CaseMapping& cases = caseMapping();
    bool atWordStart = true;
    return "Hearthmill " + mapCodePoints(appEnv, [&](char32_t c) {
               if (!isWordCharacter(c)) {
                   atWordStart = true;
                   return c;
               }
               const bool first = std::exchange(atWordStart, false);
               return first ? cases.upper(c) : cases.lower(c);
           });
}

std::optional<std::string> Variant::badgeLetter() const {
    if (isProduction() || appEnv.empty()) {
        return std::nullopt;
    }
    std::size_t end = 0;
    if (const auto c = nextCodePoint(appEnv, end)) {
        std::string letter;
        appendUtf8(letter, caseMapping().upper(*c));
        return letter;
    }
    // Not UTF-8: the first byte, as it is.
    return appEnv.substr(0, 1);
}

Variant Variant::detect(const nlohmann::json& infoDictionary,
                        const std::map<std::string, std::string>& processEnvironment) {
    std::optional<std::string_view> processValue;
    if (auto it = processEnvironment.find("HEARTHMILL_MENUBAR_ENV");
        it != processEnvironment.end()) {
        processValue = it->second;
    }
    std::string_view buildValue;
    if (infoDictionary.is_object()) {
        auto it = infoDictionary.find("HearthmillEnvironment");
        if (it != infoDictionary.end() && it->is_string()) {
            buildValue = it->get_ref<const std::string&>();
        }
    }
    return detect(processValue, buildValue);
}

Variant Variant::detect(std::optional<std::string_view> processValue, std::string_view buildValue) {
    if (processValue && !processValue->empty()) {
        return {std::string(*processValue)};
    }
    if (!buildValue.empty()) {
        return {std::string(buildValue)};
    }
    return {"production"};
}

} // namespace hearthmill
