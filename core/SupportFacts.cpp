/*
 * Collects facts about the user's system and prints them as one line. supportFacts takes the raw
 * values, treats empty ones as absent and uses osReleaseName to read the distribution; it leaves
 * trayHost unset for the caller to fill in. supportFactsText cleans and shortens the values only
 * when printing, so the struct holds them as they were found.
 */
#include "core/SupportFacts.hpp"

#include "core/Utf8.hpp"

namespace hearthmill {

namespace {

constexpr std::size_t factLimit = 80;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // A carriage return is stripped only at the end, where a file with CRLF line endings leaves
    // one.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// A shell-style value: double quotes with \ before " \ $ `, single quotes
// kept literally, or a bare word.
std::string shellValue(std::string_view raw) {
    raw = trimmed(raw);
    std::string value;
    std::size_t i = 0;
    // Quoted and bare pieces that touch are joined into one value, as in a shell: "Foo"'Bar' gives
    // FooBar. An unclosed quote runs to the end of the text.
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '"') {
            for (++i; i < raw.size() && raw[i] != '"'; ++i) {
                // Before any other character the backslash is kept as part of the value.
                if (raw[i] == '\\' && i + 1 < raw.size() &&
                    std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                value += raw[i];
            }
            ++i;
        } else if (c == '\'') {
            for (++i; i < raw.size() && raw[i] != '\''; ++i) {
                value += raw[i];
            }
            ++i;
        } else if (c == '\\' && i + 1 < raw.size()) {
            value += raw[i + 1];
            i += 2;
        } else {
            value += c;
            ++i;
        }
    }
    return value;
}

// Valid UTF-8 on one line, at most factLimit bytes, never cut inside a
// character.
std::string cleanFact(std::string_view text) {
    // Repair comes first because the cut below finds character boundaries by their lead bytes,
    // which needs valid UTF-8.
    std::string repaired = repairUtf8(text);
    std::string line;
    for (char c : repaired) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters, line breaks and tabs among them, become spaces, so a value cannot
        // split the log line; those at the ends are then trimmed away.
        line += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
    }
    std::string_view clean = trimmed(line);
    if (clean.size() > factLimit) {
        std::size_t cut = factLimit;
        // clean[cut] is the first byte to be dropped. If a two-byte character sits at bytes 79 and
        // 80, cut moves from 80 to 79 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        clean = clean.substr(0, cut);
    }
    return std::string(clean);
}

std::optional<std::string> present(std::optional<std::string> value) {
    if (value && !value->empty()) {
        return value;
    }
    return std::nullopt;
}

} // namespace

std::string_view trayHostText(TrayHostKind kind) {
    switch (kind) {
    case TrayHostKind::none:
        return "none";
    case TrayHostKind::xembed:
        return "XEmbed";
    case TrayHostKind::statusNotifierItem:
        return "StatusNotifierItem";
    }
    return "none";
}

std::optional<std::string> osReleaseName(std::string_view osRelease) {
    std::optional<std::string> prettyName;
    std::optional<std::string> name;
    std::size_t start = 0;
    while (start < osRelease.size()) {
        std::size_t end = osRelease.find('\n', start);
        if (end == std::string_view::npos) {
            end = osRelease.size();
        }
        const std::string_view line = trimmed(osRelease.substr(start, end - start));
        // Advanced before the checks below so that a skipped line cannot stall the loop. For a
        // last line without a newline this lands past the end, which ends it.
        start = end + 1;
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        // A later assignment wins, as when the shell reads the file.
        if (key == "PRETTY_NAME") {
            prettyName = shellValue(line.substr(equals + 1));
        } else if (key == "NAME") {
            name = shellValue(line.substr(equals + 1));
        }
    }
    // An empty PRETTY_NAME counts as missing, so NAME is still tried.
    if (auto pretty = present(prettyName)) {
        return pretty;
    }
    return present(name);
}

SupportFacts
supportFacts(std::optional<std::string_view> osRelease, std::optional<std::string> kernel,
             const std::function<std::optional<std::string>(std::string_view)>& variable) {
    SupportFacts facts;
    if (osRelease) {
        facts.distribution = osReleaseName(*osRelease);
    }
    facts.kernel = present(std::move(kernel));
    facts.desktop = present(variable("XDG_CURRENT_DESKTOP"));
    if (auto type = present(variable("XDG_SESSION_TYPE"))) {
        // Only the two known types get a display spelling; another value, such as "tty", is passed
        // on unchanged.
        facts.sessionType = *type == "x11" ? "X11" : *type == "wayland" ? "Wayland" : *type;
    } else if (present(variable("WAYLAND_DISPLAY"))) {
        facts.sessionType = "Wayland";
    } else if (present(variable("DISPLAY"))) {
        facts.sessionType = "X11";
    }
    return facts;
}

std::string supportFactsText(const SupportFacts& facts) {
    auto fact = [](const std::optional<std::string>& value, std::string_view unknown) {
        if (value) {
            std::string clean = cleanFact(*value);
            // A value made only of spaces or control characters is empty once cleaned, and is
            // reported as unknown too.
            if (!clean.empty()) {
                return clean;
            }
        }
        return std::string(unknown);
    };
    return fact(facts.distribution, "unknown distribution") + "; " +
           fact(facts.kernel, "unknown kernel") + "; desktop " + fact(facts.desktop, "unknown") +
           "; session " + fact(facts.sessionType, "unknown") + "; tray " +
           (facts.trayHost ? std::string(trayHostText(*facts.trayHost)) : std::string("unknown"));
}

} // namespace hearthmill
