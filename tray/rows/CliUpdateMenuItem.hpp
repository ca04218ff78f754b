#pragma once

// The CLI update row: a notice (title, subtitle, a spinner while installing;
// it starts the update when it can) and, after a failure, "View update log".
// Main thread only.

#include "tray/rows/HandlerAction.hpp"

#include "core/CliUpdate.hpp"
#include "tray/rows/MenuRow.hpp"

namespace hearthmill::rows {

class CliUpdateView final : public EntryRowView {
  public:
    // With `reduceMotion` (given when the row is built, then followed as the
    // desktop's setting changes) the spinner is drawn
    // still.
    CliUpdateView(QAction* entry, CliUpdate model, bool reduceMotion, QWidget* parent = nullptr);

    const CliUpdate& model() const { return model_; }
    void setModel(CliUpdate model);

    QSize sizeHint() const override { return {320, 36}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void syncSpinner();

    CliUpdate model_;
    bool reduceMotion_;
};

class CliUpdateMenuItem final : public HandlerAction {
  public:
    enum class Role { notice, log };

    CliUpdateMenuItem(Role role, CliUpdate model, QObject* parent = nullptr);

    Role role() const { return role_; }
    const CliUpdate& model() const { return model_; }
    // Shows the model: texts, tool tip, spinner.
    void present(const CliUpdate& model);
    CliUpdateView* view() const { return view_; }

  private:
    Role role_;
    CliUpdate model_;
    CliUpdateView* view_ = nullptr;
};

} // namespace hearthmill::rows
