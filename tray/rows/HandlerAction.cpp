#include "tray/rows/HandlerAction.hpp"

#include <QPointer>

namespace hearthmill::rows {

HandlerAction::HandlerAction(QObject* parent) : QWidgetAction(parent) {
    connect(this, &QAction::triggered, this, [this] {
        // A copy: the handler may rebuild the menu and replace itself.
        const std::function<void()> handler = handler_;
        const QPointer<HandlerAction> self(this);
        if (handler) {
            handler();
        }
        if (self && isCheckable() && isChecked() != shownChecked_) {
            setChecked(shownChecked_);
        }
    });
}

} // namespace hearthmill::rows
