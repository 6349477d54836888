#pragma once

#include "shell/form.h"

// Rows of a window's control table, one helper per kind.
namespace rows {
inline ControlSpec edit(const QString& name, const QString& text = {}) {
    return {name, ControlKind::Edit, text};
}
inline ControlSpec multi(const QString& name, const QString& text = {}) {
    return {name, ControlKind::MultiEdit, text};
}
inline ControlSpec button(const QString& name, const QString& caption) {
    return {name, ControlKind::Button, caption};
}
inline ControlSpec label(const QString& name, const QString& caption) {
    return {name, ControlKind::Label, caption};
}
// A progress bar: the whole percent, then "|" and the caption shown on the bar.
inline ControlSpec progress(const QString& name) {
    return {name, ControlKind::Progress, {}};
}
inline ControlSpec group(const QString& name, const QString& caption) {
    return {name, ControlKind::Group, caption};
}
inline ControlSpec check(const QString& name, const QString& caption, bool on = false) {
    return {name, ControlKind::Check, caption, on};
}
inline ControlSpec radio(const QString& name, const QString& caption, const QString& grp, bool on = false) {
    return {name, ControlKind::Radio, caption, on, {}, grp};
}
// A tab control; its pages' captions in order.
inline ControlSpec tabs(const QString& name, const QStringList& pages) {
    return {name, ControlKind::Tab, {}, false, pages};
}
// The row with the label a person sees beside its box (what zelvor-cli controls shows).
inline ControlSpec labelled(ControlSpec spec, const QString& label) {
    spec.label = label;
    return spec;
}
inline ControlSpec canvas(const QString& name) {
    return {name, ControlKind::Canvas, {}};
}
inline ControlSpec reportList(const QString& name, const QStringList& columns) {
    return {name, ControlKind::ReportList, {}, false, columns};
}
}  // namespace rows
