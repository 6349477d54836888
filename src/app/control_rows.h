#pragma once

#include "shell/form.h"

// Rows of a window's control table, one helper per kind.
namespace rows {
inline ControlSpec edit(const char* name, const QString& text = {}) {
    return {QString::fromUtf8(name), ControlKind::Edit, text};
}
inline ControlSpec multi(const char* name, const QString& text = {}) {
    return {QString::fromUtf8(name), ControlKind::MultiEdit, text};
}
inline ControlSpec button(const char* name, const QString& caption) {
    return {QString::fromUtf8(name), ControlKind::Button, caption};
}
inline ControlSpec label(const char* name, const QString& caption) {
    return {QString::fromUtf8(name), ControlKind::Label, caption};
}
// A progress bar: the whole percent, then "|" and the caption shown on the bar.
inline ControlSpec progress(const char* name) {
    return {QString::fromUtf8(name), ControlKind::Progress, {}};
}
inline ControlSpec group(const char* name, const QString& caption) {
    return {QString::fromUtf8(name), ControlKind::Group, caption};
}
inline ControlSpec check(const char* name, const QString& caption, bool on = false) {
    return {QString::fromUtf8(name), ControlKind::Check, caption, on};
}
inline ControlSpec radio(const char* name, const QString& caption, const char* grp, bool on = false) {
    return {QString::fromUtf8(name), ControlKind::Radio, caption, on, {}, QString::fromUtf8(grp)};
}
// A tab control; its pages' captions in order.
inline ControlSpec tabs(const char* name, const QStringList& pages) {
    return {QString::fromUtf8(name), ControlKind::Tab, {}, false, pages};
}
inline ControlSpec reportList(const char* name, const QStringList& columns) {
    return {QString::fromUtf8(name), ControlKind::ReportList, {}, false, columns};
}
}  // namespace rows
