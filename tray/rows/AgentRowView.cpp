#include "tray/rows/AgentRowView.hpp"

#include <QBuffer>
#include <QFontMetrics>
#include <QHash>
#include <QHelpEvent>
#include <QImageReader>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStandardPaths>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/FileSystem.hpp"

#include "tray/IconRenderer.hpp"
#include "tray/rows/AnimationClock.hpp"
#include "tray/rows/MotionPreference.hpp"
#include "tray/rows/RowStyle.hpp"
#include "tray/rows/X11FrameTarget.hpp"

namespace hearthmill::rows {

namespace {

constexpr int rowHeightPixels = 28;
constexpr int iconLeft = 14;
constexpr int iconSide = 16;
// The icon ends at 14 + 16 = 30, which leaves a gap of 8 before the title.
constexpr int titleLeft = 38;
constexpr int boltSide = 12;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// Theme icon names and desktop entry ids a harness installs under.
std::vector<QString> iconCandidates(const std::string& name) {
    if (name == "claude") {
        return {QStringLiteral("claude"), QStringLiteral("claude-desktop"),
                QStringLiteral("com.anthropic.claude")};
    }
    if (name == "codex") {
        return {QStringLiteral("codex"), QStringLiteral("openai-codex")};
    }
    if (name == "cursor") {
        return {QStringLiteral("cursor"), QStringLiteral("co.anysphere.cursor")};
    }
    if (name == "chatgpt") {
        return {QStringLiteral("chatgpt"), QStringLiteral("openai-chatgpt"),
                QStringLiteral("codex")};
    }
    if (name == "terminal") {
        return {QStringLiteral("utilities-terminal"), QStringLiteral("terminal")};
    }
    // A name without candidates goes straight to the generic icon in lookUpHarnessIcon.
    return {};
}

// Desktop entries and the pictures they name are small; anything larger is
// not one.
constexpr std::size_t entryFileLimit = std::size_t{1} << 20;

// A file's bytes when it is a regular file of at most entryFileLimit, read
// without waiting: a FIFO or a device put there must not stall the menu.
std::optional<QByteArray> smallRegularFile(const QString& path) {
    auto read = platform::readWholeFile(path.toStdString(), entryFileLimit);
    if (!read.bytes) {
        return std::nullopt;
    }
    // QByteArray copies the bytes, so the result outlives the local read buffer.
    return QByteArray(read.bytes->data(), static_cast<qsizetype>(read.bytes->size()));
}

// The Icon key of an installed desktop entry.
QString desktopEntryIcon(const QString& id) {
    // locate searches the user's directory before the system ones, so a user's own entry overrides
    // an installed one of the same id.
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                id + QStringLiteral(".desktop"));
    if (path.isEmpty()) {
        return {};
    }
    const auto bytes = smallRegularFile(path);
    if (!bytes) {
        return {};
    }
    // Other groups, such as desktop actions, may carry an Icon key of their own; only the one
    // under the main header counts. A localized key like Icon[de]= does not match the prefix and
    // is passed over.
    bool inEntry = false;
    for (const QByteArray& raw : bytes->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QLatin1String("Icon="))) {
            return line.mid(5).trimmed();
        }
    }
    return {};
}

// The theme's generic application icon, only when the theme has one; else
// the row draws its own glyph.
QIcon genericApplicationIcon() {
    const QString name = QStringLiteral("application-x-executable");
    // A null icon is the signal for iconPixmap to draw the glyph.
    return QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : QIcon();
}

// Each candidate is tried in the theme and then as a desktop entry before the next name has its
// turn. A desktop entry for the first name therefore beats a theme icon for the second.
QIcon lookUpHarnessIcon(const std::string& name) {
    for (const QString& candidate : iconCandidates(name)) {
        QIcon themed = QIcon::fromTheme(candidate);
        if (!themed.isNull()) {
            return themed;
        }
        QIcon fromEntry = desktopEntryIconImage(desktopEntryIcon(candidate));
        if (!fromEntry.isNull()) {
            return fromEntry;
        }
    }
    return genericApplicationIcon();
}

// Covers the same strip that targetAt assigns to the bolt; change both together, or the lit area
// and the clickable area drift apart.
QRect boltSquare(const QRect& bounds) {
    return QRect(bounds.width() - edgeTarget, 0, edgeTarget, bounds.height());
}

// Where the status label ends: its right edge.
int statusRight(int rowWidth) {
    return rowWidth - 24;
}

// Label widths and glyph slack in the menu's font. Many rows, and one row
// from refresh to refresh, show the same few labels: each is shaped once.
struct LabelMeasures {
    QFont font;
    int slack = 0;
    QHash<QString, int> widths;
};

LabelMeasures& measuresIn(const QFont& font) {
    static LabelMeasures measures;
    if (measures.widths.isEmpty() || measures.font != font) {
        const QFontMetrics metrics(font);
        // How far a glyph's ink may reach past its advance, with room to
        // spare (bearings are sampled, and fallback fonts may draw some).
        measures =
            LabelMeasures{font,
                          std::max({0, -metrics.minLeftBearing(), -metrics.minRightBearing()}) +
                              metrics.height() / 2,
                          {}};
    }
    return measures;
}

int inkSlack(const QFont& font) {
    return measuresIn(font).slack;
}

int labelWidthOf(const std::optional<std::string>& label, const QFont& font) {
    if (!label) {
        return 0;
    }
    LabelMeasures& measures = measuresIn(font);
    const QString key = text(*label);
    if (const auto found = measures.widths.constFind(key); found != measures.widths.cend()) {
        return *found;
    }
    // Labels that count time would pile up.
    constexpr qsizetype kept = 256;
    if (measures.widths.size() >= kept) {
        measures.widths.clear();
    }
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(key)));
    measures.widths.insert(key, width);
    return width;
}

} // namespace

// The shapes are laid out on a 16 by 16 grid and scaled to the box, pen included: a 32-pixel box
// doubles the 1.25 stroke to 2.5. Saving and restoring keeps pen, brush and transform from leaking
// to the caller.
void paintGenericApplicationGlyph(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 16.0, box.height() / 16.0);
    QPen pen(color, 1.25);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2.5, 2.5);
    p.drawLine(QPointF(1.5, 5.5), QPointF(14.5, 5.5));
    p.drawPolyline(QPolygonF({QPointF(4.5, 7.75), QPointF(6.5, 9.5), QPointF(4.5, 11.25)}));
    p.drawLine(QPointF(8, 11.25), QPointF(11, 11.25));
    p.restore();
}

QIcon desktopEntryIconImage(const QString& value) {
    if (value.isEmpty()) {
        return {};
    }
    // A theme would load a path as a file, and only after its own checks.
    if (!value.contains(u'/')) {
        return QIcon::fromTheme(value);
    }
    // A relative path such as icons/app.png has no base directory to resolve against, so it gives
    // no icon.
    if (!value.startsWith(u'/')) {
        return {};
    }
    const auto bytes = smallRegularFile(value);
    if (!bytes) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A row shows 16 points; a picture is decoded at most this large.
    constexpr int largest = 256;
    // The scaled size has to be set before read(), which applies it while decoding. A 1024 by 512
    // picture comes out as 256 by 128, while one within the limit keeps its size.
    if (const QSize size = reader.size();
        size.isValid() && (size.width() > largest || size.height() > largest)) {
        reader.setScaledSize(size.scaled(largest, largest, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return QIcon(QPixmap::fromImage(image));
}

// The cache is unlocked and holds icons, so call this on the GUI thread only. Failed lookups are
// stored as well: the files are not searched again for each row, but an icon installed later is
// not picked up while the process runs.
QIcon harnessIcon(const std::string& name) {
    static std::map<std::string, QIcon> cache;
    auto found = cache.find(name);
    if (found == cache.end()) {
        found = cache.emplace(name, lookUpHarnessIcon(name)).first;
    }
    return found->second;
}

// The working icon while it pulses: an opaque child over the row's icon box
// that keeps the menu's pixels under it, so a frame repaints this square
// alone and not the menu panel and the row beneath it.
class PulseIcon final : public QWidget {
  public:
    explicit PulseIcon(AgentRowView* row) : QWidget(row), row_(row) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(row->iconBox());
    }

    // Takes what the menu draws under the icon now (the row's highlight
    // included), without the icon.
    void takeBackground() {
        QWidget* top = window();
        for (QWidget* w = this; w != nullptr; w = w->parentWidget()) {
            // Not while the menu paints (it lays out its entries then).
            if (w->testAttribute(Qt::WA_WState_InPaintEvent)) {
                takeBackgroundSoon();
                return;
            }
        }
        const qreal ratio = devicePixelRatioF();
        const QPoint at = mapTo(top, QPoint(0, 0));
        const BackgroundKey key{at, ratio,
                                row_->highlightedTarget() == AgentRowView::Target::harness,
                                palette().cacheKey()};
        QPixmap pixmap(static_cast<int>(std::ceil(width() * ratio)),
                       static_cast<int>(std::ceil(height() * ratio)));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        // Drawn see-through for the while, or the menu would skip this square.
        taking_ = true;
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        top->render(&pixmap, QPoint(), QRegion(QRect(at, size())),
                    QWidget::DrawWindowBackground | QWidget::DrawChildren);
        setAttribute(Qt::WA_OpaquePaintEvent);
        taking_ = false;
        background_ = std::move(pixmap);
        key_ = key;
        drawnLevel_ = -1;
    }

    // A frame: drawn only when the opacity moved by a step 8-bit alpha
    // shows; on X11 put straight into the menu's window when it can be.
    void tick() {
        opacity_ = AnimationClock::pulseOpacity(AnimationClock::shared().seconds());
        const int level = alphaLevel(opacity_);
        if (level == drawnLevel_) {
            return;
        }
        if (putDirectly()) {
            drawnLevel_ = level;
        } else {
            update();
        }
    }

    void start() {
        opacity_ = AnimationClock::pulseOpacity(AnimationClock::shared().seconds());
        setGeometry(row_->iconBox());
        show();
        takeBackground();
        direct_ = X11FrameTarget::open(window()->windowHandle());
        update();
    }

    void stop() {
        direct_.reset();
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (taking_) {
            return;
        }
        if (!current()) {
            // A change no handler saw: this frame keeps the old pixels under
            // the icon, the next has them right.
            takeBackgroundSoon();
        }
        QPainter p(this);
        paintFrame(p);
        drawnLevel_ = alphaLevel(opacity_);
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // The menu may take the new palette or style after this row: the
        // pixels are taken once everyone has it, still before the repaint
        // (posted at a lower priority).
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
            takeBackgroundSoon();
        }
    }

  private:
    void paintFrame(QPainter& p) const {
        p.setRenderHint(QPainter::Antialiasing);
        p.drawPixmap(QPoint(0, 0), background_);
        p.setOpacity(opacity_);
        p.drawPixmap(rect(), row_->iconPixmap(key_.lit));
    }

    // The frame drawn as a paint would draw it and put into the window,
    // unless the square is not whole on screen or falls between device
    // pixels; then Qt paints it. The backing store keeps an older frame
    // meanwhile: whatever repaints the row repaints this square too.
    bool putDirectly() {
        QWindow* handle = window()->windowHandle();
        const qreal ratio = devicePixelRatioF();
        if (!direct_ || handle == nullptr || !handle->isExposed() || ratio != std::floor(ratio) ||
            !wholeInWindow()) {
            return false;
        }
        if (!current()) {
            takeBackground();
        }
        const QSize size(static_cast<int>(width() * ratio), static_cast<int>(height() * ratio));
        if (frame_.size() != size) {
            frame_ = QImage(size, X11FrameTarget::format);
        }
        frame_.setDevicePixelRatio(ratio);
        frame_.fill(Qt::transparent);
        QPainter p(&frame_);
        paintFrame(p);
        p.end();
        direct_->put(frame_, mapTo(window(), QPoint(0, 0)) * ratio);
        return true;
    }

    // Not cut by the menu's edge (a scrolled menu): menu entries do not
    // overlap, so only the parents clip.
    bool wholeInWindow() const {
        QRect box = rect();
        for (const QWidget* w = this; !w->isWindow(); w = w->parentWidget()) {
            box.translate(w->pos());
            if (!w->parentWidget()->rect().contains(box)) {
                return false;
            }
        }
        return true;
    }

    void takeBackgroundSoon() {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible()) {
                    takeBackground();
                    update();
                }
            },
            Qt::QueuedConnection);
    }

    struct BackgroundKey {
        QPoint at;
        qreal ratio = 0;
        bool lit = false;
        qint64 paletteKey = -1;
        bool operator==(const BackgroundKey&) const = default;
    };

    // The raster engine blends with 256 steps of opacity.
    static int alphaLevel(double opacity) { return static_cast<int>(std::lround(opacity * 256)); }

    bool current() const {
        return !background_.isNull() &&
               key_ == BackgroundKey{mapTo(window(), QPoint(0, 0)), devicePixelRatioF(),
                                     row_->highlightedTarget() == AgentRowView::Target::harness,
                                     palette().cacheKey()};
    }

    AgentRowView* row_;
    std::unique_ptr<X11FrameTarget> direct_;
    QImage frame_;
    QPixmap background_;
    BackgroundKey key_;
    double opacity_ = 1.0;
    int drawnLevel_ = -1;
    bool taking_ = false;
};

AgentRowView::AgentRowView(AgentRow row, bool reduceMotion, Perform perform, QWidget* parent)
    : MenuRow(parent), row_(std::move(row)), reduceMotion_(reduceMotion),
      perform_(std::move(perform)), icon_(harnessIcon(row_.icon)) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The desktop's setting may change while the row lives.
    MotionPreference::shared().watch(this, [this](bool reduces) {
        reduceMotion_ = reduces;
        syncPulse();
        restyle();
    });
}

QSize AgentRowView::sizeHint() const {
    return {rowWidth, rowHeightPixels};
}

void AgentRowView::showRow(AgentRow row) {
    // A refresh mostly repeats a row: nothing to redraw then.
    if (row == row_) {
        return;
    }
    const bool wasWorking = row_.isWorking();
    const bool iconChanged = row.icon != row_.icon;
    // Compared with the new label in place: the rest of the row is not copied.
    std::optional<std::string> labelBefore = std::exchange(row_.statusLabel, row.statusLabel);
    const bool labelOnly = row == row_;
    row_ = std::move(row);
    // Most refreshes change a status label alone: its square is enough.
    if (labelOnly && repaintStatusOnly(labelBefore)) {
        return;
    }
    if (iconChanged) {
        icon_ = harnessIcon(row_.icon);
    }
    if (wasWorking != row_.isWorking()) {
        syncPulse();
    }
    restyle();
}

int AgentRowView::titleWidthBeside(std::optional<int> labelWidth) const {
    const int right = statusRight(width()) - (labelWidth ? *labelWidth + 8 : 0);
    return std::max(0, right - titleLeft);
}

qreal AgentRowView::titleAdvance(const QFont& font) const {
    if (!titleAdvance_ || titleAdvance_->title != row_.hearthmill.title ||
        titleAdvance_->font != font) {
        titleAdvance_ =
            TitleAdvance{row_.hearthmill.title, font,
                         QFontMetricsF(font).horizontalAdvance(text(row_.hearthmill.title))};
    }
    return titleAdvance_->advance;
}

bool AgentRowView::repaintStatusOnly(const std::optional<std::string>& before) {
    if (!isVisible()) {
        return false;
    }
    const QFont font = menuFont();
    const int was = labelWidthOf(before, font);
    const int now = labelWidthOf(row_.statusLabel, font);
    auto beside = [&](const std::optional<std::string>& label, int labelWidth) {
        return titleWidthBeside(label ? std::optional<int>(labelWidth) : std::nullopt);
    };
    // The title is drawn whole beside either label, so it does not move.
    const int room = std::min(beside(before, was), beside(row_.statusLabel, now));
    if (titleAdvance(font) + 1 > room) {
        return false;
    }
    const int slack = inkSlack(font);
    const int right = statusRight(width());
    const int left = right - std::max(was, now) - slack;
    update(QRect(left, 0, right + slack - left, height()));
    return true;
}

void AgentRowView::setIcon(QIcon icon) {
    icon_ = std::move(icon);
    restyle();
}

QString AgentRowView::harnessToolTip() const {
    if (!row_.harness) {
        return QStringLiteral("This session cannot be opened in its harness on this computer. "
                              "Use the lightning button to open Hearthmill.");
    }
    return text(row_.harness->title) + QStringLiteral(": ") + text(row_.hearthmill.title);
}

QString AgentRowView::hearthmillToolTip() const {
    return row_.harness ? QStringLiteral("Open in Hearthmill (Alt+Return)")
                        : QStringLiteral("Open in Hearthmill (Return)");
}

QString AgentRowView::toolTipAt(int x) const {
    return targetAt(x) == Target::hearthmill ? hearthmillToolTip() : harnessToolTip();
}

// Only x matters. The pixel at width() - edgeTarget already belongs to the bolt.
AgentRowView::Target AgentRowView::targetAt(int x) const {
    return x >= width() - edgeTarget ? Target::hearthmill : Target::harness;
}

// The keyboard with the alternate shown comes first, then the pointer, then the plain keyboard
// highlight. Without a harness the body is never lit: hovering it falls through, and a keyboard
// highlight then lights the bolt, the same target activate() would run.
std::optional<AgentRowView::Target> AgentRowView::highlightedTarget() const {
    if (keyboardHighlighted_ && showsAlternate()) {
        return Target::hearthmill;
    }
    if (hoveredTarget_ && (*hoveredTarget_ == Target::hearthmill || row_.harness)) {
        return hoveredTarget_;
    }
    if (keyboardHighlighted_) {
        return row_.harness ? Target::harness : Target::hearthmill;
    }
    return std::nullopt;
}

// Without a harness the bolt is the only part that responds to a click, so it stays visible even
// when the row is idle.
bool AgentRowView::showsBolt() const {
    return hoveredTarget_.has_value() || keyboardHighlighted_ || !row_.harness;
}

bool AgentRowView::isPulsing() const {
    return AnimationClock::shared().isSubscribed(this);
}

QRect AgentRowView::iconBox() const {
    return {iconLeft, (height() - iconSide) / 2, iconSide, iconSide};
}

void AgentRowView::restyle() {
    if (pulse_ != nullptr && pulse_->isVisible()) {
        pulse_->takeBackground();
        pulse_->update();
    }
    update();
}

void AgentRowView::setHovered(std::optional<Target> target) {
    if (target == hoveredTarget_) {
        return;
    }
    hoveredTarget_ = target;
    restyle();
}

void AgentRowView::updateHighlight(std::optional<bool> highlighted) {
    if (highlighted) {
        keyboardHighlighted_ = *highlighted;
        if (!*highlighted) {
            hoveredTarget_.reset();
        }
    }
    restyle();
}

void AgentRowView::perform(const MenuAction& action) {
    closeMenusAndPerform(perform_, action);
}

// Without a harness both variants open Hearthmill, which is why hearthmillToolTip names plain
// Return for such a row.
void AgentRowView::activate(bool altPressed) {
    if (!altPressed && row_.harness) {
        perform(*row_.harness);
    } else {
        perform(row_.hearthmill);
    }
}

bool AgentRowView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), plainToolTip(toolTipAt(help->pos().x())), this);
        return true;
    }
    return MenuRow::event(event);
}

void AgentRowView::mouseMoveEvent(QMouseEvent* event) {
    setHovered(targetAt(event->position().toPoint().x()));
    // The menu follows the pointer too (its active entry, hovered()).
    event->ignore();
}

// Accepted so that the press does not travel on to the menu, which would handle the click by its
// own rules.
void AgentRowView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void AgentRowView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Dragging off the row before letting go cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    // The release position decides: pressing on the body and letting go on the bolt opens
    // Hearthmill. A click on the body of a row without a harness does nothing and leaves the menu
    // open.
    if (targetAt(event->position().toPoint().x()) == Target::hearthmill) {
        perform(row_.hearthmill);
    } else if (row_.harness) {
        perform(*row_.harness);
    }
}

void AgentRowView::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    MenuRow::leaveEvent(event);
}

void AgentRowView::showEvent(QShowEvent* event) {
    MenuRow::showEvent(event);
    // The same widget can be shown again, and a highlight left from the last time must not
    // reappear.
    hoveredTarget_.reset();
    keyboardHighlighted_ = false;
    syncPulse();
}

void AgentRowView::hideEvent(QHideEvent* event) {
    MenuRow::hideEvent(event);
    // Qt has already marked the widget as not visible here, so this ends the subscription and a
    // closed menu costs no frames.
    syncPulse();
}

void AgentRowView::moveEvent(QMoveEvent* event) {
    MenuRow::moveEvent(event);
    // A scrolled menu: other pixels of the panel lie under the icon.
    if (pulse_ != nullptr && pulse_->isVisible()) {
        pulse_->takeBackground();
    }
}

void AgentRowView::resizeEvent(QResizeEvent* event) {
    MenuRow::resizeEvent(event);
    if (pulse_ != nullptr) {
        pulse_->setGeometry(iconBox());
        if (pulse_->isVisible()) {
            pulse_->takeBackground();
        }
    }
}

void AgentRowView::syncPulse() {
    auto& clock = AnimationClock::shared();
    if (isVisible() && row_.isWorking() && !reduceMotion_) {
        if (pulse_ == nullptr) {
            pulse_ = new PulseIcon(this);
        }
        if (!clock.isSubscribed(this)) {
            pulse_->start();
        }
        clock.subscribe(this, [this] { pulse_->tick(); });
    } else {
        clock.unsubscribe(this);
        if (pulse_ != nullptr && !pulse_->isHidden()) {
            pulse_->stop();
            update(iconBox());
        }
    }
}

void AgentRowView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect bounds = rect();
    const std::optional<Target> target = highlightedTarget();
    if (target) {
        const QRectF box =
            *target == Target::hearthmill
                ? QRectF(boltSquare(bounds))
                      .adjusted(highlightInset, highlightInset, -highlightInset, -highlightInset)
                : QRectF(4, 0, bounds.width() - edgeTarget - 4, bounds.height());
        QPainterPath path;
        path.addRoundedRect(box, highlightRadius, highlightRadius);
        p.fillPath(path, selectionBackground(palette()));
    }
    const bool harnessLit = target == Target::harness;
    // While it pulses, the icon draws itself above the row.
    const QRect exposed = event->rect();
    if ((pulse_ == nullptr || pulse_->isHidden()) && exposed.intersects(iconBox())) {
        paintIcon(p, harnessLit);
    }
    // A repaint of the icon's square alone (the pulse taking what lies
    // under it) has no text or bolt to draw: they lie beside the square.
    if (iconBox().contains(exposed)) {
        return;
    }
    paintTexts(p, harnessLit, exposed);
    if (showsBolt() && exposed.intersects(boltSquare(bounds))) {
        paintBolt(p, target == Target::hearthmill);
    }
}

void AgentRowView::paintIcon(QPainter& p, bool harnessLit) const {
    p.drawPixmap(iconBox(), iconPixmap(harnessLit));
}

const QPixmap& AgentRowView::iconPixmap(bool harnessLit) const {
    // Keyed without working out a colour: the glyph's tone costs more than
    // the rest of a frame.
    const qint64 paletteKey = icon_.isNull() ? palette().cacheKey() : 0;
    // Palette and highlight affect only the drawn glyph. For a real icon both keys stay constant,
    // so lighting the row or changing the palette does not discard its picture.
    const bool lit = icon_.isNull() && harnessLit;
    const qreal ratio = devicePixelRatioF();
    if (!picture_.pixmap.isNull() && picture_.iconKey == icon_.cacheKey() &&
        picture_.paletteKey == paletteKey && picture_.lit == lit && picture_.ratio == ratio) {
        return picture_.pixmap;
    }
    // Rounded up to whole device pixels: a ratio of 1.25 gives 20, and 1.3 gives 20.8 and so 21.
    // With the ratio set on the pixmap, the drawing below still works in 16 by 16 logical units.
    const int side = static_cast<int>(std::ceil(iconSide * ratio));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box(0, 0, iconSide, iconSide);
    if (icon_.isNull()) {
        paintGenericApplicationGlyph(p, box,
                                     toneColor(palette(), lit ? Tone::selected : Tone::secondary));
    } else {
        icon_.paint(&p, box);
    }
    // The painter has to finish before the pixmap it draws on is moved into picture_.
    p.end();
    picture_ = IconPicture{std::move(pixmap), icon_.cacheKey(), paletteKey, lit, ratio};
    return picture_.pixmap;
}

// The status label at the right, then the title elided into what is left;
// the title is skipped when its pixels all lie left of what is repainted.
void AgentRowView::paintTexts(QPainter& p, bool harnessLit, const QRect& exposed) const {
    const QPalette& pal = palette();
    const QFont font = menuFont();
    const QFontMetrics metrics(font);
    p.setFont(font);
    const int boxTop = (height() - 17) / 2;
    const int baseline = boxTop + (17 - metrics.height()) / 2 + metrics.ascent();
    int right = statusRight(width());
    if (row_.statusLabel) {
        const QString label = text(*row_.statusLabel);
        const int labelWidth = labelWidthOf(row_.statusLabel, font);
        p.setPen(harnessLit ? toneColor(pal, Tone::selected) : toneColor(pal, Tone::secondary));
        p.drawText(QPoint(right - labelWidth, baseline), label);
        right -= labelWidth + 8;
    }
    const QColor textColor = harnessLit      ? toneColor(pal, Tone::selected)
                             : !row_.harness ? toneColor(pal, Tone::secondary)
                                             : toneColor(pal, Tone::label);
    const int titleWidth = std::max(0, right - titleLeft);
    if (exposed.left() > titleLeft &&
        titleLeft + std::min<qreal>(titleAdvance(font), titleWidth) + inkSlack(font) <=
            exposed.left()) {
        return;
    }
    p.setPen(textColor);
    p.drawText(QPoint(titleLeft, baseline),
               metrics.elidedText(text(row_.hearthmill.title), Qt::ElideRight, titleWidth));
}

// The status icon's bolt, filled, in the 12-point square.
void AgentRowView::paintBolt(QPainter& p, bool boltLit) const {
    const QColor tint =
        boltLit ? toneColor(palette(), Tone::selected) : toneColor(palette(), Tone::label);
    const QRect square = boltSquare(rect());
    p.save();
    // Moves the origin to the corner of the centred bolt. In a row 28 high the bolt starts (28 -
    // 12) / 2 = 8 from the top, and the path is then scaled by 12 / 18, or two thirds.
    p.translate(square.x() + (square.width() - boltSide) / 2.0, (square.height() - boltSide) / 2.0);
    p.scale(boltSide / 18.0, boltSide / 18.0);
    p.fillPath(IconRenderer::boltPath(), tint);
    p.restore();
}

} // namespace hearthmill::rows
