#include "shell/form.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

// Service variables a user exported never reach these tests.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

TEST(Form, ValuesRadioGroupsAndRows) {
    Form form({{"e", ControlKind::Edit, "30"},
               {"r1", ControlKind::Radio, "a", true, {}, "g"},
               {"r2", ControlKind::Radio, "b", false, {}, "g"},
               {"r3", ControlKind::Radio, "c", true, {}, "other"},
               {"list", ControlKind::ReportList, {}, false, {"序号", "原标题", "改写后"}}});
    QStringList changed;
    QObject::connect(&form, &Form::changed, [&](const QString& n) { changed << n; });

    form.setText("e", "");
    EXPECT_EQ(form.text("e"), "");
    // The default is the third entry of the control's table row, here "30".
    form.resetToDefault("e");
    EXPECT_EQ(form.text("e"), "30");

    form.setChecked("r2", true);  // unchecks r1, leaves the other group alone
    EXPECT_FALSE(form.checked("r1"));
    EXPECT_TRUE(form.checked("r2"));
    EXPECT_TRUE(form.checked("r3"));

    EXPECT_EQ(form.addRow("list", {"1", "旧"}), 1);
    EXPECT_EQ(form.addRow("list", {"2", "旧2"}), 2);
    // Row and column count from zero, while addRow returned 1 for this same row. The row was added
    // with two cells, and this fills the third.
    form.setCell("list", 0, 2, "新");
    EXPECT_EQ(form.rows("list")[0], (QStringList{"1", "旧", "新"}));
    form.setCell("list", 5, 2, "ignored");
    EXPECT_EQ(form.rowCount("list"), 2);

    EXPECT_TRUE(changed.contains("r1") && changed.contains("r2") && changed.contains("list"));
    // Unknown names are ignored, and reported to the handler the tests install (a failure elsewhere).
    QStringList unknown;
    Form::setUnknownNameHandler([&](const QString& name) { unknown << name; });
    form.setText("no-such-control", "x");
    EXPECT_EQ(form.text("no-such-control"), QString());
    // Must happen before the test ends, since the recording handler refers to the local list. It
    // also proves that has() does not report an unknown name, as that would now fail the test.
    Form::setUnknownNameHandler(
        [](const QString& name) { ADD_FAILURE() << "no control named " << name.toStdString() << " in this window"; });
    EXPECT_FALSE(form.has("no-such-control"));
    EXPECT_EQ(unknown, (QStringList{"no-such-control", "no-such-control"}));
}

// A reader of a report list learns which rows changed since it last looked, or that it must take every
// row: after an emptying, or when it fell further behind than the list remembers.
TEST(Form, RowChangesSinceAReaderLastLooked) {
    Form form({{"list", ControlKind::ReportList, {}, false, {"a", "b"}}});
    const auto rowsOf = [](const Form::RowChanges& c) { return c.rows; };
    Form::RowChanges first = form.rowChangesSince("list", 0);
    EXPECT_EQ(first.version, 0u);
    EXPECT_FALSE(first.all);
    EXPECT_TRUE(first.rows.isEmpty());

    form.addRow("list", {"1", "x"});
    form.addRow("list", {"2", "y"});
    form.addRow("list", {"3", "z"});
    const Form::RowChanges added = form.rowChangesSince("list", 0);
    EXPECT_EQ(rowsOf(added), (QList<int>{0, 1, 2}));
    EXPECT_EQ(added.cells.value(2), (QStringList{"3", "z"}));
    EXPECT_EQ(added.count, 3);
    EXPECT_EQ(added.version, form.rowsVersion("list"));

    form.setCell("list", 2, 1, "z2");
    form.setCell("list", 0, 1, "x2");
    form.setCell("list", 2, 1, "z3");  // one row changed twice is named once, with its cells now
    const Form::RowChanges set = form.rowChangesSince("list", added.version);
    EXPECT_EQ(rowsOf(set), (QList<int>{0, 2}));
    EXPECT_EQ(set.cells, (QList<QStringList>{{"1", "x2"}, {"3", "z3"}}));
    EXPECT_FALSE(set.all);
    EXPECT_TRUE(form.rowChangesSince("list", set.version).rows.isEmpty());

    form.clearRows("list");
    form.addRow("list", {"new"});
    const Form::RowChanges cleared = form.rowChangesSince("list", set.version);
    EXPECT_TRUE(cleared.all && cleared.cleared);
    EXPECT_EQ(cleared.cells, (QList<QStringList>{{"new"}}));
    // A reader that looked after the emptying hears only of what came since.
    const quint64 afterClear = cleared.version;
    form.addRow("list", {"next"});
    const Form::RowChanges later = form.rowChangesSince("list", afterClear);
    EXPECT_FALSE(later.all || later.cleared);
    EXPECT_EQ(rowsOf(later), (QList<int>{1}));

    // Far more changes than rows: a reader that missed them all takes every row; one that kept up does not.
    quint64 keptUp = later.version;
    for (int i = 0; i < 5000; ++i) {
        form.setCell("list", i % 2, 0, QString::number(i));
        if (i % 100 == 0) keptUp = form.rowChangesSince("list", keptUp).version;
    }
    const Form::RowChanges behind = form.rowChangesSince("list", afterClear);
    EXPECT_TRUE(behind.all);
    EXPECT_FALSE(behind.cleared);
    EXPECT_EQ(behind.cells, (QList<QStringList>{{"4998"}, {"4999"}}));
    const Form::RowChanges recent = form.rowChangesSince("list", keptUp);
    EXPECT_FALSE(recent.all);
    EXPECT_EQ(rowsOf(recent), (QList<int>{0, 1}));
}
