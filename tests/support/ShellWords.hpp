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

// One pass over a line; each step returns false when the line is refused.
class ShellWordReader {
  public:
    explicit ShellWordReader(std::string_view line) : line_(line) {}

    std::optional<std::vector<std::string>> read() {
        while (i_ < line_.size()) {
            if (!step(line_[i_])) {
                return std::nullopt;
            }
        }
        if (inWord_ && !finishWord(line_.size())) {
            return std::nullopt;
        }
        return words_;
    }

  private:
    bool step(char c) {
        switch (c) {
        case ' ':
        case '\t':
            ++i_;
            return !inWord_ || finishWord(i_ - 1);
        case '\\':
            return backslash();
        case '\'':
            return singleQuoted();
        case '"':
            return doubleQuoted();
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
            return false;
        case '~':
        case '#':
            // A tilde or hash starting a word expands or comments.
            if (!inWord_) {
                return false;
            }
            break;
        default:
            break;
        }
        startWord(i_);
        word_ += c;
        ++i_;
        return true;
    }

    bool backslash() {
        if (i_ + 1 >= line_.size()) {
            return false;
        }
        if (line_[i_ + 1] != '\n') {
            // A backslash-newline joins lines and starts nothing.
            startWord(i_);
            word_ += line_[i_ + 1];
        }
        i_ += 2;
        return true;
    }

    bool singleQuoted() {
        const std::size_t close = line_.find('\'', i_ + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        startWord(i_);
        word_.append(line_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
        return true;
    }

    bool doubleQuoted() {
        startWord(i_);
        std::size_t j = i_ + 1;
        for (;;) {
            if (j >= line_.size()) {
                return false;
            }
            const char d = line_[j];
            if (d == '"') {
                break;
            }
            if (d == '$' || d == '`') {
                return false;
            }
            const char e = j + 1 < line_.size() ? line_[j + 1] : '\0';
            if (d == '\\' && e == '\n') {
                j += 2;
                continue;
            }
            if (d == '\\' && (e == '$' || e == '`' || e == '"' || e == '\\')) {
                word_ += e;
                j += 2;
                continue;
            }
            word_ += d;
            ++j;
        }
        i_ = j + 1;
        return true;
    }

    bool finishWord(std::size_t end) {
        if (words_.empty() && firstWordIsSpecial(line_.substr(wordStart_, end - wordStart_))) {
            return false;
        }
        words_.push_back(word_);
        word_.clear();
        inWord_ = false;
        return true;
    }

    void startWord(std::size_t at) {
        if (!inWord_) {
            inWord_ = true;
            wordStart_ = at;
        }
    }

    std::string_view line_;
    std::size_t i_ = 0;
    std::vector<std::string> words_;
    std::string word_;
    bool inWord_ = false;
    std::size_t wordStart_ = 0;
};

} // namespace shell_words_detail

inline std::optional<std::vector<std::string>> readShellWords(std::string_view line) {
    return shell_words_detail::ShellWordReader(line).read();
}

} // namespace hearthmill::test_support
