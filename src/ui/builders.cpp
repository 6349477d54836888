/*
 * Builds and adjusts widgets for the windows: wrapping hints, captions given room, an edit box
 * laid into a button's caption, and report tables. A table starts read-only; the one column a user
 * may edit is noted as a dynamic property on it, which FormBinding reads when it creates the
 * cells.
 */
#include "ui/builders.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <algorithm>

namespace ui {
QLabel* hint(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    return l;
}

// The room is two line heights in all, measured in the font the button has at this call; a font
// set later is not counted.
void padCaption(QPushButton* button, const QString& caption) {
    const QFontMetrics fm = button->fontMetrics();
    button->setMinimumWidth(fm.horizontalAdvance(caption) + 2 * fm.height());
}

void embedInCaption(QAbstractButton* button, QLineEdit* box, const QString& before, const QString& blanks) {
    box->setParent(button);
    QStyleOptionButton opt;
    opt.initFrom(button);
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    QStyle* style = button->style();
    const int indicator =
        style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, &opt, button) +
        style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, &opt, button);
    const QFontMetrics fm = button->fontMetrics();
    // The box is as tall as the style makes an edit box for this font (text plus its padding); the
    // caption grows to hold it, its indicator and words centred beside it.
    const int boxHeight = box->sizeHint().height();
    // A 20 pixel button with a 26 pixel box becomes 26 tall with the box at y 0; a 30 pixel button
    // keeps its height and the box sits at y 2.
    const int height = std::max(button->sizeHint().height(), boxHeight);
    box->setGeometry(indicator + fm.horizontalAdvance(before) + 2, (height - boxHeight) / 2,
                     fm.horizontalAdvance(blanks) - 4, boxHeight);
    button->setMinimumSize(button->sizeHint().width(), height);
}

// Call it before rows are shown: cells get their editable flag on creation and keep it. The
// triggers set here open the whole table to editing, and the flags hold back the other columns.
void editableColumn(QTableWidget* list, int column) {
    list->setProperty(kEditableColumn, column);
    list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
}

QTableWidget* reportList(const QString& name, const QStringList& columns) {
    auto* list = named<QTableWidget>(name);
    list->setColumnCount(int(columns.size()));
    list->setHorizontalHeaderLabels(columns);
    list->verticalHeader()->setVisible(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int c = 0; c < columns.size(); ++c)
        list->horizontalHeader()->setSectionResizeMode(c,
                                                       c == 0 ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
    return list;
}

}  // namespace ui
