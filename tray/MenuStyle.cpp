/*
 * Forces menus to scroll whatever the base style answers; other hints go to the base style
 * unchanged.
 */
#include "tray/MenuStyle.hpp"

namespace hearthmill {

int MenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_Menu_Scrollable) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace hearthmill
