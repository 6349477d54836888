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
    const int roomW = available.width() - frame.left() - frame.right();
    const int roomH = available.height() - frame.top() - frame.bottom();
    const int w = std::max(std::min(place.width(), roomW), minimum.width());
    const int h = std::max(std::min(place.height(), roomH), minimum.height());
    // The frame's origin is the place's; its far edge is the inner size plus the frame beyond it.
    const int outerW = w + frame.left() + frame.right();
    const int outerH = h + frame.top() + frame.bottom();
    const int x = std::max(available.left(), std::min(place.x(), available.left() + available.width() - outerW));
    const int y = std::max(available.top(), std::min(place.y(), available.top() + available.height() - outerH));
    return {x, y, w, h};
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
    *place = QRect(n[0], n[1], n[2], n[3]);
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
