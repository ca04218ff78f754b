#pragma once

// A row with a × at its right edge that dismisses it; with a repair action
// the rest of the row performs that repair. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "core/MenuModel.hpp"
#include "tray/rows/DeclarativeRows.hpp"
#include "tray/rows/MenuRow.hpp"

namespace hearthmill::rows {

class DismissibleRowView final : public MenuRow {
  public:
    enum class Target { repair, dismiss };
    using Perform = std::function<void(const MenuAction&)>;
    // The row's content, drawn for the highlighted state or not.
    using Content = std::function<DeclarativeRow(bool highlighted)>;

    DismissibleRowView(std::string identity, MenuAction dismiss, std::optional<MenuAction> repair,
                       std::optional<std::string> warning, Perform perform, Content content,
                       QWidget* parent = nullptr);

    const std::string& identity() const { return identity_; }
    const std::optional<MenuAction>& repair() const { return repair_; }
    const MenuAction& dismiss() const { return dismiss_; }
    // Takes another row's content and actions, keeping hover and highlight.
    void update(Content content, MenuAction dismiss, std::optional<MenuAction> repair,
                std::optional<std::string> warning);

    void updateHighlight(std::optional<bool> highlighted) override;
    void activate(bool altPressed) override;

    std::optional<Target> highlightedTarget() const;
    bool canDismiss() const;
    QString repairToolTip() const;
    QString dismissToolTip() const;
    const DeclarativeRow& drawnContent() const { return drawn_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    Target targetAt(int x) const;
    void refresh();
    void perform(const MenuAction& action);
    void runRepair();
    void dismissWarning();

    std::string identity_;
    MenuAction dismiss_;
    std::optional<MenuAction> repair_;
    std::optional<std::string> warning_;
    Perform perform_;
    Content content_;
    std::optional<Target> hovered_;
    bool keyboardHighlighted_ = false;
    bool drawnSelected_ = false;
    DeclarativeRow drawn_;
    int height_ = 24;
};

} // namespace hearthmill::rows
