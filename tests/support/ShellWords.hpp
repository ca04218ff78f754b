#pragma once

// Reads a command line the way a POSIX shell splits and unquotes it, for
// lines whose words are plain literals. Anything whose meaning depends on the
// moment it runs (expansions, globbing, comments, operators, assignments,
// reserved words) or that does not parse is refused, so every line read
// here reads the same in any POSIX shell.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill::test_support {

namespace shell_words_detail {

inline bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

inline bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

// The first word of a simple command is where the shell looks for reserved
// words and variable assignments.
inline bool firstWordIsSpecial(std::string_view text) {
    // Lines are joined before words are recognised.
    std::string raw;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != '\n') {
                raw += text.substr(i, 2);
            }
            ++i;
        } else {
            raw += text[i];
        }
    }
    constexpr std::array<std::string_view, 20> reserved = {
        "!",   "{",  "}",  "case", "do",    "done",  "elif", "else", "esac",     "fi",
        "for", "if", "in", "then", "until", "while", "[[",   "]]",   "function", "select"};
    if (std::find(reserved.begin(), reserved.end(), raw) != reserved.end()) {
        return true;
    }
    if (raw.empty() || !isNameStart(raw.front())) {
        return false;
    }
    std::size_t i = 1;
    while (i < raw.size() && isNameChar(raw[i])) {
        ++i;
    }
    return i < raw.size() && raw[i] == '=';
}

} // namespace shell_words_detail

inline std::optional<std::vector<std::string>> readShellWords(std::string_view line) {
    using shell_words_detail::firstWordIsSpecial;
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    std::size_t wordStart = 0;
    const auto finishWord = [&](std::size_t end) {
        if (words.empty() && firstWordIsSpecial(line.substr(wordStart, end - wordStart))) {
            return false;
        }
        words.push_back(word);
        word.clear();
        inWord = false;
        return true;
    };
    const auto startWord = [&](std::size_t at) {
        if (!inWord) {
            inWord = true;
            wordStart = at;
        }
    };

    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        switch (c) {
        case ' ':
        case '\t':
            if (inWord && !finishWord(i)) {
                return std::nullopt;
            }
            ++i;
            continue;
        case '\\':
            if (i + 1 >= line.size()) {
                return std::nullopt;
            }
            if (line[i + 1] != '\n') {
                // A backslash-newline joins lines and starts nothing.
                startWord(i);
                word += line[i + 1];
            }
            i += 2;
            continue;
        case '\'': {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            startWord(i);
            word.append(line.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        case '"': {
            startWord(i);
            std::size_t j = i + 1;
            for (;;) {
                if (j >= line.size()) {
                    return std::nullopt;
                }
                const char d = line[j];
                if (d == '"') {
                    break;
                }
                if (d == '$' || d == '`') {
                    return std::nullopt;
                }
                if (d == '\\' && j + 1 < line.size()) {
                    const char e = line[j + 1];
                    if (e == '\n') {
                        j += 2;
                        continue;
                    }
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        word += e;
                        j += 2;
                        continue;
                    }
                }
                word += d;
                ++j;
            }
            i = j + 1;
            continue;
        }
        case '\n': // ends the command: what follows is another one
        case '\0':
        case '|':
        case '&':
        case ';':
        case '<':
        case '>':
        case '(':
        case ')':
        case '$':
        case '`':
        case '*':
        case '?':
        case '[':
            return std::nullopt;
        case '~':
        case '#':
            // A tilde or hash starting a word expands or comments.
            if (!inWord) {
                return std::nullopt;
            }
            break;
        default:
            break;
        }
        startWord(i);
        word += c;
        ++i;
    }
    if (inWord && !finishWord(line.size())) {
        return std::nullopt;
    }
    return words;
}

} // namespace hearthmill::test_support
