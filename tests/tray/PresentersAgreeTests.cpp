// The tray's rich menu, its plain menu and --print-menu all show what the
// menu layout says: the same entries, texts, enabled and checked states and
// children, for the stand-in CLI's demo menu and for contents at the edges.
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "controller/MenuLayout.hpp"
#include "controller/MenuPrinter.hpp"
#include "core/PayloadDecoding.hpp"
#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tray/PlainMenu.hpp"
#include "tray/TrayPresenter.hpp"
#include "tray/rows/AgentRowView.hpp"
#include "tray/rows/DeclarativeRows.hpp"

namespace hearthmill {
namespace {

using platform::ProcessRunner;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The text a native entry of the rich menu carries: a row titled by its
// action names that action, as a keyboard or accessibility user meets it.
std::string nativeTitle(const LayoutEntry& e) {
    const bool titledByAction = e.role == EntryRole::statusAction || e.role == EntryRole::repair ||
                                e.role == EntryRole::dismissible;
    // Entries of these three roles must have a primary action, since it is read unchecked.
    return titledByAction ? e.primary->title : e.title;
}

// A row type not listed here yields an empty string, so it fails the comparison with a titled
// entry instead of passing unseen; a new titled row type needs its own branch.
std::string title(const rows::DeclarativeRow& row) {
    if (const auto* s = std::get_if<rows::StatusRow>(&row)) {
        return s->title;
    }
    if (const auto* c = std::get_if<rows::ConnectionRow>(&row)) {
        return c->name;
    }
    if (const auto* h = std::get_if<rows::HeaderRow>(&row)) {
        return h->title;
    }
    if (const auto* l = std::get_if<rows::SectionLabel>(&row)) {
        return l->title;
    }
    return {};
}

// In Qt action text a single ampersand marks a shortcut letter and a literal one is doubled, so
// the doubling is undone before comparing with the layout's text.
QString unescaped(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The full text, or (too wide for the menu) its start cut with an ellipsis.
bool shows(const QString& shown, const QString& full) {
    if (shown == full) {
        return true;
    }
    // chopped(1) drops the ellipsis: "Refactor th…" is accepted for "Refactor the parser" because
    // "Refactor th" begins it.
    return shown.endsWith(u'\u2026') && full.startsWith(shown.chopped(1));
}

// Walks actions and layout entries side by side, one action per entry, and calls itself for
// submenus. It returns void because ASSERT_EQ needs that; a failed assert leaves this level and
// the caller goes on with its next entry.
void expectRichAgrees(const QMenu* menu, const std::vector<LayoutEntry>& entries,
                      const std::string& where) {
    const QList<QAction*> actions = menu->actions();
    // Must stop here on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(static_cast<std::size_t>(actions.size()), entries.size()) << where;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QAction* a = actions[static_cast<qsizetype>(i)];
        const LayoutEntry& e = entries[i];
        const std::string at = where + " / " + std::to_string(i) + " " + e.title;
        EXPECT_EQ(a->isSeparator(), e.role == EntryRole::separator) << at;
        EXPECT_EQ(a->isEnabled(), e.enabled) << at;
        EXPECT_EQ(a->isChecked(), e.checked) << at;
        const auto* view = qobject_cast<const QWidgetAction*>(a);
        const auto* hosted =
            view != nullptr ? dynamic_cast<const rows::DeclarativeRowView*>(view->defaultWidget())
                            : nullptr;
        const auto* agent = view != nullptr
                                ? dynamic_cast<const rows::AgentRowView*>(view->defaultWidget())
                                : nullptr;
        if (agent != nullptr) {
            // What the row draws and its harness target's tip.
            EXPECT_EQ(agent->row().hearthmill.title, e.title) << at;
            if (agent->row().statusLabel) {
                EXPECT_EQ(agent->row().statusLabel, e.statusLabel) << at;
            }
            // A second action means there is a harness, and then the primary one opens it: with
            // primary "Open in Claude" and title "Fix it" the tip reads "Open in Claude: Fix it".
            if (e.secondary) {
                EXPECT_EQ(agent->harnessToolTip().toStdString(), e.primary->title + ": " + e.title)
                    << at;
            }
        }
        // An update notice's text is not compared unless a hosted row shows it; its state and
        // children still are.
        if (hosted != nullptr) {
            EXPECT_EQ(title(hosted->row()), e.title) << at;
        } else if (e.role != EntryRole::separator && e.role != EntryRole::updateNotice) {
            EXPECT_TRUE(shows(unescaped(a->text()), q(nativeTitle(e))))
                << at << ": " << a->text().toStdString();
        }
        const QMenu* submenu = a->menu<QMenu*>();
        // A submenu entry needs a QMenu even when it has no children, and any other entry must
        // have neither.
        EXPECT_EQ(submenu != nullptr, e.role == EntryRole::submenu) << at;
        if (submenu != nullptr) {
            expectRichAgrees(submenu, e.children, at);
        } else {
            EXPECT_TRUE(e.children.empty()) << at;
        }
    }
}

// The plain menu shows an agent as two entries (its harness, then
// Hearthmill), every other entry as one.
void expectPlainAgrees(const std::vector<PlainEntry>& plain,
                       const std::vector<LayoutEntry>& entries, const std::string& where) {
    // p counts plain entries apart from i because an agent uses up two: for a separator, an agent
    // and an action, p starts them at 0, 1 and 3 and ends at 4.
    std::size_t p = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LayoutEntry& e = entries[i];
        const std::string at = where + " / " + std::to_string(i) + " " + e.title;
        ASSERT_LT(p, plain.size()) << at;
        const PlainEntry& entry = plain[p++];
        EXPECT_EQ(entry.kind == PlainEntry::Kind::separator, e.role == EntryRole::separator) << at;
        EXPECT_EQ(entry.checked, e.checked) << at;
        if (e.role == EntryRole::separator) {
            continue;
        }
        // The first 20 characters may stand anywhere in the text, which leaves the plain menu free
        // to add words around a title or shorten a long one.
        EXPECT_TRUE(entry.text.contains(q(e.title).left(20))) << at;
        if (e.role == EntryRole::agent) {
            // Without a harness the first entry only names the agent.
            EXPECT_EQ(entry.enabled, e.secondary.has_value()) << at;
            ASSERT_LT(p, plain.size()) << at;
            // The Hearthmill entry has to be enabled even where the agent's action was built
            // disabled, as "Write docs" is below.
            EXPECT_TRUE(plain[p++].enabled) << at;
        } else {
            EXPECT_EQ(entry.enabled, e.enabled) << at;
        }
        expectPlainAgrees(entry.children, e.children, at);
    }
    // Catches surplus entries at the end, which the loop does not reach.
    EXPECT_EQ(p, plain.size()) << where;
}

// Counts a submenu's own entry as well as what is inside it: a submenu with two children gives 3,
// matching the printer's one line per entry.
std::size_t countEntries(const std::vector<LayoutEntry>& entries) {
    std::size_t n = entries.size();
    for (const auto& e : entries) {
        n += countEntries(e.children);
    }
    return n;
}

void expectPresentersAgree(const MenuContent& content, const std::string& name) {
    const MenuLayout layout = layoutMenu(content);
    // The printer: one line per entry, formatted from the layout.
    const std::string printed = menuAsText(layout);
    EXPECT_EQ(static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n')),
              countEntries(layout.entries))
        << name;

    // Where the plain menu stands in for the rich one, both are built.
    TrayPresenter tray("Hearthmill", TrayPresenter::Host::wayland);
    tray.showMenu(layout);
    expectRichAgrees(tray.menu(), layout.entries, name + " (rich)");
    expectPlainAgrees(tray.plain()->entries(layout), layout.entries, name + " (plain)");
    // No event loop runs here, so objects released through deleteLater would pile up across cases
    // unless their deletion is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

MenuContent demoContent() {
    testing::TemporaryFolder state;
    const auto run = ProcessRunner::run(testing::fakeCli, {"menu"}, "/usr/bin:/bin", 20,
                                        {{"FAKE_HEARTHMILL_STATE", state.path().string()}});
    const auto* outcome = std::get_if<ProcessRunner::Outcome>(&run);
    EXPECT_NE(outcome, nullptr);
    if (outcome == nullptr) {
        return {};
    }
    const auto decoded =
        decodeMenuPayload(outcome->stdoutText, instantFromClock(std::chrono::system_clock::now()));
    const auto* payload = decoded.as<MenuDecodeResult::Payload>();
    EXPECT_NE(payload, nullptr) << outcome->stdoutText;
    MenuContent content;
    content.displayName = "Hearthmill";
    content.launchAtLogin = true;
    if (payload != nullptr) {
        content.items = payload->payload.items;
        content.more = payload->payload.more;
    }
    return content;
}

TEST(PresentersAgree, OnTheStandInCliDemoMenu) {
    const MenuContent content = demoContent();
    // A near-empty menu would agree trivially, so a failed run or decode must stop the test here.
    ASSERT_GT(content.items.size(), 5u);
    expectPresentersAgree(content, "demo");
}

MenuAction act(std::string title, bool enabled = true) {
    MenuAction a(std::move(title), MenuVerb::Run{{"x"}});
    a.isEnabled = enabled;
    return a;
}

TEST(PresentersAgree, OnContentsAtTheEdges) {
    CliUpdate failed;
    failed.phase = CliUpdate::Phase::failed;
    failed.installedVersion = "1.4.2";
    failed.logPath = "/tmp/u.log";
    const MenuAction hide("Hide", MenuVerb::DismissRun{});
    const AgentRow noHarness{"a",          "codex",      std::nullopt,
                             std::nullopt, std::nullopt, act("Write docs", false)};
    const AgentRow disabledHarness{
        "b",          "claude", std::string("working"), std::nullopt, act("Open in Claude", false),
        act("Fix it")};
    const MenuItem checkingStatus =
        MenuItem::Status{StatusMark::muted, "Connecting", std::nullopt, hide, act("Copy")};

    // more is optional because an absent list and an empty one are different contents; the table
    // has both.
    struct Case {
        const char* name;
        std::vector<MenuItem> items;
        std::optional<std::vector<MenuItem>> more;
        bool checking;
    };
    // Presenters are held to what the layout keeps of the 501 and 600 items, so one that applied a
    // smaller limit of its own would fail on size.
    const std::vector<Case> cases = {
        {"tabs in texts",
         {MenuItem::Header{"A\tB", "c\td", std::nullopt}, MenuItem::Action{act("Run\tit")},
          MenuItem::Status{StatusMark::ok, "S\tT", std::nullopt, std::nullopt, act("G\to")},
          MenuItem::Agent{AgentRow{"t", "claude", std::nullopt, std::string("3\tm"),
                                   act("Open\tin"), act("Fix\tit")}}},
         std::nullopt,
         false},
        {"dismiss only and repair rows",
         {MenuItem::Status{StatusMark::warn, "Stale", std::nullopt, hide, std::nullopt},
          MenuItem::Connection{ConnectionMark::warn, "Linear", "slow", hide, act("Fix", false)},
          MenuItem::Connection{ConnectionMark::ok, "GitHub", "ok", std::nullopt, act("Re")}},
         std::vector<MenuItem>{},
         false},
        {"agents whose actions say disabled",
         {MenuItem::Agent{noHarness}, MenuItem::Agent{disabledHarness}},
         std::nullopt,
         false},
        {"checking",
         {checkingStatus, MenuItem::Submenu{"Sub", {checkingStatus}}},
         std::nullopt,
         true},
        {"failed update and nested submenus",
         {MenuItem::Update{failed},
          MenuItem::Submenu{"Outer", {MenuItem::Submenu{"Inner", {MenuItem::Update{failed}}}}}},
         std::vector<MenuItem>{MenuItem::Separator{}, MenuItem::Section{"More things"}},
         false},
        {"more items than a level shows", std::vector<MenuItem>(501, MenuItem::Action{act("Item")}),
         std::vector<MenuItem>(600, MenuItem::Section{"Row"}), false},
    };
    for (const auto& c : cases) {
        MenuContent content;
        content.displayName = "Hearthmill";
        content.items = c.items;
        content.more = c.more;
        content.checking = c.checking;
        expectPresentersAgree(content, c.name);
    }
}

} // namespace
} // namespace hearthmill
