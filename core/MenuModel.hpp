/*
 * Holds a decoded menu as plain values: a payload carries lists of items, an item is one of
 * several kinds of row, and a row may carry actions whose verb says what choosing them does. Both
 * the rows and the verbs are variants wrapped in a struct, read through is and as. Submenus hold
 * items again, so the structure is a tree. Equality reaches through all of it, so two payloads can
 * be compared as a whole.
 */
#pragma once

// The vocabulary in which the whole app talks about the menu. Immutable values
// compared field by field; MenuAction::isEnabled is the one field that changes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Boxed.hpp"
#include "core/CliUpdate.hpp"
#include "core/ClientDiagnostic.hpp"
#include "core/Time.hpp"

namespace hearthmill {

using Argv = std::vector<std::string>;

enum class MenuIcon { running, attention, paused };
enum class StatusMark { ok, problem, warn, paused, muted };
// A type apart from StatusMark, although the names overlap: the two do not convert into each
// other, and this one has no problem or paused.
enum class ConnectionMark { ok, warn, muted };

std::string_view toWire(MenuIcon v);
std::string_view toWire(StatusMark v);
std::string_view toWire(ConnectionMark v);
// Exactly one of the listed texts, case-sensitive; nothing otherwise.
std::optional<MenuIcon> menuIconFromWire(std::string_view text);
std::optional<StatusMark> statusMarkFromWire(std::string_view text);
std::optional<ConnectionMark> connectionMarkFromWire(std::string_view text);

// Carried by MenuVerb::Background, which keeps it boxed.
struct BackgroundAction {
    Argv argv;
    std::string progress;
    std::string detail;

    bool operator==(const BackgroundAction&) const = default;
};

// What choosing an entry does. One struct per case, in case order.
struct MenuVerb {
    // The rare, large cases are boxed: every row carries a verb.
    struct Update { // cliUpdate
        // A variant is as large as its largest case, so an update stored directly would widen even
        // a verb that holds nothing.
        Boxed<CliUpdate> update;
        bool operator==(const Update&) const = default;
    };
    struct Background {
        Boxed<BackgroundAction> action;
        // Unset and an empty argument list are different values, and they compare as unequal.
        std::optional<Argv> fallback;
        bool operator==(const Background&) const = default;
    };
    struct Run {
        Argv argv;
        bool operator==(const Run&) const = default;
    };
    struct Terminal {
        Argv argv;
        bool operator==(const Terminal&) const = default;
    };
    struct Focus {
        std::string tty;
        std::int32_t appPid = 0;
        std::optional<Argv> fallback;
        bool operator==(const Focus&) const = default;
    };
    struct Url {
        std::string url;
        bool operator==(const Url&) const = default;
    };
    struct File {
        std::string path;
        bool operator==(const File&) const = default;
    };
    struct Copy {
        std::string text;
        bool operator==(const Copy&) const = default;
    };
    // This case and the three after it carry no data: the type alone is the message, and two
    // values of the same case are equal.
    struct RetryRun {
        bool operator==(const RetryRun&) const = default;
    };
    struct CancelRun {
        bool operator==(const CancelRun&) const = default;
    };
    struct DismissRun {
        bool operator==(const DismissRun&) const = default;
    };
    struct Diagnostics {
        bool operator==(const Diagnostics&) const = default;
    };

    using Value = std::variant<Update, Background, Run, Terminal, Focus, Url, File, Copy, RetryRun,
                               CancelRun, DismissRun, Diagnostics>;
    // Exactly one case at a time. There is no default constructor, so a verb cannot be made
    // without choosing one.
    Value value;

    // Deliberately usable as a conversion: a MenuVerb::Copy can be passed where a MenuVerb is
    // expected. A type that the variant cannot take fails to compile.
    template <class T> MenuVerb(T v) : value(std::move(v)) {}
    // Gives nullptr when another case is held, so test the result before using it. The pointer
    // refers into this verb and does not outlast it or a change of case.
    template <class T> const T* as() const { return std::get_if<T>(&value); }
    template <class T> T* as() { return std::get_if<T>(&value); }
    template <class T> bool is() const { return std::holds_alternative<T>(value); }

    // The case counts as well as its contents: a Url and a File holding the same text are unequal.
    bool operator==(const MenuVerb&) const = default;
};

// The constructor takes no enabled state: an action starts enabled, and a caller that wants
// otherwise sets the field afterwards.
struct MenuAction {
    std::string title;
    MenuVerb verb;
    std::optional<Argv> reportClick;
    std::optional<std::string> badge; // only ever "paused"
    // Part of the comparison, so two actions that differ only here are unequal.
    bool isEnabled = true;

    // Keeps the badge only when it is exactly "paused".
    MenuAction(std::string title, MenuVerb verb, std::optional<Argv> reportClick = std::nullopt,
               std::optional<std::string> badge = std::nullopt);

    bool operator==(const MenuAction&) const = default;
};

// The harness action may be missing, but the hearthmill action may not: MenuAction has no default,
// so a row cannot be built without it.
struct AgentRow {
    std::string id;
    std::string icon;
    std::optional<std::string> status;
    std::optional<std::string> statusLabel;
    std::optional<MenuAction> harness;
    MenuAction hearthmill;

    // Looks at status, not at statusLabel, and matches the exact text: a missing status or
    // "Working" gives false.
    bool isWorking() const { return status && *status == "working"; }

    bool operator==(const AgentRow&) const = default;
};

// One row of the menu, built and read in the same way as MenuVerb.
struct MenuItem {
    struct Update { // cliUpdate
        CliUpdate update;
        bool operator==(const Update&) const = default;
    };
    struct Header {
        std::string title;
        std::optional<std::string> subtitle;
        std::optional<std::string> trailing;
        bool operator==(const Header&) const = default;
    };
    struct Section {
        std::string title;
        bool operator==(const Section&) const = default;
    };
    struct Status {
        // A row whose mark is not set shows as muted rather than as ok.
        StatusMark mark = StatusMark::muted;
        std::string title;
        std::optional<std::string> subtitle;
        std::optional<MenuAction> dismiss;
        std::optional<MenuAction> action;
        bool operator==(const Status&) const = default;
    };
    struct Connection {
        ConnectionMark mark = ConnectionMark::muted;
        std::string name;
        std::string state;
        std::optional<MenuAction> dismiss;
        std::optional<MenuAction> action;
        bool operator==(const Connection&) const = default;
    };
    struct Submenu {
        std::string title;
        // A vector may be declared while MenuItem is still incomplete; a direct MenuItem member
        // could not be, as the type would contain itself.
        std::vector<MenuItem> items;
        // Only declared here, because comparing the items needs the finished MenuItem; the body
        // follows the struct.
        bool operator==(const Submenu& other) const;
    };
    struct Action {
        MenuAction action;
        bool operator==(const Action&) const = default;
    };
    struct Agent {
        AgentRow row;
        bool operator==(const Agent&) const = default;
    };
    struct Separator {
        bool operator==(const Separator&) const = default;
    };

    using Value = std::variant<Update, Header, Section, Status, Connection, Submenu, Action, Agent,
                               Separator>;
    Value value;

    template <class T> MenuItem(T v) : value(std::move(v)) {}
    template <class T> const T* as() const { return std::get_if<T>(&value); }
    template <class T> T* as() { return std::get_if<T>(&value); }
    template <class T> bool is() const { return std::holds_alternative<T>(value); }

    bool operator==(const MenuItem&) const = default;
};

// Compares the items in order and descends into nested submenus, so the recursion goes as deep as
// the menu does.
inline bool MenuItem::Submenu::operator==(const Submenu& other) const {
    return title == other.title && items == other.items;
}

struct SnapshotFiles {
    std::string snapshot;
    std::string refreshRequest;
    std::string openRequest;

    bool operator==(const SnapshotFiles&) const = default;
};

struct SnapshotEnrollment {
    std::string machineId;
    std::optional<std::string> orgId;

    bool operator==(const SnapshotEnrollment&) const = default;
};

struct SnapshotIdentity {
    std::string appEnv;
    std::string cliVersion;
    std::string apiUrl;
    std::string webUrl;
    // Two levels can be missing: no enrollment at all is a different value from an enrollment
    // without an orgId.
    std::optional<SnapshotEnrollment> enrollment;

    bool operator==(const SnapshotIdentity&) const = default;
};

// A decoder's bound on the rows it keeps of a list: none.
inline constexpr std::size_t keepEveryItem = std::numeric_limits<std::size_t>::max();

// The top of the tree. Everything but the scalars and lists is optional, so absence stays distinct
// from an empty value.
struct MenuPayload {
    std::string appEnv;
    std::optional<ClientDiagnostic> desktopDiagnostic;
    std::optional<CliRefreshReport> refreshReport;
    std::string cliVersion;
    std::optional<MenuIcon> icon;
    // Compared as a plain double, so a NaN here would make a payload unequal even to its own copy.
    double refreshSeconds = 0;
    std::vector<std::string> watchPaths;
    std::vector<MenuItem> items;
    std::vector<MenuItem> more;
    // Items past what a menu level can show: decoded and judged, then only
    // counted (and whether the update row was among them), not kept.
    std::size_t itemsLeftOut = 0;
    bool updateLeftOut = false;
    // The same count for the more list: with 3 rows kept and 2 counted here, 5 were decoded.
    std::size_t moreLeftOut = 0;
    std::optional<Instant> cliUpToDateAt;
    std::optional<SnapshotFiles> snapshotFiles;
    std::optional<SnapshotIdentity> snapshotIdentity;

    // Includes the counts of rows left out: payloads with the same kept rows but 2 and 3 left out
    // are unequal.
    bool operator==(const MenuPayload&) const = default;
};

} // namespace hearthmill
