#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// Where top-level windows open: on a screen they fit, at the size and place they had last time.
// A place is kept as text "x,y,width,height": the frame's top-left corner and the inner size.
namespace ui {

// The largest coordinate and size a place keeps (a widget's own size limit); anything beyond is
// clamped to it, so sums of a place's parts always fit in an int.
constexpr int kMaxPlace = (1 << 24) - 1;

// The inner rectangle (frame origin and inner size in `place`) moved and shrunk so that the frame
// (place grown by `frame`) lies inside `available`; never smaller than `minimum` (nor past kMaxPlace).
QRect fitPlace(const QRect& place, const QMargins& frame, const QRect& available, const QSize& minimum = {});

QString placeText(const QWidget* window);
// False for anything but four integers with a positive size; each is clamped to ±kMaxPlace.
bool parsePlace(const QString& text, QRect* place);

// Sizes and places a top-level window before or after it is shown: the saved place on the screen
// it lies on (the primary one when that screen is gone), else `defaultSize` centred over its parent
// window or its screen; either way clamped to that screen's available area. An empty or unreadable
// saved place with an empty default size leaves the window as it is.
void placeWindow(QWidget* window, const QString& saved, const QSize& defaultSize);

}  // namespace ui
