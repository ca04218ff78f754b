/*
 * Turns a MenuContent into plain text, with two spaces of indent per menu level. printMenu creates
 * one Printer and feeds it the content's items; items and entry call each other to walk nested
 * submenus, and line appends each finished row to a shared string that take hands over at the end.
 * The checking flag is fixed when the Printer is built and changes only status rows at the top
 * level. Titles and other free texts pass through oneLine first, so that a line break inside them
 * can't split a row.
 */
#include "MenuContent.hpp"

namespace hearthmill {

// Problem and warn share "!", so the printed text can't tell them apart.
std::string markGlyph(StatusMark mark) {
    switch (mark) {
    case StatusMark::ok:
        return "\u25CF";
    case StatusMark::problem:
    case StatusMark::warn:
        return "!";
    case StatusMark::paused:
        return "\u2016";
    case StatusMark::muted:
        return "\u2022";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers that check
    // switches can report a newly added enumerator.
    return "";
}

std::string markGlyph(ConnectionMark mark) {
    switch (mark) {
    case ConnectionMark::ok:
        return "\u2713";
    case ConnectionMark::warn:
        return "!";
    case ConnectionMark::muted:
        return "\u2022";
    }
    return "";
}

namespace {

// Inherits the call operator of every lambda, so std::visit picks one by the alternative's type.
// An alternative that no lambda accepts fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Multi-line texts stay on their entry's line.
std::string oneLine(const std::string& text) {
    // Replaces character by character, so "a\r\nb" comes out with two spaces between a and b.
    std::string out;
    for (char c : text) {
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out;
}

// Appends the action before the dismiss mark: "status ! Sync" with a disabled action "Fix" and a
// dismiss gives "status ! Sync -> Fix [disabled] [x]". The dismiss action's own title is not
// printed.
std::string withAction(std::string line, const std::optional<MenuAction>& action,
                       const std::optional<MenuAction>& dismiss) {
    if (action) {
        line += " -> " + oneLine(action->title);
        if (!action->isEnabled) {
            line += " [disabled]";
        }
    }
    if (dismiss) {
        line += " [x]";
    }
    return line;
}

class Printer {
  public:
    explicit Printer(bool checking) : checking_(checking) {}

    // topLevel is passed separately from depth and handed unchanged to each entry, which uses it
    // to choose between the menu's own rows and nested ones.
    void items(const std::vector<MenuItem>& list, int depth, bool topLevel) {
        for (const auto& item : list) {
            entry(item, depth, topLevel);
        }
    }

    void line(int depth, const std::string& text) {
        // Depth must not be negative: the cast would turn it into a huge count. Depth 2 gives four
        // spaces.
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
        out_ += text;
        out_ += '\n';
    }

    void appRows(int depth, const MenuContent& content) {
        line(depth,
             std::string("action: Launch at Login") + (content.launchAtLogin ? " [on]" : ""));
        line(depth, "---");
        line(depth, "action: About " + oneLine(content.displayName));
        line(depth, "action: Quit " + oneLine(content.displayName));
    }

    // Moves the text out, so call it last; the printer's buffer has no dependable content
    // afterwards.
    std::string take() { return std::move(out_); }

  private:
    void entry(const MenuItem& item, int depth, bool topLevel) {
        std::visit(
            Overloaded{
                [&](const MenuItem::Update& v) {
                    const CliUpdate& u = v.update;
                    std::string text = "update: " + oneLine(u.title());
                    if (!u.subtitle().empty()) {
                        text += " | " + oneLine(u.subtitle());
                    }
                    // An update that can't start shows "[disabled]" in place of its action title,
                    // not after it.
                    text += u.canStart() ? " -> " + oneLine(u.actionTitle()) : " [disabled]";
                    line(depth, text);
                    // Only the menu's own rows expand into the log entry.
                    if (u.phase == CliUpdate::Phase::failed && topLevel) {
                        line(depth, "action: View update log");
                    }
                },
                [&](const MenuItem::Header& v) {
                    std::string text = "header: " + oneLine(v.title);
                    if (v.subtitle) {
                        text += " | " + oneLine(*v.subtitle);
                    }
                    if (v.trailing) {
                        text += " | " + oneLine(*v.trailing);
                    }
                    line(depth, text);
                },
                [&](const MenuItem::Section& v) { line(depth, "section: " + oneLine(v.title)); },
                [&](const MenuItem::Status& v) {
                    // Rows inside submenus keep their mark and actions even during a check.
                    const bool spinning = checking_ && topLevel;
                    std::string text = "status " +
                                       (spinning ? std::string("(checking)") : markGlyph(v.mark)) +
                                       " " + oneLine(v.title);
                    if (v.subtitle) {
                        text += " | " + oneLine(*v.subtitle);
                    }
                    // While checking, status rows are plain rows with a spinner.
                    line(depth, spinning ? text : withAction(text, v.action, v.dismiss));
                },
                [&](const MenuItem::Connection& v) {
                    std::string text = "connection " + markGlyph(v.mark) + " " + oneLine(v.name) +
                                       ": " + oneLine(v.state);
                    line(depth, withAction(text, v.action, v.dismiss));
                },
                [&](const MenuItem::Submenu& v) {
                    line(depth, "submenu: " + oneLine(v.title));
                    // Passing false holds for all deeper levels too, so nested rows get neither
                    // the spinner nor the log entry.
                    items(v.items, depth + 1, false);
                },
                [&](const MenuItem::Action& v) {
                    std::string text = "action: ";
                    // Only the exact badge "paused" is printed; other badges leave no trace in the
                    // text.
                    if (v.action.badge && *v.action.badge == "paused") {
                        text += "[paused] ";
                    }
                    text += oneLine(v.action.title);
                    if (!v.action.isEnabled) {
                        text += " [disabled]";
                    }
                    line(depth, text);
                },
                [&](const MenuItem::Agent& v) {
                    const AgentRow& row = v.row;
                    std::string text =
                        "agent [" + oneLine(row.icon) + "]: " + oneLine(row.hearthmill.title);
                    // An explicit label wins over the working state; an agent with neither gets no
                    // status part.
                    if (row.statusLabel) {
                        text += " | " + oneLine(*row.statusLabel);
                    } else if (row.isWorking()) {
                        text += " | Working";
                    }
                    if (row.harness) {
                        text += " -> " + oneLine(row.harness->title);
                    }
                    line(depth, text);
                },
                [&](const MenuItem::Separator&) { line(depth, "---"); },
            },
            item.value);
    }

    bool checking_;
    std::string out_;
};

} // namespace

std::string printMenu(const MenuContent& content) {
    Printer printer(content.checking);
    printer.items(content.items, 0, true);
    // Without a More list the app rows close the top level; with one, even an empty one, they move
    // inside that submenu at depth 1.
    if (!content.more) {
        printer.line(0, "---");
        printer.appRows(0, content);
    } else {
        printer.line(0, "submenu: More");
        printer.items(*content.more, 1, false);
        // Skips the separator when nothing precedes it, so the submenu doesn't open with "---".
        if (!content.more->empty()) {
            printer.line(1, "---");
        }
        printer.appRows(1, content);
    }
    return printer.take();
}

} // namespace hearthmill
