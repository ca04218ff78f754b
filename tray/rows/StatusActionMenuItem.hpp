#pragma once

// Menu entries drawn as lines of text: a status with an action (the action's
// title, then the status and its detail in smaller secondary lines), and the
// view they share. Main thread only.

#include "tray/rows/HandlerAction.hpp"

#include <functional>
#include <optional>
#include <string>

#include "tray/rows/MenuRow.hpp"

namespace hearthmill::rows {

// Lines of text, the first in the menu font and the others smaller and
// secondary; the whole row highlights and a click triggers its entry.
class TextLinesView final : public EntryRowView {
  public:
    TextLinesView(QAction* entry, QString title, QStringList detail, QWidget* parent = nullptr);

    void setLines(QString title, QStringList detail);
    const QString& title() const { return title_; }
    const QStringList& detail() const { return detail_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
    QStringList detail_;
};

class StatusActionMenuItem final : public HandlerAction {
  public:
    StatusActionMenuItem(const std::string& status, const std::optional<std::string>& detail,
                         const std::string& actionTitle, QObject* parent = nullptr);

    const std::string& identity() const { return identity_; }
    int lineCount() const { return lineCount_; }
    // The action's title, then the status and its detail, whole.
    const QString& spokenText() const { return spoken_; }
    TextLinesView* view() const { return view_; }
    // Takes new lines of the same shape, keeping the view and its highlight.
    void rewrite(const std::string& status, const std::optional<std::string>& detail,
                 const std::string& actionTitle);

  private:
    std::string identity_;
    int lineCount_ = 1;
    QString spoken_;
    TextLinesView* view_;
};

} // namespace hearthmill::rows
