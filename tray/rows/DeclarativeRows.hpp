#pragma once

// The rows that only show: status, connection, header, section label, and
// the content of a repair row. Each is a plain value; one painter lays it
// out and draws it, so a row is cheap to build and to compare.

#include <QWidget>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "controller/MenuLayout.hpp"

class QPainter;

namespace hearthmill::rows {

struct StatusRow {
    LayoutMark mark = markOf(StatusMark::muted);
    std::string title;
    std::optional<std::string> subtitle;
    // A "Connecting" spinner in place of the mark.
    bool checking = false;
    bool operator==(const StatusRow&) const = default;
};

struct ConnectionRow {
    LayoutMark mark = markOf(ConnectionMark::muted);
    std::string name;
    std::string state;
    bool operator==(const ConnectionRow&) const = default;
};

struct HeaderRow {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> trailing;
    bool operator==(const HeaderRow&) const = default;
};

struct SectionLabel {
    std::string title;
    bool operator==(const SectionLabel&) const = default;
};

struct RepairContent {
    std::string repair;
    std::vector<std::string> warning;
    bool highlighted = false;
    bool enabled = true;
    bool operator==(const RepairContent&) const = default;
};

using DeclarativeRow =
    std::variant<StatusRow, ConnectionRow, HeaderRow, SectionLabel, RepairContent>;

// The row's height when laid out `width` pixels wide.
int rowHeight(const DeclarativeRow& row, int width);
// Draws the row laid out `width` wide from the top left of `painter`'s
// origin; `seconds` drives the spinner.
void paintRow(QPainter& painter, const DeclarativeRow& row, int width, const QPalette& palette,
              double seconds);
bool isAnimated(const DeclarativeRow& row);

// The spinner of "Connecting" and of an installing update.
void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, double seconds);

// The mark's colour in this palette (the layout gives its glyph and role).
QColor markColor(MarkColor color, const QPalette& palette);

// A row that only shows, as the widget of a disabled menu entry. With
// `reduceMotion` (given when the row is built, then followed as the
// desktop's setting changes) the spinner is drawn still.
class DeclarativeRowView final : public QWidget {
  public:
    DeclarativeRowView(DeclarativeRow row, bool reduceMotion, QWidget* parent = nullptr);

    const DeclarativeRow& row() const { return row_; }
    void setRow(DeclarativeRow row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void syncAnimation();

    DeclarativeRow row_;
    bool reduceMotion_;
};

} // namespace hearthmill::rows
