#pragma once

// The plain menu: the layout's entries as text alone, for StatusNotifierItem
// hosts, which relay only text, enabled and check state over DBusMenu (and
// where the rich menu cannot be shown). The layout decides what each entry
// says and does; this joins its texts into one line, elides them and wires
// the triggers. Main thread only.

#include <QFontMetrics>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "controller/MenuLayout.hpp"

class QAction;
class QMenu;

namespace hearthmill {

// One entry of the plain menu.
struct PlainEntry {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    QString text;
    QString toolTip;
    bool enabled = false;
    bool checkable = false;
    bool checked = false;
    bool bold = false;
    std::function<void()> trigger;
    std::vector<PlainEntry> children;
};

// What the plain entries call; any may be empty.
struct PlainMenuHandlers {
    std::function<void(const MenuAction&)> perform;
    std::function<void()> toggleLaunchAtLogin;
    std::function<void()> about;
    std::function<void()> quit;
};

// The plain entries of a layout, in menu order, elided in `metrics`.
std::vector<PlainEntry> plainEntries(const MenuLayout& layout, const QFontMetrics& metrics,
                                     const PlainMenuHandlers& handlers);

// A QMenu of plain entries, rewritten position by position; while it is open
// a layout of another length waits for it to close, so no entry takes
// another's place under the pointer.
class PlainMenu final : public QObject {
  public:
    explicit PlainMenu(PlainMenuHandlers handlers, QObject* parent = nullptr);
    ~PlainMenu() override;
    PlainMenu(const PlainMenu&) = delete;
    PlainMenu& operator=(const PlainMenu&) = delete;

    QMenu* menu() const { return menu_.get(); }
    void show(const MenuLayout& layout);
    // The entries this menu makes of a layout.
    std::vector<PlainEntry> entries(const MenuLayout& layout) const;

  private:
    struct Bound {
        std::function<void()> trigger;
        bool checked = false;
    };

    void sync(QMenu* menu, const std::vector<PlainEntry>& entries);
    QAction* makeAction(QMenu* menu, PlainEntry::Kind kind);
    void configure(QAction* action, const PlainEntry& entry);
    void retire(QMenu* menu, QAction* action);
    void fire(QAction* action);

    PlainMenuHandlers handlers_;
    std::unique_ptr<QMenu> menu_;
    bool open_ = false;
    std::optional<MenuLayout> pending_;
    std::unordered_map<QAction*, Bound> bound_;
};

} // namespace hearthmill
