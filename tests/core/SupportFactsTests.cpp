/*
 * Checks how facts about the desktop system are drawn from os-release text, a kernel string and
 * environment variables, then written as one line of text. factsWith hands supportFacts a lookup
 * over a map, so the variables come from the test and not from the machine it runs on. The cases
 * cover the shell-like reading of the distribution name, the choice of session type, the words
 * used for unknown facts and the cleaning of outside text before it joins the line.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/SupportFacts.hpp"

using namespace hearthmill;

namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

SupportFacts factsWith(const Variables& variables,
                       std::optional<std::string_view> osRelease = std::nullopt,
                       std::optional<std::string> kernel = "Linux 6.1.0-18-amd64") {
    return supportFacts(osRelease, std::move(kernel),
                        [&](std::string_view name) -> std::optional<std::string> {
                            // The map's transparent std::less<> lets find take the string_view
                            // directly, without building a std::string key.
                            auto it = variables.find(name);
                            if (it == variables.end()) {
                                // An absent variable gives nullopt and a variable set to nothing
                                // gives an empty string, so tests can pass supportFacts either
                                // one.
                                return std::nullopt;
                            }
                            return it->second;
                        });
}

} // namespace

TEST(SupportFacts, OsReleaseNameIsReadAsTheShellWould) {
    // Inside double quotes a backslash is dropped only before a quote, a backslash, a dollar sign
    // or a backtick, so \n stays as two characters. A later PRETTY_NAME replaces an earlier one,
    // an empty one falls back to NAME, and spaces before the key or around the equals sign mean
    // the line assigns nothing.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 39 (Workstation Edition)'",
         "Fedora Linux 39 (Workstation Edition)"},
        {"PRETTY_NAME=Arch", "Arch"},
        {"PRETTY_NAME=\"say \\\"hi\\\" \\\\ \\$HOME \\`x\\` \\n\"", "say \"hi\" \\ $HOME `x` \\n"},
        {"NAME=Alpine\r\n", "Alpine"},
        {"PRETTY_NAME=\"\"\nNAME=Gentoo", "Gentoo"},
        {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"", "Second"},
        {"# PRETTY_NAME=commented\nID=x", std::nullopt},
        {"PRETTY_NAME=\"unterminated", "unterminated"},
        {"  PRETTY_NAME = spaced", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(osReleaseName(text), expected) << text;
    }
}

TEST(SupportFacts, SessionTypeFromTheVariableElseFromTheDisplays) {
    struct Case {
        Variables variables;
        std::optional<std::string> expected;
    };
    // An empty XDG_SESSION_TYPE counts as unset. WAYLAND_DISPLAY is then preferred to DISPLAY,
    // because a Wayland session often sets both for its X11 programs.
    const Case cases[] = {
        {{{"XDG_SESSION_TYPE", "x11"}}, "X11"},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, "Wayland"},
        {{{"XDG_SESSION_TYPE", "tty"}}, "tty"},
        {{{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "Wayland"},
        {{{"DISPLAY", ":1"}}, "X11"},
        {{{"DISPLAY", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(factsWith(c.variables).sessionType, c.expected);
    }
}

TEST(SupportFacts, TextNamesEveryFactAndWhatIsUnknown) {
    auto facts =
        factsWith({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}},
                  "PRETTY_NAME=\"Ubuntu 24.04 LTS\"");
    // factsWith takes no tray argument, so the tray host is set afterwards; left alone, it is
    // written as unknown.
    facts.trayHost = TrayHostKind::statusNotifierItem;
    EXPECT_EQ(supportFactsText(facts),
              "Ubuntu 24.04 LTS; Linux 6.1.0-18-amd64; desktop ubuntu:GNOME; "
              "session Wayland; tray StatusNotifierItem");
    facts.trayHost = TrayHostKind::xembed;
    EXPECT_NE(supportFactsText(facts).find("; tray XEmbed"), std::string::npos);
    facts.trayHost = TrayHostKind::none;
    EXPECT_NE(supportFactsText(facts).find("; tray none"), std::string::npos);

    EXPECT_EQ(
        supportFactsText(factsWith({}, std::nullopt, std::nullopt)),
        "unknown distribution; unknown kernel; desktop unknown; session unknown; tray unknown");
    // An empty kernel or desktop reads the same as a missing one, and so does os-release text that
    // holds no name.
    EXPECT_EQ(
        supportFactsText(factsWith({{"XDG_CURRENT_DESKTOP", ""}}, "ID=x", "")),
        "unknown distribution; unknown kernel; desktop unknown; session unknown; tray unknown");
}

TEST(SupportFacts, OutsideTextIsMadeOneBoundedLineOfValidUtf8) {
    const std::string longName(200, 'x');
    // 79 ASCII bytes and a two-byte character across the limit.
    const std::string acrossTheLimit = std::string(79, 'a') + "\xc3\xa9" + "tail";
    struct Case {
        std::string desktop;
        std::string expected;
    };
    // The limit is 80 bytes and never splits a character: after 79 letters the two-byte character
    // would end at byte 81, so it is dropped whole and 79 bytes remain. Each invalid byte here
    // becomes its own U+FFFD, and text with nothing left after trimming counts as unknown.
    const Case cases[] = {
        {"KDE\nsession X11; tray XEmbed", "KDE session X11; tray XEmbed"},
        {"bad\xff\xfe"
         "byte",
         "bad\xef\xbf\xbd\xef\xbf\xbd"
         "byte"},
        {longName, std::string(80, 'x')},
        {acrossTheLimit, std::string(79, 'a')},
        {"\t\x1b[31m red \x7f", "[31m red"},
        {"\n\r\t", "unknown"},
    };
    for (const auto& c : cases) {
        const auto text = supportFactsText(factsWith({{"XDG_CURRENT_DESKTOP", c.desktop}}));
        const std::string start = "; desktop ";
        const auto from = text.find(start) + start.size();
        // The row that imitates other fields has its newline turned into a plain space, so it
        // holds no "; session " of its own and the first match is the real next field.
        const auto to = text.find("; session ", from);
        EXPECT_EQ(text.substr(from, to - from), c.expected) << c.desktop;
    }
}
