#include "ui/windowplace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace ui {
namespace {
// The frame a window manager adds, known only once the window is shown; until then a title bar
// and thin borders are assumed, so that the frame does not end up past the screen's edge.
QMargins frameOf(const QWidget* w) {
    if (w->isVisible() && w->windowHandle()) {
        const QRect outer = w->frameGeometry();
        const QRect inner = w->geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                outer.bottom() - inner.bottom()};
    }
    // Window managers draw title bars taller than the style's own, about two lines of text.
    const int border = 4;
    const int title = std::max(w->style()->pixelMetric(QStyle::PM_TitleBarHeight), 2 * w->fontMetrics().height());
    return {border, title + border, border, border};
}

QScreen* screenFor(const QRect& place) {
    QScreen* s = QGuiApplication::screenAt(place.center());
    return s ? s : QGuiApplication::primaryScreen();
}
}  // namespace

QRect fitPlace(const QRect& place, const QMargins& frame, const QRect& available, const QSize& minimum) {
    // In 64 bits: a place or minimum near the int limits must not wrap when the frame is added.
    const qint64 roomW = qint64(available.width()) - frame.left() - frame.right();
    const qint64 roomH = qint64(available.height()) - frame.top() - frame.bottom();
    const qint64 w = std::max<qint64>(std::min<qint64>(place.width(), roomW), minimum.width());
    const qint64 h = std::max<qint64>(std::min<qint64>(place.height(), roomH), minimum.height());
    // The frame's origin is the place's; its far edge is the inner size plus the frame beyond it.
    const qint64 outerW = w + frame.left() + frame.right();
    const qint64 outerH = h + frame.top() + frame.bottom();
    const qint64 x = std::max<qint64>(
        available.left(), std::min<qint64>(place.x(), qint64(available.left()) + available.width() - outerW));
    const qint64 y = std::max<qint64>(
        available.top(), std::min<qint64>(place.y(), qint64(available.top()) + available.height() - outerH));
    const auto bounded = [](qint64 v, qint64 low, qint64 high) { return int(std::clamp(v, low, high)); };
    return {bounded(x, -kMaxPlace, kMaxPlace), bounded(y, -kMaxPlace, kMaxPlace), bounded(w, 1, kMaxPlace),
            bounded(h, 1, kMaxPlace)};
}

QString placeText(const QWidget* window) {
    const QPoint p = window->pos();
    const QSize s = window->size();
    return QStringLiteral("%1,%2,%3,%4").arg(p.x()).arg(p.y()).arg(s.width()).arg(s.height());
}

bool parsePlace(const QString& text, QRect* place) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) return false;
    int n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        n[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return false;
    }
    if (n[2] <= 0 || n[3] <= 0) return false;
    // Clamped before a QRect adds them up: "2147483647,0,100,100" in a settings file would wrap.
    *place = QRect(std::clamp(n[0], -kMaxPlace, kMaxPlace), std::clamp(n[1], -kMaxPlace, kMaxPlace),
                   std::min(n[2], kMaxPlace), std::min(n[3], kMaxPlace));
    return true;
}

void placeWindow(QWidget* window, const QString& saved, const QSize& defaultSize) {
    QRect place;
    QScreen* screen = nullptr;
    if (parsePlace(saved, &place)) {
        screen = screenFor(QRect(place.topLeft(), place.size()));
    } else if (defaultSize.isValid()) {
        const QWidget* over = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        screen = over ? over->screen() : window->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRect around = over && over->isVisible() ? over->frameGeometry() : screen->availableGeometry();
        place = QRect(QPoint(), defaultSize);
        place.moveCenter(around.center());
    } else {
        return;
    }
    if (!screen) return;
    const QRect fit = fitPlace(place, frameOf(window), screen->availableGeometry(), window->minimumSizeHint());
    window->resize(fit.size());
    window->move(fit.topLeft());
}

}  // namespace ui
