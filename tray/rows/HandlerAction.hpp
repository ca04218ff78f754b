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

  private:
    std::function<void()> handler_;
};

} // namespace hearthmill::rows
