/*
 * Parsing runs in two steps: a loop over the arguments collects flags, values and unknown
 * arguments, then a chain of tests picks the one mode, so the mode does not depend on which flag
 * came first. Nothing here prints or exits; unknown arguments are only gathered, and the caller
 * decides what to do with them. The one function with an effect beyond its result changes the
 * process environment, so it has to run before anything reads that variable.
 */
#include "controller/CommandLine.hpp"

#include <array>
#include <cstdlib>

#include "core/Variant.hpp"
#include "platform/LaunchAtLogin.hpp"

namespace hearthmill {

namespace {

// The '=' belongs to both prefixes, so a bare --poll-limit does not match; it falls through to the
// Qt lookup and ends up among the unknown arguments.
constexpr std::string_view pollLimitOption = "--poll-limit=";
constexpr std::string_view environmentIdOption = "--environment-id=";

// The options a QGuiApplication or QApplication takes out of argv, with
// whether the next argument is their value. Qt also reads them with two
// dashes and as name=value.
struct QtOption {
    // Written without dashes, because qtOption strips them before comparing.
    std::string_view name;
    bool takesValue;
};
// The size has to equal the number of rows: a larger one would add rows with an empty name, which
// a bare "--" would match.
constexpr std::array<QtOption, 19> qtOptions{{
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"title", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", false},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
}};

// The Qt option an argument is, if any.
const QtOption* qtOption(std::string_view argument, bool& valueInline) {
    // The length test also guards the read of argument[1] below. This return leaves valueInline
    // untouched, so the caller initialises it.
    if (argument.size() < 2 || argument[0] != '-') {
        return nullptr;
    }
    std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
    const auto equals = name.find('=');
    valueInline = equals != std::string_view::npos;
    // Without an '=', equals is npos and the whole name stays. "--style=fusion" becomes "style"
    // with valueInline true.
    name = name.substr(0, equals);
    for (const QtOption& option : qtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// A whole number or fraction of seconds above 0 and up to 3600, or nothing. The copy is needed
// because strtod reads up to a terminating zero, which a string_view does not promise.
std::optional<double> seconds(std::string_view text) {
    const std::string value(text);
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    // Rejects text with no number and text with a tail, such as "10s". The range test is written
    // negated so that NaN, which fails every comparison, is rejected too.
    if (end == value.c_str() || *end != '\0' || !(parsed > 0 && parsed <= 3600)) {
        return std::nullopt;
    }
    return parsed;
}

// --poll-limit= and --environment-id=, whose value comes after the '=': true
// when the argument is one of them (a value that is not one counts as
// unknown).
bool takesInlineValue(std::string_view argument, CommandLine& line) {
    if (argument.starts_with(pollLimitOption)) {
        // Assigned even when parsing fails, so the last occurrence counts: "--poll-limit=5
        // --poll-limit=x" leaves no limit and puts the second argument in unknown.
        line.pollLimit = seconds(argument.substr(pollLimitOption.size()));
        if (!line.pollLimit) {
            line.unknown.emplace_back(argument);
        }
        return true;
    }
    if (argument.starts_with(environmentIdOption)) {
        line.appEnv = environmentFromId(argument.substr(environmentIdOption.size()));
        if (!line.appEnv) {
            line.unknown.emplace_back(argument);
        }
        return true;
    }
    return false;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    bool help = false;
    bool version = false;
    bool unregister = false;
    bool printMenu = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        bool valueInline = false;
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--unregister-login-item") {
            unregister = true;
        } else if (argument == "--print-menu") {
            printMenu = true;
        } else if (argument == "--screenshot" && i + 1 < arguments.size()) {
            // The next argument is taken as the folder whatever it looks like. As the last
            // argument, --screenshot has no folder, fails this test and is recorded as unknown.
            line.screenshotFolder = std::string(arguments[++i]);
        } else if (takesInlineValue(argument, line)) {
            continue;
        } else if (const QtOption* option = qtOption(argument, valueInline)) {
            // Skips the separate value so that it is not parsed as an option: "-style fusion" uses
            // two arguments, "-style=fusion" one. If the value is missing, the index just passes
            // the end and the loop stops.
            if (option->takesValue && !valueInline) {
                ++i;
            }
        } else {
            line.unknown.emplace_back(argument);
        }
    }
    // Only the mode is exclusive; the collected values stay. "--screenshot out --print-menu" gives
    // printMenu with screenshotFolder still set.
    if (unregister) {
        line.mode = CommandLine::Mode::unregisterLoginItem;
    } else if (help) {
        line.mode = CommandLine::Mode::help;
    } else if (version) {
        line.mode = CommandLine::Mode::version;
    } else if (printMenu) {
        line.mode = CommandLine::Mode::printMenu;
    } else if (line.screenshotFolder) {
        line.mode = CommandLine::Mode::screenshot;
    }
    return line;
}

std::string unknownOptionText(const CommandLine& line) {
    const std::string option = line.unknown.empty() ? std::string() : line.unknown.front();
    return "hearthmill-menubar: unknown option '" + option + "'\n\n" + usageText();
}

// The list is kept by hand beside parseCommandLine, so a new public option needs an entry in both.
// The text ends with a newline, since unknownOptionText puts it last.
std::string usageText() {
    return "Usage: hearthmill-menubar [option]\n"
           "Shows the agents of the hearthmill CLI in the system tray.\n"
           "\n"
           "  --print-menu              poll once as at launch, print the menu and exit\n"
           "                            (0 when it shows the CLI's payload, 1 otherwise)\n"
           "  --screenshot DIR          poll once as at launch, write the icon in every\n"
           "                            state and the open menu as PNG files into DIR\n"
           "                            and exit (0 when all were written)\n"
           "  --unregister-login-item   remove the login item and exit (0 when done);\n"
           "                            run it before uninstalling, or turn off the\n"
           "                            menu's Launch at Login entry\n"
           "  --environment-id=ID       serve the environment of this id (how the login\n"
           "                            item names one: letters, digits and '-' stay,\n"
           "                            other bytes are _ and two hex digits)\n"
           "  --help                    print this help and exit\n"
           "  --version                 print the version and exit\n"
           "\n"
           "At its first launch from an installed folder the app starts itself at every\n"
           "login (a file in ~/.config/autostart). The menu's Launch at Login entry turns\n"
           "that off; before uninstalling, turn it off there or run\n"
           "hearthmill-menubar --unregister-login-item.\n"
           "\n"
           "Qt's own options (-platform, -session, ...) are accepted.\n"
           "Environment: HEARTHMILL_CLI_PATH (the CLI to use), HEARTHMILL_MENUBAR_ENV\n"
           "(the environment to serve). See hearthmill-menubar(1).\n";
}

void adoptEnvironmentOption(const CommandLine& line) {
    // The final 1 makes setenv replace an inherited value, which is how the option wins over the
    // variable. Changing the environment while other threads read it is a data race, so this
    // belongs before any thread starts.
    if (line.appEnv) {
        ::setenv(std::string(platform::AutostartEntry::environmentVariable).c_str(),
                 line.appEnv->c_str(), 1);
    }
}

} // namespace hearthmill
