#include "app/job_controls.h"

#include <QHash>

#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "shell/job.h"

namespace {
struct Read {
    const char* name;
    const char* label;  // empty: a check or radio box's own caption
};

// The main window's jobs and what they read, with the labels the window shows beside the boxes.
const QHash<QString, QList<Read>>& knownJobs() {
    static const QHash<QString, QList<Read>> table = [] {
        const QList<Read> rename{{"编辑框_待改名目录", "素材文件夹："},
                                 {"编辑框_待改名素材格式", "素材格式："},
                                 {"选择框_改写_限制字数", ""},
                                 {"编辑框_改写限制字数", "限制字数最高多 … 字"}};
        QHash<QString, QList<Read>> t;
        t.insert(QStringLiteral("rename"), rename + QList<Read>{{"选择框_批量改名_同步其他", ""}});
        t.insert(QStringLiteral("rename-preview"), t.value(QStringLiteral("rename")));
        t.insert(QStringLiteral("quick-rename"), rename);
        t.insert(QStringLiteral("quick-rename-preview"), rename);
        // zelvor-cli gives the plan as the lines rename-preview printed, through --set-file.
        const Read plan{"超级列表框_改名", "预览输出的改名列表（每行：文件、改写后的文件名、状态）"};
        t.insert(QStringLiteral("rename-apply"), {rename[0], rename[1], {"选择框_批量改名_同步其他", ""}, plan});
        t.insert(QStringLiteral("quick-rename-apply"), {rename[0], rename[1], plan});
        t.insert(QStringLiteral("undo"), {{"编辑框_待改名目录", "素材文件夹："}});
        t.insert(QStringLiteral("quick-undo"), {{"编辑框_待改名目录", "素材文件夹："}});
        t.insert(QStringLiteral("covers"), {{"单选框_封面图_从目录读取", ""},
                                            {"编辑框_待制作封面图目录", "素材文件夹："},
                                            {"单选框_封面图_从文本读取", ""},
                                            {"编辑框_封面图_从文本读取", "读取下面的标题_生成封面图"},
                                            {"编辑框_保存目录_txt封面", "保存目录："},
                                            {"单选框_封面比例34", ""},
                                            {"单选框_封面比例43", ""},
                                            {"编辑框_ai生图间隔秒1", "间隔秒数："},
                                            {"编辑框_封面制作提示词", "封面制作提示词："}});
        t.insert(QStringLiteral("image-loop"), {{"编辑框_制作图片提示词", "提示词设置"},
                                                {"编辑框_ai图片保存目录", "保存目录："},
                                                {"编辑框_ai生图间隔秒", "间隔秒数："}});
        return t;
    }();
    return table;
}

bool isInput(ControlKind k) {
    return k == ControlKind::Edit || k == ControlKind::MultiEdit || k == ControlKind::Check || k == ControlKind::Radio;
}

JobControl describe(const ControlSpec& spec, const QString& label) {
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
        for (const ControlUse& r : job.reads)
            if (const ControlSpec* s = specOf(r.name)) out << describe(*s, s->label);
        return out;
    }
    const auto known = knownJobs().constFind(job.name);
    if (known != knownJobs().cend()) {
        for (const Read& r : *known)
            if (const ControlSpec* s = specOf(QString::fromUtf8(r.name)))
                out << describe(*s, QString::fromUtf8(r.label));
        return out;
    }
    // A quick tool reads the boxes of its own page; each sits in a group whose caption names it.
    if (job.window != QLatin1String("quick")) return out;
    const int page = quickControlPage(job.button);
    QString group;
    for (const ControlSpec& s : table) {
        if (quickControlPage(s.name) != page) continue;
        if (s.kind == ControlKind::Group) group = s.text;
        if (isInput(s.kind)) out << describe(s, group);
    }
    return out;
}
