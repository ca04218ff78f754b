#pragma once

// The style of the status menu: a menu taller than the screen scrolls
// instead of splitting into columns.

#include <QProxyStyle>

namespace hearthmill {

class MenuStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace hearthmill
