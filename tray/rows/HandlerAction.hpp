#pragma once

// Every entry the menu builder makes: a widget action (with or without a
// row widget) whose trigger calls a handler that merges can replace.

#include <QString>
#include <QWidgetAction>

#include <functional>

namespace hearthmill::rows {

class HandlerAction : public QWidgetAction {
  public:
    explicit HandlerAction(QObject* parent = nullptr);

    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }
    const std::function<void()>& handler() const { return handler_; }
    // The tick the menu's layout gives a checkable entry. Qt flips the tick
    // when the entry is chosen; after the handler it is set back to this,
    // which a merge from the handler may have changed, so the entry never
    // shows a state nobody reported (a Launch at Login that failed).
    void setShownChecked(bool checked) { shownChecked_ = checked; }
    // What the entry's icon says to a screen reader, read before its text;
    // empty when the icon says nothing.
    void setIconSpoken(QString spoken) { iconSpoken_ = std::move(spoken); }
    const QString& iconSpoken() const { return iconSpoken_; }

  private:
    std::function<void()> handler_;
    QString iconSpoken_;
    bool shownChecked_ = false;
};

} // namespace hearthmill::rows
