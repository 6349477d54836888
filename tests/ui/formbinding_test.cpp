#include "ui/formbinding.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRandomGenerator>
#include <QTableWidget>
#include <atomic>
#include <thread>

#include "shell/form.h"
#include "support/fixtures.h"
#include "ui/builders.h"

namespace {
const QString kList = QStringLiteral("列表");

QList<QStringList> shown(const QTableWidget& table) {
    QList<QStringList> out;
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table.columnCount(); ++c)
            row << (table.item(r, c) ? table.item(r, c)->text() : QStringLiteral("<none>"));
        out << row;
    }
    return out;
}

// The Form's rows padded to the table's columns, as the table shows them.
QList<QStringList> expected(const Form& form, int columns) {
    QList<QStringList> out = form.rows(kList);
    for (QStringList& row : out) {
        row = row.mid(0, columns);
        while (row.size() < columns) row << QStringLiteral("<none>");
    }
    return out;
}
}  // namespace

// Appends, cell changes and emptyings from a worker while the table redraws, in bursts of every size
// (one change up to far more than the list remembers), always end with the table showing what the Form
// holds; only the editable column can be edited.
TEST(FormBinding, AReportListShowsEveryChangeOfItsRows) {
    Form form({{kList, ControlKind::ReportList, {}, false, {"序号", "名", "状态"}}});
    QTableWidget* table = ui::reportList(kList, {"序号", "名", "状态"});
    ui::editableColumn(table, 1);
    new FormBinding(form, table);
    // Rows after an emptying are new rows, even where the list has as many rows as before.
    form.addRow(kList, {"1", "旧", "旧状态"});
    ASSERT_TRUE(fx::eventually([&] { return shown(*table) == expected(form, 3); }));
    form.clearRows(kList);
    form.addRow(kList, {"1", "新"});
    ASSERT_TRUE(fx::eventually([&] { return shown(*table) == expected(form, 3); }))
        << shown(*table).value(0).join(' ').toStdString();

    QRandomGenerator rng(34);
    const int bursts[] = {1, 1, 3, 10, 200, 5000, 1, 7};
    for (int round = 0; round < 24; ++round) {
        const int burst = bursts[round % std::size(bursts)];
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < burst; ++i) {
                const int rows = form.rowCount(kList);
                const quint32 what = rng.bounded(100);
                if (what < 2 && round % 5 == 4)
                    form.clearRows(kList);
                else if (what < 40 || rows == 0)
                    form.addRow(kList, {QString::number(rows + 1), QStringLiteral("r%1-%2").arg(round).arg(i)});
                else
                    form.setCell(kList, int(rng.bounded(rows)), int(rng.bounded(3)), QString::number(i));
            }
            done = true;
        });
        while (!done) QApplication::processEvents();  // the table redraws while the rows change
        worker.join();
        ASSERT_TRUE(fx::eventually([&] { return shown(*table) == expected(form, 3); }))
            << "round " << round << ": " << table->rowCount() << " rows shown, " << form.rowCount(kList) << " held";
    }
    ASSERT_GT(table->rowCount(), 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(bool(table->item(0, c)->flags() & Qt::ItemIsEditable), c == 1) << c;
    // An edit in the table reaches the Form and stays shown.
    table->item(0, 1)->setText(QStringLiteral("用户改的"));
    EXPECT_EQ(form.row(kList, 0).value(1), QStringLiteral("用户改的"));
    QApplication::processEvents();
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("用户改的"));
    delete table;
}
