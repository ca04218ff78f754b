#pragma once

// Every entry the menu builder makes: a widget action (with or without a
// row widget) whose trigger calls a handler that merges can replace.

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

  private:
    std::function<void()> handler_;
    bool shownChecked_ = false;
};

} // namespace hearthmill::rows
