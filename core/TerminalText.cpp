#include "core/TerminalText.hpp"

#include <optional>

#include "core/AppleScriptText.hpp"
#include "core/UnicodeClass.hpp"
#include "core/Utf8.hpp"

namespace hearthmill {

namespace {

bool isPlainAscii(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '/' || c == '=' || c == ':';
}

// Letters and numbers in the Unicode sense, a combining mark counting as part
// of the letter it follows. None of these means anything to a shell.
bool needsNoQuoting(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Every character before this one passed, so a mark here extends one.
        const bool first = pos == 0;
        const auto cp = nextCodePoint(text, pos);
        if (!cp) {
            return false;
        }
        if (*cp < 0x80) {
            if (!isPlainAscii(*cp)) {
                return false;
            }
        } else if (!isUnicodeLetterOrNumber(*cp) && (first || !isUnicodeMark(*cp))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string shellQuoted(std::string_view text) {
    if (needsNoQuoting(text)) {
        return std::string(text);
    }
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string terminalCommand(std::string_view cliPath, const std::vector<std::string>& args) {
    std::string line = shellQuoted(cliPath);
    for (const auto& arg : args) {
        line += ' ';
        line += shellQuoted(arg);
    }
    return line;
}

TerminalOpenFailure terminalOpenFailure(std::int64_t code) {
    const bool notStarted = code == -600 || code == -10814;
    return {"Hearthmill can't open a terminal",
            (notStarted ? std::string("No terminal program could be found or started. Open a "
                                      "terminal yourself and retry.")
                        : terminalFailureGuidance(code)) +
                "\n\nThe command was copied to your clipboard. Paste it into a terminal to "
                "run it."};
}

} // namespace hearthmill
