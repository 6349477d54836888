/*
 * Lists the controls a job reads, with kind, default value and label. The job's window gives a
 * control table; a job that names what it reads gets those rows in the order it names them, and a
 * quick-window job that names none gets the input boxes of the page its button is on, labelled
 * with their group's caption. A job of another window that names none gets an empty list.
 */
#include "app/job_controls.h"

#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "shell/job.h"

namespace {
bool isInput(ControlKind k) {
    return k == ControlKind::Edit || k == ControlKind::MultiEdit || k == ControlKind::Check || k == ControlKind::Radio;
}

JobControl describe(const ControlSpec& spec, const QString& label) {
    // For a box, spec.text is its caption, not a value: the default comes from checked, and the
    // caption serves as the label when none is given.
    const bool box = spec.kind == ControlKind::Check || spec.kind == ControlKind::Radio;
    const QString value = box ? (spec.checked ? QStringLiteral("真") : QStringLiteral("假")) : spec.text;
    return {spec.name, spec.kind, value, label.isEmpty() && box ? spec.text.simplified() : label};
}
}  // namespace

QString controlKindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Edit:
            return QStringLiteral("edit");
        case ControlKind::MultiEdit:
            return QStringLiteral("multiline");
        case ControlKind::Radio:
            return QStringLiteral("radio");
        case ControlKind::Check:
            return QStringLiteral("check");
        case ControlKind::Button:
            return QStringLiteral("button");
        case ControlKind::Label:
            return QStringLiteral("label");
        case ControlKind::Group:
            return QStringLiteral("group");
        case ControlKind::ReportList:
            return QStringLiteral("list");
        case ControlKind::Tab:
            return QStringLiteral("tabs");
        case ControlKind::Canvas:
            return QStringLiteral("canvas");
        case ControlKind::Picture:
            return QStringLiteral("picture");
        case ControlKind::List:
            return QStringLiteral("list");
        case ControlKind::Progress:
            return QStringLiteral("progress");
    }
    return {};
}

QList<JobControl> jobControls(const JobSpec& job) {
    const ControlTable table = controlsForWindow(job.window);
    const auto specOf = [&](const QString& name) -> const ControlSpec* {
        for (const ControlSpec& s : table)
            if (s.name == name) return &s;
        return nullptr;
    };
    QList<JobControl> out;
    if (!job.reads.isEmpty()) {
        // A name that the window's table does not hold is left out.
        for (const ControlUse& r : job.reads)
            if (const ControlSpec* s = specOf(r.name)) out << describe(*s, s->label);
        return out;
    }
    // A quick tool reads the boxes of its own page; each sits in a group whose caption names it.
    if (job.window != QLatin1String("quick")) return out;
    const int page = quickControlPage(job.button);
    // Carries over from row to row, so a group has to stand before its boxes in the table; boxes
    // ahead of the page's first group get no group caption.
    QString group;
    for (const ControlSpec& s : table) {
        if (quickControlPage(s.name) != page) continue;
        if (s.kind == ControlKind::Group) group = s.text;
        if (isInput(s.kind)) out << describe(s, group);
    }
    return out;
}
