#include "tray/rows/HandlerAction.hpp"

namespace hearthmill::rows {

HandlerAction::HandlerAction(QObject* parent) : QWidgetAction(parent) {
    connect(this, &QAction::triggered, this, [this] {
        // A copy: the handler may rebuild the menu and replace itself.
        const std::function<void()> handler = handler_;
        if (handler) {
            handler();
        }
    });
}

} // namespace hearthmill::rows
