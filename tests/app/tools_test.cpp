// The tools' declarations against their windows' tables: every control a job, a page, a picker, a
// hook or a secret names exists in its window with the kind the user expects.
#include <gtest/gtest.h>

#include <QSet>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "toolbox/toolbox.h"
#include "shell/form.h"
#include "shell/jobregistry.h"

namespace {
// Walks the tree depth first. A control, group or inner tab adds its own name; other kinds add
// none, but their embedded name and children are still gathered. Names are not made unique, so one
// shown twice is listed twice.
QStringList layoutNames(const Layout& l) {
    QStringList names;
    if (l.kind == Layout::Kind::Control || l.kind == Layout::Kind::Group || l.kind == Layout::Kind::InnerTab)
        names << l.name;
    if (!l.embedded.isEmpty()) names << l.embedded;
    for (const Layout& c : l.children) names << layoutNames(c);
    return names;
}

// What is wrong with the declarations of the registry's jobs and tools; empty when nothing is.
QStringList problems(const JobRegistry& registry, const QList<const ToolModule*>& tools = toolModules()) {
    QStringList out;
    // A missing name is reported before its kind is asked for, so one use yields at most one line.
    // The Form is rebuilt from the window's table on each call.
    const auto check = [&](const QString& window, const QString& what, const QString& name, ControlKind kind) {
        const Form form(controlsForWindow(window));
        if (!form.has(name))
            out << QStringLiteral("%1: no control %2 in window %3").arg(what, name, window);
        else if (form.kind(name) != kind)
            out << QStringLiteral("%1: %2 is not of the kind it expects").arg(what, name);
    };
    for (const JobSpec& job : registry.jobs()) {
        if (!job.button.isEmpty()) check(job.window, job.name, job.button, ControlKind::Button);
        for (const ControlUse& use : job.reads + job.touches) check(job.window, job.name, use.name, use.kind);
    }
    for (const ToolModule* tool : tools) {
        const Form form(controlsForWindow(tool->window));
        const QString what = tool->caption.isEmpty() ? tool->window : tool->caption;
        for (const ControlSpec& spec : tool->controls) check(tool->window, what, spec.name, spec.kind);
        for (const FolderPick& p : tool->pickers) {
            check(tool->window, what, p.button, ControlKind::Button);
            // The target may be of any kind: its existence alone is checked, as for the hooks and
            // page names below.
            if (!form.has(p.target)) out << what + QStringLiteral(": picker fills no control ") + p.target;
        }
        for (const ChangeHook& h : tool->hooks)
            if (!form.has(h.control)) out << what + QStringLiteral(": hook on no control ") + h.control;
        for (const SecretBox& s : tool->secrets) check(tool->window, what, s.box, ControlKind::Edit);
        if (!tool->hotkeys.button.isEmpty()) check(tool->window, what, tool->hotkeys.button, ControlKind::Button);
        const QStringList shown = layoutNames(tool->page);
        for (const QString& name : shown)
            if (!form.has(name)) out << what + QStringLiteral(": the page shows no control ") + name;
        // The reverse check, from declared control to page. A tool with a negative position is
        // exempt and may declare controls its page does not show.
        if (tool->position >= 0)
            for (const ControlSpec& spec : tool->controls)
                if (!shown.contains(spec.name)) out << what + QStringLiteral(": the page leaves out ") + spec.name;
        // Looked up in the registry passed in, so a caller with a cut-down registry must also pass
        // its own tool list, or it gets a line for each tool whose enterJob is absent.
        if (!tool->enterJob.isEmpty() && !registry.find(tool->enterJob))
            out << what + QStringLiteral(": no job ") + tool->enterJob;
    }
    return out;
}
}  // namespace

TEST(Tools, EveryNameAToolOrJobUsesIsInItsWindow) {
    EXPECT_EQ(problems(jobRegistry()), QStringList());
}

TEST(Tools, AMisspeltNameIsFound) {
    // The same check over a copy of the registry whose jobs each read one misspelt box.
    JobRegistry broken = jobRegistry();
    // The copied job keeps the valid uses of the first one, and broken keeps the real jobs, so a
    // count of exactly 1 depends on the test above passing.
    JobSpec job = jobRegistry().jobs().first();
    job.name = QStringLiteral("misspelt");
    job.touches << ControlUse{QStringLiteral("编辑框_不存在的名字"), ControlKind::Edit};
    broken.add(job);
    const QStringList found = problems(broken);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].contains(QStringLiteral("编辑框_不存在的名字")));

    // A box read as the wrong kind is found as well.
    JobRegistry wrongKind;
    JobSpec checkAsEdit = job;
    // The button is now checked twice: as Button, which passes, and as Edit, which fails. The
    // empty tool list below keeps enterJob lookups from adding lines.
    checkAsEdit.touches = {ControlUse{job.button, ControlKind::Edit}};
    wrongKind.add(checkAsEdit);
    EXPECT_EQ(problems(wrongKind, {}).size(), 1);
}

TEST(Tools, PagesDoNotShareControlsAndPositionsAreUnique) {
    for (const QString& window : {QStringLiteral("main"), QStringLiteral("quick")}) {
        // Both sets start empty for each window, so main and quick may reuse a position or a name
        // between them.
        QSet<int> positions;
        QSet<QString> names;
        for (const ToolModule* tool : windowTools(window)) {
            EXPECT_FALSE(positions.contains(tool->position)) << tool->caption.toStdString();
            positions.insert(tool->position);
            for (const ControlSpec& spec : tool->controls) {
                EXPECT_FALSE(names.contains(spec.name)) << spec.name.toStdString();
                names.insert(spec.name);
            }
        }
    }
}
