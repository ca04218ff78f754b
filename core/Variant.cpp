#include "Variant.hpp"

#include <algorithm>

#include "Patterns.hpp"

namespace hearthmill {

namespace {

char upper(char c) {
    return patterns::isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower(char c) {
    return patterns::isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Letters, digits, underscores, apostrophes and anything beyond ASCII belong
// to a word; everything else (spaces, hyphens, dots, ...) separates words.
bool isWordCharacter(char c) {
    return patterns::isAlnum(c) || c == '_' || c == '\'' || static_cast<unsigned char>(c) >= 0x80;
}

std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

} // namespace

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
    std::string name = "Hearthmill ";
    bool atWordStart = true;
    for (char c : appEnv) {
        if (!isWordCharacter(c)) {
            name += c;
            atWordStart = true;
            continue;
        }
        name += atWordStart ? upper(c) : lower(c);
        atWordStart = false;
    }
    return name;
}

std::optional<std::string> Variant::badgeLetter() const {
    if (isProduction() || appEnv.empty()) {
        return std::nullopt;
    }
    const std::size_t length =
        std::min(utf8Length(static_cast<unsigned char>(appEnv.front())), appEnv.size());
    std::string letter = appEnv.substr(0, length);
    letter[0] = upper(letter[0]);
    return letter;
}

Variant Variant::detect(const nlohmann::json& infoDictionary,
                        const std::map<std::string, std::string>& processEnvironment) {
    if (auto it = processEnvironment.find("HEARTHMILL_MENUBAR_ENV");
        it != processEnvironment.end() && !it->second.empty()) {
        return {it->second};
    }
    if (infoDictionary.is_object()) {
        auto it = infoDictionary.find("HearthmillEnvironment");
        if (it != infoDictionary.end() && it->is_string() &&
            !it->get_ref<const std::string&>().empty()) {
            return {it->get<std::string>()};
        }
    }
    return {"production"};
}

} // namespace hearthmill
