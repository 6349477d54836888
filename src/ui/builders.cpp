#include "ui/builders.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>

#include "features/rename_plan.h"
#include "shell/form.h"

namespace ui {
QLineEdit* lineEdit(const char* name) {
    return named<QLineEdit>(QString::fromUtf8(name));
}
QPlainTextEdit* textBox(const char* name) {
    return named<QPlainTextEdit>(QString::fromUtf8(name));
}
QPushButton* pushButton(const char* name) {
    return named<QPushButton>(QString::fromUtf8(name));
}
QCheckBox* checkBox(const char* name) {
    return named<QCheckBox>(QString::fromUtf8(name));
}
QRadioButton* radioButton(const char* name) {
    return named<QRadioButton>(QString::fromUtf8(name));
}
QGroupBox* groupBox(const char* name) {
    return named<QGroupBox>(QString::fromUtf8(name));
}

QLabel* label(const char* name) {
    auto* l = named<QLabel>(QString::fromUtf8(name));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QLabel* hint(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    return l;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch) {
    auto* h = new QHBoxLayout;
    for (QWidget* w : widgets) h->addWidget(w);
    if (stretch) h->addStretch(1);
    return h;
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
    box->setGeometry(indicator + fm.horizontalAdvance(before) + 2, 0, fm.horizontalAdvance(blanks) - 4,
                     button->sizeHint().height());
    button->setMinimumWidth(button->sizeHint().width());
}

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

QWidget* renamePage(Form& values, const std::function<void(QFormLayout*)>& extraRows) {
    auto* page = new QWidget;
    const QString listName = QStringLiteral("超级列表框_改名");
    auto* list = reportList(listName, values.spec(listName)->columns);
    editableColumn(list, 2);
    watchRenamePlan(values);

    auto* group = groupBox("分组框4");
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("素材文件夹："), row({lineEdit("编辑框_待改名目录"), pushButton("按钮12")}));
    auto* format = lineEdit("编辑框_待改名素材格式");
    format->setMaximumWidth(120);
    form->addRow(QStringLiteral("素材格式："), format);
    auto* limit = checkBox("选择框_改写_限制字数");
    embedInCaption(limit, lineEdit("编辑框_改写限制字数"), QStringLiteral("限制字数最高多"),
                   QStringLiteral("              "));
    form->addRow(limit);
    extraRows(form);
    QList<QWidget*> buttons;
    for (const char* name : {"按钮_批量文件改名", "按钮_改名预览", "按钮_按预览改名", "按钮_撤销改名"}) {
        auto* b = pushButton(name);
        b->setMinimumHeight(34);
        buttons << b;
    }
    form->addRow(row({buttons[0], buttons[1], buttons[2]}));
    form->addRow(row({buttons[3]}));

    auto* h = new QHBoxLayout(page);
    h->addWidget(list, 3);
    h->addWidget(group, 2, Qt::AlignTop);
    return page;
}
}  // namespace ui
