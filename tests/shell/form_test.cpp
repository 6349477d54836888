/*
 * Builds a Form from a small control table and checks its values, radio groups, list rows and
 * change signal. It ends with names the table lacks, swapping a handler shared by all forms for a
 * recording one and then putting the failing one back.
 */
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
