#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>

class Form;
class QAbstractButton;
class QCheckBox;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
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
QLineEdit* lineEdit(const char* name);
QPlainTextEdit* textBox(const char* name);
QPushButton* pushButton(const char* name);
QCheckBox* checkBox(const char* name);
QRadioButton* radioButton(const char* name);
QGroupBox* groupBox(const char* name);
QLabel* label(const char* name);
// A fixed, wrapping text that is no control of the window.
QLabel* hint(const QString& text);
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch = false);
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
