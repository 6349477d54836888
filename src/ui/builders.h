#pragma once

#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

// Widgets named after their controls (objectName = control name), so FormBinding finds them.
namespace ui {
template <typename W>
W* named(const QString& name, QWidget* parent = nullptr) {
    auto* w = new W(parent);
    w->setObjectName(name);
    return w;
}
// A fixed, wrapping text that is no control of the window.
QLabel* hint(const QString& text);
// A long caption keeps about a character of room either side, as short ones have.
void padCaption(QPushButton* button, const QString& caption);
// Lays the box over the blank run of the button's caption that follows `before`, so the caption reads
// around it ("限制字数最高多 [30] 字").
void embedInCaption(QAbstractButton* button, QLineEdit* box, const QString& before, const QString& blanks);

// A read-only report list; the first column fits its contents, the others share the width.
QTableWidget* reportList(const QString& name, const QStringList& columns);
// Lets the user edit the cells of one column of a report list; FormBinding hands the edits to the Form.
inline constexpr const char* kEditableColumn = "zelvorEditableColumn";
void editableColumn(QTableWidget* list, int column);
}  // namespace ui
