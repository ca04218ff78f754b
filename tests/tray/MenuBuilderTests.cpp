// The rich menu: what each item becomes, and merging a refresh into a menu
// the user may be looking at (offscreen; the QWindow overloads of QTest keep
// these passing on xcb too).
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWidgetAction>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TemporaryFolder.hpp"
#include "tray/MenuBuilder.hpp"
#include "tray/rows/AgentRowView.hpp"
#include "tray/rows/AnimationClock.hpp"
#include "tray/rows/CliUpdateMenuItem.hpp"
#include "tray/rows/DeclarativeRows.hpp"
#include "tray/rows/DismissibleRowView.hpp"
#include "tray/rows/RowStyle.hpp"
#include "tray/rows/StatusActionMenuItem.hpp"

namespace hearthmill {
namespace {

using rows::AgentRowView;

// Renders menu layouts into a real QMenu through MenuBuilder, then checks the entries by pointer,
// keyboard and pixels. The small helpers build items and wrap them in a layout; the fixture
// renders that layout, opens the menu and records the actions chosen. A second render merges into
// the same menu: a layout of the same shape is taken over in place, while another shape may be
// held until the menu closes, so tests look both before and after closing. Events and deferred
// deletions have to be flushed before the outcome is read. Tests outside the fixture draw single
// row widgets, read icon files or compare spinner frames.
MenuAction run(const std::string& title, const std::string& arg) {
    return MenuAction(title, MenuVerb::Run{{arg}});
}

// Gives an agent two distinguishable actions: "Open in Claude" for the harness and "Agent <id>"
// for Hearthmill. Tests tell from the performed title which of the two ran. Without a harness only
// the second exists.
MenuItem agent(const std::string& id, const std::optional<std::string>& status,
               bool withHarness = true) {
    AgentRow row{id,
                 "claude",
                 status,
                 std::nullopt,
                 withHarness ? std::optional<MenuAction>(run("Open in Claude", "harness-" + id))
                             : std::nullopt,
                 run("Agent " + id, "hearthmill-" + id)};
    return MenuItem::Agent{row};
}

// Setting `more`, even to an empty list, gives the menu a "More" submenu that holds the
// application rows. The menu therefore has one action beyond those of the items: a single plain
// action yields two entries, itself and "More".
MenuLayout payload(std::vector<MenuItem> items) {
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = std::move(items);
    content.more = std::vector<MenuItem>{};
    content.launchAtLogin = true;
    return layoutMenu(content);
}

// Leaves `more` unset, so the application rows stand at the end of the menu itself, after a
// separator. `checking` marks a layout that still waits for its first answer.
MenuLayout baked(std::vector<MenuItem> items, bool checking = false) {
    MenuContent content;
    content.displayName = "Hearthmill";
    content.items = std::move(items);
    content.checking = checking;
    return layoutMenu(content);
}

// Everything but the phase is fixed, so two updates made here differ only in their phase.
CliUpdate update(CliUpdate::Phase phase) {
    CliUpdate u;
    u.phase = phase;
    u.target = "1.5.0";
    u.installedVersion = "1.4.2";
    u.run = {"update", "--background"};
    u.logPath = "/tmp/update.log";
    return u;
}

// Null for plain entries and separators, which have no widget of their own, so callers can pass
// any action of the menu.
QWidget* viewOf(const QAction* action) {
    const auto* widgetAction = qobject_cast<const QWidgetAction*>(action);
    return widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
}

// The index counts every action of the menu, not only the agents: an update notice or a header
// before them shifts it. It must be in range, and the result is null when the entry there is not
// an agent row.
AgentRowView* agentAt(const QMenu& menu, int index) {
    return dynamic_cast<AgentRowView*>(viewOf(menu.actions().at(index)));
}

// The agents in menu order, skipping all other entries, so a test can compare order and membership
// at once.
std::vector<std::string> agentIds(const QMenu& menu) {
    std::vector<std::string> ids;
    for (QAction* action : menu.actions()) {
        if (auto* row = dynamic_cast<AgentRowView*>(viewOf(action))) {
            ids.push_back(row->row().id);
        }
    }
    return ids;
}

// Runs what a render or an input event has queued. Deferred deletions need the second call, as
// processEvents() does not reliably deliver them outside a running event loop. It comes last so
// that it also catches objects released while the events ran.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One menu and one builder per test, with the chosen actions and the login toggles recorded in
// members. The menu starts closed and empty.
class MenuBuilderTest : public ::testing::Test {
  protected:
    // The callbacks only record, so choosing an entry here does not change the menu. Of the
    // application rows only the first callback, for "Launch at Login", is set.
    MenuBuilderTest()
        : builder(
              "Hearthmill", [this](const MenuAction& a) { performed.push_back(a); },
              MenuBuilder::AppRows{[this] { ++toggles; }, {}, {}}) {}

    // Hides the menu and flushes its events while the builder and the recording members still
    // exist; after this body the members are destroyed, the builder first.
    ~MenuBuilderTest() override {
        menu.hide();
        settle();
    }

    // Waits for the window, because the tests send their input to windowHandle() and read pixels
    // from it. An ASSERT in here leaves only this helper, so the calling test goes on after a
    // failure. Tests that use a builder of their own pop the menu up themselves, since this checks
    // the fixture's builder.
    void open() {
        menu.popup(QPoint(40, 40));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.windowHandle()));
        ASSERT_TRUE(builder.tracking());
    }

    // Hiding ends the tracking; the flush then lets a layout that was held back be merged, so
    // callers can check the result at once.
    void close() {
        menu.hide();
        settle();
    }

    // Puts the pointer on an entry: in its centre by default, else that many pixels in from its
    // right edge. On an agent row 8 hits the bolt's square and 60 the main area.
    void hover(QAction* action, int xFromRight = -1) {
        const QRect box = menu.actionGeometry(action);
        const QPoint at =
            xFromRight < 0 ? box.center() : QPoint(box.right() - xFromRight, box.center().y());
        // Qt drops a move to where the pointer already is.
        QTest::mouseMove(menu.windowHandle(), at + QPoint(0, 1));
        QTest::mouseMove(menu.windowHandle(), at);
        settle();
    }

    QMenu menu;
    std::vector<MenuAction> performed;
    int toggles = 0;
    // Declared last, so it is destroyed before the menu it fills and before the members its
    // callbacks write to.
    MenuBuilder builder;
};

TEST_F(MenuBuilderTest, ARefreshOfTheSameShapeRewritesTheOpenMenuInPlace) {
    builder.render(&menu, payload({agent("a", "working"), agent("b", "idle"), agent("c", {})}));
    open();
    QAction* second = menu.actions()[1];
    hover(second);
    ASSERT_EQ(menu.activeAction(), second);
    ASSERT_TRUE(agentAt(menu, 1)->keyboardHighlighted());
    // The same QAction pointers after the merge prove that entries were updated, not replaced; a
    // replaced entry would lose the pointer's highlight.
    const QList<QAction*> before = menu.actions();

    // The agents keep their order and only two statuses swap, so the shape is the same and the
    // merge happens although the menu is open.
    builder.render(&menu, payload({agent("a", "idle"), agent("b", "working"), agent("c", {})}));
    settle();

    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.actions(), before);
    EXPECT_EQ(menu.activeAction(), second);
    EXPECT_TRUE(agentAt(menu, 1)->keyboardHighlighted());
    EXPECT_EQ(agentAt(menu, 1)->highlightedTarget(), AgentRowView::Target::harness);
    EXPECT_FALSE(agentAt(menu, 0)->row().isWorking());
    EXPECT_TRUE(agentAt(menu, 1)->row().isWorking());
    EXPECT_FALSE(builder.holdsPending());
}

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
  public:
    // A filter sees the widget's events before the widget does; the widget must outlive none of
    // the counts read here, but it has to exist when the counter is made.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Passes the event on, so the widget still paints as usual.
        return QObject::eventFilter(watched, event);
    }
};

// A refresh plans and rewrites only the entries whose layout changed, open
// or closed; with the menu open, only the changed row repaints.
TEST_F(MenuBuilderTest, ARefreshReplansAndRepaintsOnlyTheRowsThatChanged) {
    // Only the second agent's status varies, which makes exactly one entry differ between two of
    // these layouts. The header takes index 0 and the agents 1 to 3.
    const auto rows = [](const std::string& second) {
        return payload({MenuItem::Header{"Hearthmill", std::string("3 agents"), std::nullopt},
                        agent("a", "idle"), agent("b", second), agent("c", {})});
    };
    builder.render(&menu, rows("idle"));
    const QList<QAction*> before = menu.actions();
    const std::vector<QWidget*> views = {viewOf(before[1]), viewOf(before[2]), viewOf(before[3])};

    // An equal layout must plan nothing at all; the next one differs in one row and must plan just
    // that row.
    builder.render(&menu, rows("idle"));
    EXPECT_EQ(builder.lastMergeReplanned(), 0);
    builder.render(&menu, rows("working"));
    EXPECT_EQ(builder.lastMergeReplanned(), 1);
    EXPECT_EQ(menu.actions(), before);
    EXPECT_EQ(viewOf(menu.actions()[2]), views[1]);
    EXPECT_TRUE(agentAt(menu, 2)->row().isWorking());

    open();
    settle();
    // The counters are attached only after the opening has been flushed, so the paints of the
    // first showing do not count.
    PaintCounter a(views[0]);
    PaintCounter b(views[1]);
    PaintCounter c(views[2]);
    builder.render(&menu, rows("idle"));
    // Qt gathers repaint requests and delivers them later; without the wait the zero counts below
    // would hold simply because nothing had been painted yet.
    QTest::qWait(50);
    settle();
    EXPECT_EQ(builder.lastMergeReplanned(), 1);
    EXPECT_EQ(menu.actions(), before);
    EXPECT_FALSE(agentAt(menu, 2)->row().isWorking());
    EXPECT_GE(b.paints, 1);
    EXPECT_EQ(a.paints, 0);
    EXPECT_EQ(c.paints, 0);

    // Another shape goes through the whole merge.
    close();
    builder.render(&menu, payload({agent("a", "working")}));
    EXPECT_EQ(agentIds(menu), (std::vector<std::string>{"a"}));
    // The new layout has two entries, the agent and "More", and both are planned when the shape
    // differs.
    EXPECT_GT(builder.lastMergeReplanned(), 1);
}

TEST_F(MenuBuilderTest, AnotherShapeWhileOpenTouchesOnlyUpdateRowsAndStatusesUntilClose) {
    builder.render(&menu,
                   payload({MenuItem::Update{update(CliUpdate::Phase::failed)},
                            agent("a", "working"), agent("b", "idle"), agent("c", "working")}));
    // A failed update takes two entries, the notice at 0 and its log entry at 1, so the agents
    // "a", "b" and "c" sit at 2, 3 and 4.
    open();
    ASSERT_NE(dynamic_cast<rows::CliUpdateMenuItem*>(menu.actions()[1]), nullptr);
    // A QPointer turns null if the action is deleted, which tells a notice kept in place from one
    // that was rebuilt.
    QPointer<QAction> notice = menu.actions()[0];
    QAction* rowB = menu.actions()[3];
    hover(rowB);

    // A fourth agent, "a" gone, "b" working, and the update no longer failed.
    builder.render(&menu,
                   payload({MenuItem::Update{update(CliUpdate::Phase::installing)},
                            agent("b", "working"), agent("c", "idle"), agent("d", "working")}));
    settle();

    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(builder.holdsPending());
    // The rows stay where they were, each with its own agent's data.
    EXPECT_EQ(agentIds(menu), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(agentAt(menu, 1)->row().isWorking()); // "a", gone: no status
    EXPECT_EQ(agentAt(menu, 1)->row().statusLabel, std::nullopt);
    EXPECT_TRUE(agentAt(menu, 2)->row().isWorking());
    EXPECT_FALSE(agentAt(menu, 3)->row().isWorking());
    EXPECT_EQ(menu.activeAction(), rowB);
    // The update block: the notice re-presented in place, the log entry gone.
    ASSERT_FALSE(notice.isNull());
    EXPECT_EQ(menu.actions()[0], notice.data());
    EXPECT_EQ(dynamic_cast<rows::CliUpdateMenuItem*>(notice.data())->model().phase,
              CliUpdate::Phase::installing);
    // With the log entry removed, index 1 is now the row of agent "a", hence the agents at 1 to 3
    // above.
    EXPECT_EQ(dynamic_cast<rows::CliUpdateMenuItem*>(menu.actions()[1]), nullptr);

    // Closing applies the held layout as a whole: "a" goes and "d" appears.
    close();
    EXPECT_FALSE(builder.holdsPending());
    EXPECT_EQ(agentIds(menu), (std::vector<std::string>{"b", "c", "d"}));
}

// Each case renders one layout and asks whether a plan of the other could be written over it in
// place. What may differ is text that leaves the entry's identity and line count alone. For
// example, a detail of three lines makes a five-line entry and one of two lines a four-line entry,
// so these shapes differ. An action's title is part of its identity, whereas its enabled state is
// not.
TEST_F(MenuBuilderTest, WhenShapesDifferIsDecidedEntryByEntry) {
    auto status = [](const std::string& detail) {
        return MenuItem::Status{StatusMark::problem, "Sync failed", detail, std::nullopt,
                                run("Retry", "retry")};
    };
    struct Case {
        const char* name;
        std::vector<MenuItem> before;
        std::vector<MenuItem> after;
        bool same;
    };
    const std::vector<Case> cases{
        {"detail of three lines to two", {status("one\ntwo\nthree")}, {status("one\ntwo")}, false},
        {"detail text changes, same lines", {status("a\nb")}, {status("c\nd")}, true},
        {"detail changes under a status of two lines",
         {MenuItem::Status{StatusMark::problem, "Sync\nfailed", std::string("a"), std::nullopt,
                           run("Retry", "retry")}},
         {MenuItem::Status{StatusMark::problem, "Sync\nfailed", std::string("b"), std::nullopt,
                           run("Retry", "retry")}},
         true},
        {"agent status changes", {agent("a", "idle")}, {agent("a", "working")}, true},
        {"another agent at the same place", {agent("a", "idle")}, {agent("b", "idle")}, false},
        {"header text changes",
         {MenuItem::Header{"One", {}, {}}},
         {MenuItem::Header{"Two", {}, {}}},
         true},
        {"header becomes section",
         {MenuItem::Header{"One", {}, {}}},
         {MenuItem::Section{"One"}},
         false},
        {"header gains a subtitle",
         {MenuItem::Header{"One", {}, {}}},
         {MenuItem::Header{"One", std::string("sub"), {}}},
         false},
        {"action retitled",
         {MenuItem::Action{run("Sync", "s")}},
         {MenuItem::Action{run("Sync all", "s")}},
         false},
        {"action disabled",
         {MenuItem::Action{run("Sync", "s")}},
         {[] {
             // Built in a lambda because the action has to be changed after run() has made it,
             // inside an initializer list.
             MenuAction a = run("Sync", "s");
             a.isEnabled = false;
             return MenuItem{MenuItem::Action{a}};
         }()},
         true},
        {"update leaves failed",
         {MenuItem::Update{update(CliUpdate::Phase::failed)}},
         {MenuItem::Update{update(CliUpdate::Phase::available)}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new menu for each case, so that the "before" layout is not itself merged into the case
        // before it.
        QMenu target;
        builder.render(&target, payload(c.before));
        // Only the plan is made, not rendered, so the menu still shows "before" when the shapes
        // are compared.
        EXPECT_EQ(MenuBuilder::sameShape(&target, builder.plan(payload(c.after))), c.same);
    }

    QMenu target;
    builder.render(&target, payload({status("one\ntwo\nthree")}));
    const auto* entry = dynamic_cast<rows::StatusActionMenuItem*>(target.actions()[0]);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->lineCount(), 5); // "Sync failed" and three detail lines, plus the title
    // The identity joins the action's title and the status text and leaves out the detail, which
    // is why a changed detail of the same length keeps the shape.
    EXPECT_EQ(entry->identity(), "Retry\nSync failed");
}

// A row pulses only while its agent works and the menu is on screen. The test changes each
// condition on its own: opening starts the pulse, a merge moves it from one row to the other, and
// closing stops it although the agent still works.
TEST_F(MenuBuilderTest, AnAgentThatStopsWorkingStopsPulsing) {
    builder.render(&menu, payload({agent("a", "working"), agent("b", "idle")}));
    EXPECT_FALSE(agentAt(menu, 0)->isPulsing()); // not on screen
    open();
    EXPECT_TRUE(agentAt(menu, 0)->isPulsing());
    EXPECT_FALSE(agentAt(menu, 1)->isPulsing());

    builder.render(&menu, payload({agent("a", "idle"), agent("b", "working")}));
    EXPECT_FALSE(agentAt(menu, 0)->isPulsing());
    EXPECT_TRUE(agentAt(menu, 1)->isPulsing());

    close();
    EXPECT_FALSE(agentAt(menu, 1)->isPulsing());
}

// The pulsing icon keeps its own copy of what lies under it: on screen it
// must still show the menu's panel, or the row's highlight when lit, around
// the glyph, and keep fading.
TEST_F(MenuBuilderTest, APulsingIconShowsWhatTheRowDrawsUnderItWhateverItsHighlight) {
    builder.render(&menu, payload({agent("a", "working"), agent("b", "idle")}));
    open();
    QAction* first = menu.actions()[0];
    AgentRowView* row = agentAt(menu, 0);
    // The pulsing icon is a child widget of the row, while the rest of the row is drawn by the row
    // itself.
    auto* icon = row->findChild<QWidget*>();
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(icon->isVisible());
    // Mapped to the menu's coordinates, since the pictures below are grabs of the whole menu.
    const QRect square(icon->mapTo(&menu, QPoint(0, 0)), icon->size());
    const auto screen = [&] { return menu.grab().toImage(); };
    // The glyph leaves the square's corner clear.
    const auto underIconMatchesBeside = [&](const QImage& image) {
        // The first pixel belongs to the icon's square, the second lies two pixels to its left in
        // the row's own drawing. An outdated copy of the background would make them differ.
        return image.pixel(square.topLeft()) == image.pixel(square.topLeft() - QPoint(2, 0));
    };
    // A negative distance here means that the pointer goes to the second row, which leaves the
    // first unlit. The main area comes twice so that the icon also has to follow the light back
    // from the bolt.
    const struct {
        const char* what;
        int xFromRight;
        std::optional<AgentRowView::Target> lit;
    } cases[] = {{"not lit", -2, std::nullopt},
                 {"main area lit", 60, AgentRowView::Target::harness},
                 {"bolt lit", 8, AgentRowView::Target::hearthmill},
                 {"main area lit again", 60, AgentRowView::Target::harness}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.xFromRight >= 0) {
            hover(first, c.xFromRight);
        } else {
            hover(menu.actions()[1]);
        }
        ASSERT_EQ(row->highlightedTarget(), c.lit);
        const QImage before = screen();
        EXPECT_TRUE(underIconMatchesBeside(before));
        QImage after;
        // Looks every 60 ms, at most 20 times (1.2 s), until the square changes. The null image at
        // the start forces at least one wait, and a pulse that stands still runs out the loop and
        // fails the last check.
        for (int i = 0; i < 20 && (after.isNull() || after.copy(square) == before.copy(square));
             ++i) {
            QTest::qWait(60);
            after = screen();
        }
        EXPECT_TRUE(underIconMatchesBeside(after));
        EXPECT_NE(after.copy(square), before.copy(square)) << "the icon stopped fading";
    }
}

// A row whose status label changed repaints only around the label: what
// the open menu shows after the merge must be, pixel for pixel, what a menu
// built for the new rows shows. Read from the window's backing store, which
// keeps what the partial repaints drew (grab() would paint everything anew).
TEST_F(MenuBuilderTest, AMergedStatusLabelShowsTheSamePixelsAsAMenuBuiltAnew) {
    // An agent with its status label set directly, so that the label's width can change while the
    // status itself stays "idle" and nothing pulses between two pictures.
    const auto idle = [](const std::string& id, std::optional<std::string> label,
                         const std::string& title = {}, bool withHarness = true) {
        MenuItem item = agent(id, "idle", withHarness);
        // A reference into the item's variant: the changes below go into the item that is
        // returned.
        AgentRow& row = std::get<MenuItem::Agent>(item.value).row;
        row.statusLabel = std::move(label);
        if (!title.empty()) {
            row.hearthmill.title = title;
        }
        return item;
    };
    const std::string longTitle =
        "Agent with a title far too long to fit beside its status label in the row";
    // The label's area grows, shrinks, appears or goes, with and without a highlight under it. A
    // repaint that covers only the new label would leave parts of a longer old one behind. Without
    // a hovered row the two numbers stay at -1 and the pointer is not moved.
    const struct {
        const char* what;
        std::vector<MenuItem> before;
        std::vector<MenuItem> after;
        int hovered = -1; // row under the pointer, at xFromRight
        int xFromRight = -1;
    } cases[] = {
        {"label longer",
         {idle("a", "Idle 1"), idle("b", "Idle")},
         {idle("a", "Idle for three hours"), idle("b", "Idle")}},
        {"label shorter", {idle("a", "Idle for three hours")}, {idle("a", "Idle")}},
        {"label appears", {idle("a", std::nullopt)}, {idle("a", "Idle 2")}},
        {"label goes", {idle("a", "Idle 2")}, {idle("a", std::nullopt)}},
        {"title changed too", {idle("a", "Idle 1")}, {idle("a", "Idle 2", "Agent a renamed")}},
        {"title elided further",
         {idle("a", "Idle", longTitle)},
         {idle("a", "Idle for three hours", longTitle)}},
        {"hovered main area",
         {idle("a", "Idle 1"), idle("b", "Idle")},
         {idle("a", "Idle for three hours"), idle("b", "Idle")},
         0,
         60},
        {"hovered bolt", {idle("a", "Idle 1")}, {idle("a", "Idle for three hours")}, 0, 8},
        {"neighbour hovered",
         {idle("a", "Idle 1"), idle("b", "Idle")},
         {idle("a", "Idle for three hours"), idle("b", "Idle")},
         1,
         60},
        {"no harness",
         {idle("a", "Idle 1", {}, false)},
         {idle("a", "Idle for three hours", {}, false)}},
        {"no harness, hovered",
         {idle("a", "Idle 1", {}, false)},
         {idle("a", "Idle", {}, false)},
         0,
         60},
    };
    // Flushes the pending repaints first, then reads the window as the screen has it.
    const auto shown = [](QMenu& m) {
        settle();
        QWindow* window = m.windowHandle();
        return window->screen()->grabWindow(window->winId()).toImage();
    };
    // Takes the menu as a parameter, because the merged and the newly built menu each need the
    // pointer at the same place. It moves in two steps for the same reason as hover().
    const auto point = [](QMenu& m, int index, int xFromRight) {
        const QRect box = m.actionGeometry(m.actions().at(index));
        const QPoint at(box.right() - xFromRight, box.center().y());
        QTest::mouseMove(m.windowHandle(), at + QPoint(0, 1));
        QTest::mouseMove(m.windowHandle(), at);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        builder.render(&menu, payload(c.before));
        open();
        if (c.hovered >= 0) {
            point(menu, c.hovered, c.xFromRight);
        }
        // Taken after the pointer was placed, so that the highlight is in the old picture too and
        // only the label or title can account for a difference.
        const QImage old = shown(menu);
        builder.render(&menu, payload(c.after));
        // The case must have been merged in place; a held layout would leave the old row on
        // screen.
        ASSERT_FALSE(builder.holdsPending());
        const QImage merged = shown(menu);

        // The reference: a separate menu and builder that have seen only the new rows, opened at
        // the same position as the fixture's menu.
        QMenu fresh;
        MenuBuilder anew(
            "Hearthmill", [](const MenuAction&) {}, MenuBuilder::AppRows{[] {}, {}, {}});
        anew.render(&fresh, payload(c.after));
        fresh.popup(QPoint(40, 40));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.windowHandle()));
        if (c.hovered >= 0) {
            point(fresh, c.hovered, c.xFromRight);
        }
        const QImage built = shown(fresh);
        // A different size would mean a different layout, and comparing the pixels would then say
        // nothing about the partial repaint.
        ASSERT_EQ(merged.size(), built.size());
        // Guards the check after it: if the old picture already equalled the new one, a merge that
        // repainted nothing would pass.
        EXPECT_NE(old, built) << "the case changes nothing on screen";
        EXPECT_TRUE(merged == built);
        // The menu on top is closed before the one below it, and both are gone before the next
        // case renders.
        fresh.hide();
        close();
    }
}

TEST_F(MenuBuilderTest, ABakedMenuGivesWayToTheFirstPayloadAtOnce) {
    builder.render(&menu,
                   baked({MenuItem::Status{StatusMark::muted, "Checking", {}, {}, {}}}, true));
    open();
    // The shape differs entirely and the menu is open, yet nothing is held: a layout that was only
    // checking is replaced as soon as an answer comes.
    builder.render(&menu, payload({agent("a", "working"), agent("b", {})}));
    settle();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_FALSE(builder.holdsPending());
    EXPECT_EQ(agentIds(menu), (std::vector<std::string>{"a", "b"}));
}

TEST_F(MenuBuilderTest, TheKeyboardStaysOnAnEntryThatStaysWhenTheOpenMenuChangesShape) {
    const MenuLayout checking =
        baked({MenuItem::Status{StatusMark::muted, "Checking", {}, {}, {}}}, true);
    // Two status lines in place of one, so the entries below move down and the merge has to
    // recognise them at their new place.
    const MenuLayout answered =
        baked({MenuItem::Status{StatusMark::warn, "Hearthmill is not running", {}, {}, {}},
               MenuItem::Status{StatusMark::muted, "Last checked just now", {}, {}, {}}});
    for (const char* entry : {"Launch at Login", "About Hearthmill", "Quit Hearthmill"}) {
        builder.render(&menu, checking);
        open();
        // Presses Down until the wanted entry is active. The menu has six entries, separators
        // included, so eight presses are enough to reach any that the keyboard can choose.
        for (int i = 0; i < 8 && (menu.activeAction() == nullptr ||
                                  menu.activeAction()->text() != QLatin1String(entry));
             ++i) {
            QTest::keyClick(menu.windowHandle(), Qt::Key_Down);
        }
        // If the merge deleted and rebuilt the entry, this pointer would turn null, even if a new
        // entry with the same text stood in its place.
        QPointer<QAction> chosen = menu.activeAction();
        ASSERT_TRUE(chosen) << entry;
        ASSERT_EQ(chosen->text(), QLatin1String(entry));

        builder.render(&menu, answered);
        settle();
        ASSERT_TRUE(menu.isVisible()) << entry;
        ASSERT_TRUE(chosen) << entry << " was rebuilt, not kept";
        EXPECT_EQ(menu.activeAction(), chosen.data()) << entry;
        // The next round has to begin with a closed menu that shows the "checking" layout again.
        close();
    }
}

// The builder is destroyed between the render and the next run of the event loop. Work it queued
// for later must go with it, or it would run on an object that is gone.
TEST_F(MenuBuilderTest, ABuilderGoneBeforeTheOpenMenuItChangedLeavesNothingToRun) {
    const MenuLayout checking =
        baked({MenuItem::Status{StatusMark::muted, "Checking", {}, {}, {}}}, true);
    const MenuLayout answered =
        baked({MenuItem::Status{StatusMark::warn, "Hearthmill is not running", {}, {}, {}},
               MenuItem::Status{StatusMark::muted, "Last checked just now", {}, {}, {}}});
    int merged = 0;
    auto other = std::make_unique<MenuBuilder>(
        "Hearthmill", [](const MenuAction&) {}, MenuBuilder::AppRows{});
    // The callback counts finished merges; the counter is a local of the test and outlives the
    // builder that reports to it.
    other->setAfterMerge([&merged](QMenu*) { ++merged; });
    other->render(&menu, checking);
    // Not open(): that asks the fixture's builder whether it is tracking, and the menu was filled
    // by another one.
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.windowHandle()));
    other->render(&menu, answered);
    // Merges made during the render itself are allowed, so the count is taken here. Only an
    // increase after the builder is gone would be wrong.
    const int atOnce = merged;
    other.reset();
    settle();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(merged, atOnce);
}

TEST_F(MenuBuilderTest, TheBoltSquareAndTheMainAreaHighlightAloneAndChooseTheirTarget) {
    builder.render(&menu, payload({agent("a", "working"), agent("b", {})}));
    open();
    QAction* first = menu.actions()[0];
    AgentRowView* row = agentAt(menu, 0);

    // Eight pixels from the right edge lie within the bolt's square, sixty in the main area to its
    // left.
    hover(first, 8);
    EXPECT_EQ(row->highlightedTarget(), AgentRowView::Target::hearthmill);
    EXPECT_TRUE(row->showsBolt());
    // The tip names Alt+Return because plain Return goes to the harness, which this agent has.
    EXPECT_EQ(row->toolTipAt(row->width() - 8), "Open in Hearthmill (Alt+Return)");
    hover(first, 60);
    EXPECT_EQ(row->highlightedTarget(), AgentRowView::Target::harness);
    EXPECT_FALSE(agentAt(menu, 1)->highlightedTarget().has_value());

    // The geometry is in the menu's coordinates, the same that the events sent to its window use.
    const QRect box = menu.actionGeometry(first);
    const QPoint bolt(box.right() - 8, box.center().y());
    QTest::mouseMove(menu.windowHandle(), bolt);
    QTest::mouseClick(menu.windowHandle(), Qt::LeftButton, {}, bolt);
    settle();
    EXPECT_FALSE(menu.isVisible());
    ASSERT_EQ(performed.size(), 1u);
    // The title of the Hearthmill action; the harness action would read "Open in Claude".
    EXPECT_EQ(performed[0].title, "Agent a");
}

TEST_F(MenuBuilderTest, ReturnOpensTheHarnessAndAltReturnOpensHearthmill) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool withHarness;
        std::string expected;
    };
    // Without a harness, plain Return falls back to the only action the row has.
    const std::vector<Case> cases{
        {Qt::NoModifier, true, "Open in Claude"},
        {Qt::AltModifier, true, "Agent a"},
        {Qt::NoModifier, false, "Agent a"},
    };
    for (const Case& c : cases) {
        // The recorded actions outlast one round; without clearing them, the count of one below
        // would fail in the second.
        performed.clear();
        builder.render(&menu, payload({agent("a", {}, c.withHarness)}));
        open();
        hover(menu.actions()[0], 60);
        QTest::keyClick(menu.windowHandle(), Qt::Key_Return, c.modifiers);
        settle();
        EXPECT_FALSE(menu.isVisible());
        ASSERT_EQ(performed.size(), 1u) << c.expected;
        EXPECT_EQ(performed[0].title, c.expected);
        close();
    }
}

TEST_F(MenuBuilderTest, TheKeyboardHighlightShowsWhatReturnAndAltReturnPick) {
    // This status has a dismiss action but no repair, so dismissing is all that Return can do on
    // it.
    builder.render(&menu, payload({MenuItem::Status{StatusMark::warn,
                                                    "Codex needs you to sign in again",
                                                    std::string("Run codex login"),
                                                    run("Dismiss", "dismiss"),
                                                    {}},
                                   agent("a", "working")}));
    open();
    auto* dismissible = dynamic_cast<rows::DismissibleRowView*>(viewOf(menu.actions()[0]));
    ASSERT_NE(dismissible, nullptr);
    // The dismiss-only row is lit where Return acts: its ×.
    QTest::keyClick(menu.windowHandle(), Qt::Key_Down);
    settle();
    ASSERT_EQ(menu.activeAction(), menu.actions()[0]);
    EXPECT_EQ(dismissible->highlightedTarget(), rows::DismissibleRowView::Target::dismiss);

    // Moving on must clear the first row's light as well as set the second's.
    QTest::keyClick(menu.windowHandle(), Qt::Key_Down);
    settle();
    AgentRowView* row = agentAt(menu, 1);
    ASSERT_EQ(menu.activeAction(), menu.actions()[1]);
    EXPECT_FALSE(dismissible->highlightedTarget().has_value());
    EXPECT_EQ(row->highlightedTarget(), AgentRowView::Target::harness);
    // Holding Alt moves the light to the bolt, and letting go brings it back.
    QTest::keyPress(menu.windowHandle(), Qt::Key_Alt, Qt::AltModifier);
    settle();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(row->highlightedTarget(), AgentRowView::Target::hearthmill);
    QTest::keyRelease(menu.windowHandle(), Qt::Key_Alt, Qt::NoModifier);
    settle();
    EXPECT_EQ(row->highlightedTarget(), AgentRowView::Target::harness);
}

TEST_F(MenuBuilderTest, AnAgentWithoutHarnessShowsTheBoltAndOnlyHearthmill) {
    builder.render(&menu, payload({agent("a", {}, false)}));
    open();
    AgentRowView* row = agentAt(menu, 0);
    // Here the bolt shows before the pointer has touched the row.
    EXPECT_TRUE(row->showsBolt());
    hover(menu.actions()[0], 60);
    // The main area would mean the harness; with none, the whole row leads to Hearthmill.
    EXPECT_EQ(row->highlightedTarget(), AgentRowView::Target::hearthmill);
    // The two tips depend on the place: at the left the row explains why the harness is not
    // offered, over the bolt it names the key, which is now plain Return.
    EXPECT_EQ(row->toolTipAt(10).toStdString(),
              "This session cannot be opened in its harness on this computer. Use the lightning "
              "button to open Hearthmill.");
    EXPECT_EQ(row->toolTipAt(row->width() - 5), "Open in Hearthmill (Return)");
}

// A harness's desktop entry names its icon by a path: only a small regular
// file is read, and never by waiting for it (a FIFO would freeze the menu at
// every launch). Each case must return, with a picture or without.
TEST(AgentRowViewTest, AnEntrysIconPathIsReadOnlyFromASmallRegularFile) {
    testing::TemporaryFolder dir;
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const std::string ok = dir.file("ok.png");
    ASSERT_TRUE(red.save(QString::fromStdString(ok)));
    const std::string big = dir.file("big.png");
    // A copy of the good picture with 1 MiB of zeros added. It begins as the same valid PNG, so
    // its size is the only reason to refuse it.
    std::filesystem::copy_file(ok, big);
    std::ofstream(big, std::ios::app) << std::string(std::size_t{1} << 20, '\0');
    const std::string fifo = dir.file("fifo.png");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here; a plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string linked = dir.file("linked.png");
    // The link leads to the FIFO, so a check that looks only at the link itself would miss it.
    std::filesystem::create_symlink(fifo, linked);
    std::filesystem::create_directory(dir.file("folder.png"));
    // Besides the good file, a picture is refused for a file that is too large, a FIFO, a link to
    // one, a directory, an endless device, a missing file and a path that is not absolute.
    const std::pair<std::string, bool> cases[] = {
        {ok, true},
        {big, false},
        {fifo, false},
        {linked, false},
        {dir.file("folder.png"), false},
        {"/dev/zero", false},
        {dir.file("none.png"), false},
        {"icons/ok.png", false},
    };
    for (const auto& [path, loads] : cases) {
        const QIcon icon = rows::desktopEntryIconImage(QString::fromStdString(path));
        // An icon may exist and still yield no picture, so both are checked.
        EXPECT_EQ(!icon.isNull() && !icon.pixmap(16).isNull(), loads) << path;
    }

    // The desktop entry itself is read the same way.
    const std::string data = dir.file("data");
    std::filesystem::create_directories(data + "/applications");
    // One desktop entry is itself a FIFO; the other is a regular file whose Icon line names the
    // FIFO made above.
    ASSERT_EQ(::mkfifo((data + "/applications/codex.desktop").c_str(), 0600), 0);
    std::ofstream(data + "/applications/openai-codex.desktop")
        << "[Desktop Entry]\nType=Application\nName=Codex\nIcon=" << fifo << "\n";
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before the variable is changed, because the pointer from getenv() may no longer be
    // valid after setenv().
    const std::string old = saved != nullptr ? saved : "";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // No picture is expected or checked: the test passes this point when both calls return instead
    // of waiting on a FIFO.
    const QIcon codex = rows::harnessIcon("codex");
    (void)codex.pixmap(16);
    // A variable that was not set is removed again, which is not the same as leaving it empty.
    if (saved != nullptr) {
        ::setenv("XDG_DATA_HOME", old.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

TEST(AgentRowViewTest, AHarnessWithoutAnIconGetsAGlyphInTheSecondaryTextColour) {
    AgentRow data{"a",          "no-such-harness",        std::nullopt,
                  std::nullopt, run("Open", "harness-a"), run("Agent a", "hearthmill-a")};
    AgentRowView row(data, true, [](const MenuAction&) {});
    // With such an icon in the theme the row need not draw its own glyph, and the colour count
    // below would not apply.
    if (QIcon::hasThemeIcon(QStringLiteral("application-x-executable"))) {
        GTEST_SKIP() << "the icon theme has a generic application icon";
    }
    row.resize(row.sizeHint());
    const QImage image = row.grab().toImage();
    // The secondary colour may be translucent: what it gives over the row's
    // background, which the top left corner shows.
    const QColor secondary = rows::toneColor(row.palette(), rows::Tone::secondary);
    const QColor background = image.pixelColor(0, 0);
    const double alpha = secondary.alphaF();
    // The usual mix of a translucent colour over a ground: with an alpha of 0.6, a text value of 0
    // over a background of 240 gives 96.
    const auto blended = [&](int over, int under) { return alpha * over + (1 - alpha) * under; };
    // Allows for rounding in the blending.
    const auto near = [](int a, double b) { return std::abs(a - b) <= 3; };
    // The icon lies within the first 36 logical pixels of the row; a grab at a ratio of 2 has 72
    // columns there. The title further right may use other colours and is left out.
    const int iconEnd = static_cast<int>(36 * image.devicePixelRatio());
    int glyphPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < iconEnd; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (near(c.red(), blended(secondary.red(), background.red())) &&
                near(c.green(), blended(secondary.green(), background.green())) &&
                near(c.blue(), blended(secondary.blue(), background.blue()))) {
                ++glyphPixels;
            }
        }
    }
    // More than a few chance matches at antialiased edges are required, without fixing the glyph's
    // shape.
    EXPECT_GT(glyphPixels, 20) << "the icon area stays empty or is drawn in another colour";
}

// What the tool tip shows where the pointer rests over `window`, read as
// the tip's label reads it: as rich text when it looks like markup.
QString toolTipShownAt(QWidget& window, QPoint at) {
    // The widget under the pointer has it first, as on screen.
    QWidget* under = window.childAt(at);
    // Without a child at that point the window itself gets the event, as a menu does for its plain
    // entries.
    QWidget* receiver = under != nullptr ? under : &window;
    const QPoint local = receiver->mapFrom(&window, at);
    // The event carries the position in the receiver's own coordinates, since a row decides by the
    // position which tip to show.
    QHelpEvent help(QEvent::ToolTip, local, receiver->mapToGlobal(local));
    QApplication::sendEvent(receiver, &help);
    const QString tip = QToolTip::text();
    QToolTip::hideText();
    // A tip that does not look like markup is shown literally, so it is returned unchanged.
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    // Parses the tip as the label would. An escaped "Fix &lt;table&gt; layout" comes back as "Fix
    // <table> layout"; unescaped, the tag would be swallowed and the comparison would fail.
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Titles come from the CLI: one that looks like markup (an agent fixing a
// <table>) still shows every character in the row's tool tips.
TEST(RowToolTipTest, TitlesThatLookLikeMarkupShowAsWritten) {
    // A tag, an entity and a complete element, each of which would change if read as markup, and a
    // plain title that must not gain escapes.
    const std::string titles[] = {"Fix <table> layout", "Compare a &lt; b", "<b>Bold</b> move",
                                  "Plain title"};
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        AgentRow data{
            "a", "claude", std::nullopt, std::nullopt, run("Open in Claude", "h"), run(title, "m")};
        AgentRowView agentRow(data, true, [](const MenuAction&) {});
        agentRow.resize(agentRow.sizeHint());
        // Over the main area the tip joins the harness action's title and the agent's title, so
        // the escaping has to cover the joined text.
        EXPECT_EQ(toolTipShownAt(agentRow, QPoint(60, 14)).toStdString(),
                  "Open in Claude: " + title);

        // The row has only a dismiss action; its title is the tip over the × near the right edge.
        rows::DismissibleRowView dismissible(
            "status:x", run(title, "dismiss"), std::nullopt, std::nullopt, [](const MenuAction&) {},
            [](bool) { return rows::DeclarativeRow{rows::StatusRow{}}; });
        dismissible.resize(dismissible.sizeHint());
        EXPECT_EQ(toolTipShownAt(dismissible, QPoint(dismissible.width() - 5, 12)).toStdString(),
                  title);
    }
}

// The menu's own entries too: a plain entry, and one drawn as a status with
// its action, whose tip starts with the status.
TEST_F(MenuBuilderTest, EntryToolTipsThatLookLikeMarkupShowAsWritten) {
    builder.render(&menu,
                   payload({MenuItem::Action{run("Fix <table> layout", "fix")},
                            MenuItem::Status{StatusMark::problem, "Sync <b>failed</b>",
                                             std::nullopt, std::nullopt, run("Retry", "retry")}}));
    open();
    const QList<QAction*> entries = menu.actions();
    EXPECT_EQ(toolTipShownAt(menu, menu.actionGeometry(entries[0]).center()).toStdString(),
              "Fix <table> layout");
    // The status text and the action's title stand on separate lines, and the line break has to
    // survive along with the literal tags.
    EXPECT_EQ(toolTipShownAt(menu, menu.actionGeometry(entries[1]).center()).toStdString(),
              "Sync <b>failed</b>\nRetry");
}

TEST_F(MenuBuilderTest, ARepairRowWithADisabledRepairNeitherHighlightsNorDismisses) {
    MenuAction repair = run("Sign in", "login");
    // The item carries a dismiss action too, but with its repair disabled the row as a whole does
    // nothing.
    repair.isEnabled = false;
    builder.render(&menu, payload({MenuItem::Status{StatusMark::warn, "Signed out",
                                                    std::string("Token expired"),
                                                    run("Dismiss", "dismiss"), repair}}));
    open();
    auto* row = dynamic_cast<rows::DismissibleRowView*>(viewOf(menu.actions()[0]));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->identity(), "Sign in\nSigned out");
    // Over the ×, where an enabled row would light its dismiss target.
    hover(menu.actions()[0], 8);
    EXPECT_FALSE(row->highlightedTarget().has_value());
    // Called directly, past the highlight, once with the flag off and once with it on: neither the
    // repair nor the dismissal may run.
    row->activate(false);
    row->activate(true);
    EXPECT_TRUE(performed.empty());
    EXPECT_FALSE(row->canDismiss());
}

TEST_F(MenuBuilderTest, ARepairRowRepairsOnReturnAndDismissesWithAlt) {
    // The pointer rests on the main area both times, so only the modifier decides between
    // repairing and dismissing.
    for (const bool alt : {false, true}) {
        performed.clear();
        builder.render(&menu, payload({MenuItem::Status{StatusMark::warn,
                                                        "Signed out",
                                                        {},
                                                        run("Dismiss", "dismiss"),
                                                        run("Sign in", "login")}}));
        open();
        hover(menu.actions()[0], 60);
        auto* row = dynamic_cast<rows::DismissibleRowView*>(viewOf(menu.actions()[0]));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->highlightedTarget(), rows::DismissibleRowView::Target::repair);
        QTest::keyClick(menu.windowHandle(), Qt::Key_Return,
                        alt ? Qt::AltModifier : Qt::NoModifier);
        settle();
        ASSERT_EQ(performed.size(), 1u);
        EXPECT_EQ(performed[0].title, alt ? "Dismiss" : "Sign in");
        close();
    }
}

TEST_F(MenuBuilderTest, LongTitlesAreFittedAndKeepTheirWholeTextAsToolTip) {
    // 120 wide letters are far more than the menu gives a title, whatever the font.
    const std::string title(120, 'W');
    builder.render(&menu, payload({MenuItem::Action{run(title, "x")}}));
    QAction* entry = menu.actions()[0];
    const QString shown = entry->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026")));
    EXPECT_LE(QFontMetricsF(rows::menuFont()).horizontalAdvance(shown), rows::fittingWidth);
    // One more character would not fit.
    const QString longer = QString::fromStdString(title).left(shown.size()) + u'\u2026';
    EXPECT_GT(QFontMetricsF(rows::menuFont()).horizontalAdvance(longer), rows::fittingWidth);
    EXPECT_EQ(entry->toolTip().toStdString(), title);
    EXPECT_EQ(MenuBuilder::fittingText(QStringLiteral("Short"), rows::menuFont()), "Short");
}

TEST_F(MenuBuilderTest, TheApplicationRowsEndTheMenuOrItsMoreSubmenu) {
    // Writes separators as "---", so that a single comparison covers order, texts and grouping.
    auto texts = [](const QMenu* m) {
        std::vector<std::string> out;
        for (QAction* a : m->actions()) {
            out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
        }
        return out;
    };
    builder.render(&menu, payload({MenuItem::Action{run("Sync", "s")}}));
    ASSERT_EQ(texts(&menu), (std::vector<std::string>{"Sync", "More"}));
    const QMenu* more = menu.actions()[1]->menu<QMenu*>();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(texts(more), (std::vector<std::string>{"Launch at Login", "---", "About Hearthmill",
                                                     "Quit Hearthmill"}));
    // The tick comes from launchAtLogin, which payload() sets to true.
    EXPECT_TRUE(more->actions()[0]->isChecked());
    EXPECT_EQ(more->actions()[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    more->actions()[0]->trigger();
    EXPECT_EQ(toggles, 1);

    // The same menu now gets a layout without `more`: the submenu goes and its rows move into the
    // menu itself.
    builder.render(&menu, baked({MenuItem::Action{run("Sync", "s")}}));
    EXPECT_EQ(texts(&menu), (std::vector<std::string>{"Sync", "---", "Launch at Login", "---",
                                                      "About Hearthmill", "Quit Hearthmill"}));
}

// Qt ticks or unticks "Launch at Login" when it is chosen; the controller
// then hands over the layout with the login item as it is. When turning it
// on failed, that layout is the one shown already, which a merge leaves
// alone: the tick must still go back.
TEST_F(MenuBuilderTest, ChoosingLaunchAtLoginLeavesItsTickToTheLoginItem) {
    const auto withLogin = [](bool enabled) {
        MenuContent content;
        content.displayName = "Hearthmill";
        content.items = {MenuItem::Action{run("Sync", "s")}};
        content.more = std::vector<MenuItem>{};
        content.launchAtLogin = enabled;
        return layoutMenu(content);
    };
    bool loginEnabled = false;
    bool toggleWorks = false;
    // The callback refers to the builder it belongs to. That works because it runs only when the
    // entry is chosen, after the builder has been constructed.
    MenuBuilder rebuilding(
        "Hearthmill", [](const MenuAction&) {},
        MenuBuilder::AppRows{[&] {
                                 // Plays the controller: changes the login item only if the toggle
                                 // works, then renders the state as it really is.
                                 loginEnabled = toggleWorks ? !loginEnabled : loginEnabled;
                                 rebuilding.render(&menu, withLogin(loginEnabled));
                             },
                             {},
                             {}});
    rebuilding.render(&menu, withLogin(loginEnabled));
    // Kept over all three rounds; the renders change only the tick, so the entry remains the same
    // object.
    QAction* login = menu.actions()[1]->menu<QMenu*>()->actions()[0];
    ASSERT_EQ(login->text(), "Launch at Login");
    // First the toggle fails and the tick must stay off although Qt has just set it; then it is
    // turned on, and then off again.
    for (const bool works : {false, true, true}) {
        toggleWorks = works;
        login->trigger();
        EXPECT_EQ(login->isChecked(), loginEnabled) << works;
    }
}

TEST_F(MenuBuilderTest, ChoosingAnEntryThatRebuildsTheMenuIsSafe) {
    MenuLayout after = payload({MenuItem::Section{"Done"}});
    MenuBuilder rebuilding("Hearthmill",
                           [&](const MenuAction& a) {
                               performed.push_back(a);
                               rebuilding.render(&menu, after);
                           },
                           {});
    rebuilding.render(&menu, payload({MenuItem::Action{run("Sync", "s")}, agent("a", {})}));
    // Opened directly and not through open(), which asks the fixture's builder.
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.windowHandle()));
    const QRect box = menu.actionGeometry(menu.actions()[0]);
    QTest::mouseMove(menu.windowHandle(), box.center());
    QTest::mouseClick(menu.windowHandle(), Qt::LeftButton, {}, box.center());
    settle();
    // Exactly one: rebuilding the menu during the click must not let the same click choose an
    // entry of the new one.
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].title, "Sync");
    EXPECT_EQ(menu.actions().size(), 2); // the section and "More"
}

// The click that opens the menu is pressed on the tray icon; where the menu
// comes to lie over the pointer, its release lands on a row. That release
// (or a jitter with the button still down) chooses nothing and leaves the
// menu open; dragging onto a row with the button held and releasing there
// chooses it, as Qt's own entries do.
TEST_F(MenuBuilderTest, TheReleaseOfTheOpeningClickChoosesNoRowButADragOntoOneDoes) {
    // Rendered once for all cases, since the recording callback does not alter the menu.
    builder.render(
        &menu, payload({agent("a", "working"),
                        MenuItem::Status{
                            StatusMark::problem, "Sync failed", {}, {}, run("Retry sync", "retry")},
                        MenuItem::Status{StatusMark::warn,
                                         "Signed out",
                                         {},
                                         run("Dismiss", "dismiss"),
                                         run("Sign in", "login")}}));
    struct Case {
        const char* what;
        int index;
        int xFromRight;
        const char* chosen;
    };
    const std::vector<Case> cases{{"an agent's main area", 0, 60, "Open in Claude"},
                                  {"an agent's bolt", 0, 8, "Agent a"},
                                  {"a status row with an action", 1, 60, "Retry sync"},
                                  {"a warning's dismiss", 2, 8, "Dismiss"}};
    // Builds the events by hand to state exactly which buttons are down. `buttons` is the state
    // after the event: a move during the press carries the left button, the release carries none.
    // A move also names no button as its cause.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QWindow* window = menu.windowHandle();
        QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(window->mapToGlobal(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
        settle();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Worked out anew from the index, as an entry's place is known only once the menu has been
        // laid out on screen.
        const auto pointOf = [&] {
            const QRect box = menu.actionGeometry(menu.actions().at(c.index));
            return QPoint(box.right() - c.xFromRight, box.center().y());
        };
        // Opened with the pointer where the row comes to be.
        menu.popup(QPoint(40, 40));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.windowHandle()));
        const QPoint at = pointOf();
        close();
        // The first showing served only to learn where the row lies. The pointer is put there
        // while the menu is closed, and the menu then opens under it at the same place.
        QCursor::setPos(menu.mapToGlobal(at));
        open();
        // One pixel of movement with the button down is the jitter of an ordinary click and must
        // not count as a drag.
        send(QEvent::MouseMove, at + QPoint(1, 0), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at + QPoint(1, 0), Qt::NoButton);
        EXPECT_TRUE(performed.empty());
        EXPECT_TRUE(menu.isVisible()) << "the opening release closed the menu";
        close();

        // Opened from a press above the menu, then dragged onto the row.
        QCursor::setPos(menu.mapToGlobal(QPoint(at.x(), -20)));
        open();
        send(QEvent::MouseMove, at, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
        ASSERT_EQ(performed.size(), 1u);
        EXPECT_EQ(performed[0].title, c.chosen);
        EXPECT_FALSE(menu.isVisible());
        performed.clear();
        close();
    }
}

// Every repaint (a pointer move over the menu, a refresh) draws the row
// again; under reduce-motion a spinner must look the same each time.
TEST(SpinnerRowsTest, UnderReduceMotionTheSpinnerIsDrawnStillWhateverRepaintsIt) {
    QAction entry;
    rows::StatusRow checking;
    checking.title = "Connecting";
    checking.checking = true;
    // Factories rather than widgets, as each view is needed once with reduce-motion and once
    // without. They refer to the locals above, which outlive every view made here.
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>(bool)>>> cases{
        {"installing update",
         [&](bool reduceMotion) {
             return std::make_unique<rows::CliUpdateView>(
                 &entry, update(CliUpdate::Phase::installing), reduceMotion);
         }},
        {"checking status", [&](bool reduceMotion) {
             return std::make_unique<rows::DeclarativeRowView>(checking, reduceMotion);
         }}};
    for (const auto& [what, make] : cases) {
        for (const bool reduceMotion : {true, false}) {
            SCOPED_TRACE(std::string(what) + (reduceMotion ? ", reduce motion" : ", motion"));
            const std::unique_ptr<QWidget> view = make(reduceMotion);
            view->resize(view->sizeHint());
            view->show();
            const auto& clock = rows::AnimationClock::shared();
            // A still spinner must not subscribe to the shared clock at all, so nothing repaints
            // it for the animation's sake.
            EXPECT_EQ(clock.isSubscribed(view.get()), !reduceMotion);
            // Numbers the eighths of a second: 1.30 s gives 10 and 1.40 s gives 11.
            const auto step = [&clock] { return static_cast<long>(clock.seconds() * 8); };
            // Two pictures at different spokes (one every eighth of a second).
            long at = 0;
            QImage first;
            // Grabs again if the step changed meanwhile, so the first picture surely belongs to
            // step `at`.
            do {
                at = step();
                first = view->grab().toImage();
            } while (step() != at);
            QImage second;
            do {
                QTest::qWait(5);
                const long now = step();
                second = view->grab().toImage();
                // Drops a picture taken across a change of step, or one that shows the same spoke
                // as the first. The spinner is back where it was after eight steps: from step 10,
                // both 10 and 18 are useless, while 11 will do.
                if (step() != now || (now - at) % 8 == 0) {
                    second = QImage();
                }
            } while (second.isNull());
            // The pictures differ in step by construction, so they are equal exactly when the
            // spinner ignores the clock.
            EXPECT_EQ(first == second, reduceMotion);
            view->hide();
        }
    }
}

} // namespace
} // namespace hearthmill
