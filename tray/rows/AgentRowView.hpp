#pragma once

// An agent's row: the main area opens the agent in its harness, the bolt
// square at the right edge opens it in Hearthmill; each target highlights
// alone. The harness icon pulses while the agent works. A screen reader
// meets the two targets as the buttons of the row's menu entry
// (RowAccessibility). Main thread only.

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include <functional>
#include <optional>

#include "core/MenuModel.hpp"
#include "tray/rows/MenuRow.hpp"

class QPainter;
class QRectF;
class QColor;

namespace hearthmill::rows {

class PulseIcon;

class AgentRowView final : public MenuRow {
  public:
    enum class Target { harness, hearthmill };
    using Perform = std::function<void(const MenuAction&)>;

    AgentRowView(AgentRow row, bool reduceMotion, Perform perform, QWidget* parent = nullptr);

    const AgentRow& row() const { return row_; }
    // Replaces the row; the pulse restarts only when "working" changed.
    void showRow(AgentRow row);
    const QIcon& icon() const { return icon_; }
    void setIcon(QIcon icon);

    void updateHighlight(std::optional<bool> highlighted) override;
    void activate(bool altPressed) override;

    std::optional<Target> highlightedTarget() const;
    bool keyboardHighlighted() const { return keyboardHighlighted_; }
    bool showsBolt() const;
    bool isPulsing() const;
    // The tool tip of the target under x.
    QString toolTipAt(int x) const;
    QString harnessToolTip() const;
    QString hearthmillToolTip() const;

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
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class PulseIcon;
    QRect iconBox() const;
    // Redraws the whole row after a change of its look; the pulsing icon
    // takes the new pixels under it first.
    void restyle();
    Target targetAt(int x) const;
    void setHovered(std::optional<Target> target);
    void syncPulse();
    void perform(const MenuAction& action);
    void paintIcon(QPainter& p, bool harnessLit) const;
    const QPixmap& iconPixmap(bool harnessLit) const;
    void paintTexts(QPainter& p, bool harnessLit, const QRect& exposed) const;
    // The title's advance unelided in `font`, kept while text and font stay.
    qreal titleAdvance(const QFont& font) const;
    // The width left to the title beside a status label `labelWidth` wide
    // (none: no label).
    int titleWidthBeside(std::optional<int> labelWidth) const;
    // Repaints only where the status label's pixels were and will be, when
    // the title keeps its elision; false when the whole row must be drawn.
    bool repaintStatusOnly(const std::optional<std::string>& before);
    void paintBolt(QPainter& p, bool boltLit) const;

    AgentRow row_;
    bool reduceMotion_;
    Perform perform_;
    QIcon icon_;
    std::optional<Target> hoveredTarget_;
    bool keyboardHighlighted_ = false;
    // The icon as drawn, so a pulse frame only blends a picture.
    struct IconPicture {
        QPixmap pixmap;
        qint64 iconKey = 0;
        qint64 paletteKey = 0;
        bool lit = false;
        qreal ratio = 0;
    };
    mutable IconPicture picture_;
    struct TitleAdvance {
        std::string title;
        QFont font;
        qreal advance = 0;
    };
    mutable std::optional<TitleAdvance> titleAdvance_;
    // Over the icon while it pulses; made on the first pulse.
    PulseIcon* pulse_ = nullptr;
};

// The icon of a harness ("claude", "codex", "cursor", "chatgpt", ...): from
// the icon theme or the harness's installed desktop entry, else the theme's
// generic application icon, else a null icon, for which the row draws a
// generic application glyph in its secondary text colour. Looked up once per
// name.
QIcon harnessIcon(const std::string& name);

// The icon a desktop entry's Icon value names. A plain name comes from the
// icon theme; an absolute path gives the picture in that file only when it
// is a regular file of at most 1 MiB, read without waiting (a FIFO or a
// device there would stall the menu); any other value holding '/' gives none.
QIcon desktopEntryIconImage(const QString& value);

// The generic application glyph: a small rounded window with a prompt,
// stroked in `color` inside `box`.
void paintGenericApplicationGlyph(QPainter& p, const QRectF& box, const QColor& color);

} // namespace hearthmill::rows
