/*
 * Checks quoting for the shell against the shell itself: quoted text is run by /bin/sh and the
 * bytes it prints are compared with the original argument, so the tests need a POSIX system with a
 * working shell. One list of awkward arguments feeds both the single-word test and the
 * whole-command test, and small tables pin the exact output text. A separate reader of shell words
 * is held to the same shell for lines it accepts. The last test compares fixed failure texts and
 * runs nothing.
 */
#include "core/TerminalText.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/ShellWords.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the shell gets
// the environment of the test process.
extern char** environ;

namespace hearthmill {
namespace {

// What /bin/sh prints for `sh -c script`, with the exit status appended.
std::string runShell(const std::string& script) {
    int fds[2];
    // Both ends close by themselves when the shell starts. The copy that adddup2 makes on
    // descriptor 1 doesn't inherit the flag, so standard output stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The script travels as a C string, so it would end at an embedded NUL.
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, which is why rc itself goes
    // into the failure text.
    const int rc =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading: while it is open, read never reports end
    // of file and the loop below would hang.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n = 0;
        // Reading to the end comes before waitpid, because a child that fills the pipe blocks
        // until someone empties it.
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A shell ended by a signal has no exit status and shows as "|exit=-1".
        out += "|exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else {
        ADD_FAILURE() << "posix_spawn failed: " << rc;
    }
    close(fds[0]);
    return out;
}

// No entry holds a NUL, since a program argument can't carry one. Some entries are not valid UTF-8
// and must still come back byte for byte.
const std::vector<std::string> hostileArguments = {
    "",
    "plain",
    "abc-1.2/x=y:z",
    "a b",
    "  leading and trailing  ",
    "tab\there",
    "line one\nline two",
    "\n",
    "it's",
    "'",
    "''",
    "'\\''",
    "\"double\"",
    "back\\slash",
    "\\",
    "$(echo injected)",
    "`echo injected`",
    "$HOME",
    "${PATH:-x}",
    "$",
    "*",
    "?",
    "[ab]",
    "/*",
    "~",
    "~root/x",
    "-n",
    "--help",
    "-e",
    "a;b",
    "a|b",
    "a&b",
    "a>b",
    "<",
    "!",
    "#not a comment",
    "a=b",
    "=",
    ":",
    "%s %d",
    "\u00e9",
    "na\u00efve caf\u00e9",
    "\u65e5\u672c\u8a9e",
    "\u0661\u0662\u0663",
    "e\u0301",
    "\u0301x",
    "\u00a0",
    "x\u2028y",
    "\xff\xfe",
    "\xc3",
    "a\001b",
    "x\r",
};

TEST(ShellQuoted, TheShellReadsBackEveryArgumentExactly) {
    for (const auto& arg : hostileArguments) {
        const auto quoted = shellQuoted(arg);
        // The brackets expose a split: printf reuses its format for extra arguments, so an
        // unquoted "a b" would print "[a][b]" instead of "[a b]".
        EXPECT_EQ(runShell("printf '[%s]' " + quoted), "[" + arg + "]|exit=0")
            << "argument: " << arg << "\nquoted: " << quoted;
    }
}

TEST(ShellQuoted, PlainWordsStayAsTheyAre) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Letters and digits outside ASCII stay bare, and so does a combining mark after a letter, but
    // a leading mark or a no-break space gets quotes. "a+b" is quoted too, although the shell
    // would read it unchanged.
    const Case cases[] = {
        {"abc-1.2/x=y:z", "abc-1.2/x=y:z"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"a b", "'a b'"},
        {"\u00e9", "\u00e9"},
        {"\u65e5\u672c\u8a9e\u0661", "\u65e5\u672c\u8a9e\u0661"},
        {"e\u0301", "e\u0301"},
        {"\u0301", "'\u0301'"},
        {"\u00a0", "'\u00a0'"},
        {"a+b", "'a+b'"},
        {"~", "'~'"},
        {"\xff", "'\xff'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shellQuoted(c.in), c.out) << c.in;
    }
    // Four bytes for 'it', two for the escaped quote and three for 's' make nine: the quotes are
    // closed, the apostrophe is escaped outside them, and they open again.
    EXPECT_EQ(shellQuoted("it's").size(), 9u);
}

TEST(TerminalCommand, QuotesEachWordAndRunsAsGiven) {
    EXPECT_EQ(terminalCommand("/usr/local/bin/hearthmill", {"agent", "open", "my task"}),
              "/usr/local/bin/hearthmill agent open 'my task'");
    EXPECT_EQ(terminalCommand("/usr/local/bin/hearthmill", {}), "/usr/local/bin/hearthmill");

    // A CLI in a folder with a hostile name, with every hostile argument.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("hearthmill terminal $(x) 'q' " + std::to_string(getpid()));
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    std::filesystem::create_directories(dir);
    const auto cli = dir / "print`args`";
    // The link lets the real printf run under a path that itself needs quoting; left bare, the
    // backquotes would start a command substitution.
    std::filesystem::create_symlink("/usr/bin/printf", cli);
    // The first argument is printf's format, applied again until the arguments run out, so each
    // later one prints as its own bracketed piece, the empty one as "[]".
    std::vector<std::string> args = {"[%s]"};
    args.insert(args.end(), hostileArguments.begin(), hostileArguments.end());
    std::string expected;
    for (const auto& arg : hostileArguments) {
        expected += "[" + arg + "]";
    }
    EXPECT_EQ(runShell(terminalCommand(cli.string(), args)), expected + "|exit=0");
    // This deletes the link, not the program it points to.
    std::filesystem::remove_all(dir);
}

// The word reader that the quoting fuzzer trusts, checked against the real
// shell: every line it reads, /bin/sh splits into the same words; every line
// it refuses holds something the shell would expand, run or stop at.
TEST(ShellWordReader, ReadsLinesAsTheShellDoes) {
    // Position matters in several lines: "#" and "~" are ordinary inside a word or after an empty
    // pair of quotes, "if" is ordinary after the command word, and the slash in "/a=b" keeps it
    // from being an assignment.
    const std::string readable[] = {
        "/bin/x",
        "/bin/x a  b\t c ",
        "  /bin/x",
        "/bin/x '' \"\"",
        "/bin/x a'b c'\"d e\"f",
        "/bin/x 'it'\\''s'",
        "/bin/x '\\' '\"' '$x' '`x`' '*' '~' '#'",
        "/bin/x \"\\$ \\` \\\" \\\\ \\a \\n \\'\"",
        "/bin/x \\a\\ b \\' \\\" \\$ \\* \\\\",
        "/bin/x 'line\none' \"tab\there\"",
        "/bin/x a\\\nb \\\n c",
        "/bin/x \"a\\\nb\"",
        "/bin/x a#b a~b a=b = : % ^ ! { } ] , @ +",
        "/bin/x ''~ ''#",
        "/a=b x",
        "/bin/x if then fi",
        "/bin/x \xc3\xa9 \xff\xfe \x01 \r",
    };
    for (const auto& line : readable) {
        const auto words = test_support::readShellWords(line);
        ASSERT_TRUE(words.has_value()) << line;
        std::string expected;
        for (const auto& word : *words) {
            // A word can't contain NUL, so the terminators mark the borders without doubt: "/bin/x
            // a  b" becomes three terminated words, whatever the spacing was.
            expected += word + '\0';
        }
        // The shell's printf prints each word it was given, NUL-terminated.
        EXPECT_EQ(runShell("printf '%s\\0' " + line), expected + "|exit=0") << line;
    }

    // The last four kinds of word matter only in command position. In the final entry the
    // backslash and newline vanish, which joins "i" and "f" into the reserved word "if".
    const std::string refused[] = {
        "/bin/x a|b",
        "/bin/x a;b",
        "/bin/x a&b",
        "/bin/x a>b",
        "/bin/x <a",
        "/bin/x (a)",
        "/bin/x $x",
        "/bin/x `x`",
        "/bin/x \"$x\"",
        "/bin/x \"`x`\"",
        "/bin/x *",
        "/bin/x a?",
        "/bin/x [ab]",
        "/bin/x ~",
        "/bin/x ~root",
        "/bin/x #c",
        "/bin/x a\nb",
        "/bin/x 'open",
        "/bin/x \"open",
        "/bin/x \\",
        "X=1 /bin/x",
        "if",
        "!",
        "{",
        "i\\\nf",
    };
    for (const auto& line : refused) {
        EXPECT_EQ(test_support::readShellWords(line), std::nullopt) << line;
    }
}

TEST(TerminalOpenFailure, NoEmulatorIsToldInADesktopsWordsOtherCodesKeepTheirGuidance) {
    const std::string copied =
        "\n\nThe command was copied to your clipboard. Paste it into a terminal to run it.";
    // Both codes must give the same text, with no code number in it.
    for (const std::int64_t code : {-600, -10814}) {
        const auto failure = terminalOpenFailure(code);
        EXPECT_EQ(failure.message, "Hearthmill can't open a terminal");
        EXPECT_EQ(failure.informative, "No terminal program could be found or started. Open a "
                                       "terminal yourself and retry." +
                                           copied);
    }
    EXPECT_EQ(terminalOpenFailure(-1712).informative,
              "Terminal did not respond in time. Open Terminal and retry." + copied);
    // A code without guidance of its own is quoted in the text, here as 7.
    EXPECT_EQ(terminalOpenFailure(7).informative,
              "Terminal could not be controlled (Apple Events code 7). Retry and use Copy "
              "Diagnostics if it persists." +
                  copied);
}

} // namespace
} // namespace hearthmill
