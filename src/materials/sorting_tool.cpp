/*
 * Describes the page with two tools that move material files: one sorts them by resolution, the
 * other shares them out among subfolders. The controls hold the settings, and the jobs read them
 * from the form when they plan. A start button plans and carries out in one go through splitJob or
 * classifyJob, while a preview is given the planning and carrying functions separately, so the
 * plan it carries out can be the one it showed.
 */
#include "journal/preview.h"
#include "materials/sorting.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace sorting;

const ToolModule& sortingTool() {
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 5;
        t.caption = QStringLiteral("素材分类");
        // One group text for all five criteria, so that checking one clears the others; a radio
        // with a different text would fall out of the choice.
        const QString byResolution = QStringLiteral("resolution");
        // The 720p and 1080p captions rest on matches(), which compares width plus height: 1280 +
        // 720 = 2000 is not below 2000, so an exact 720p file stays, while 960 + 540 = 1500 moves.
        // An unreadable file counts as 0 x 0 and so meets both of these criteria as well as the
        // damaged one.
        t.controls = {
            group(kClassifyGroup, QStringLiteral("把素材按照分辨率分类，会读取子目录")),
            edit(kClassifyFolderBox),
            button(kClassifyBrowseButton, QStringLiteral("浏览")),
            edit(kClassifyTargetBox),
            button(kClassifyTargetButton, QStringLiteral("浏览")),
            radio(kPortraitRadio, QStringLiteral("把竖屏视频和图片移动到下面目录"), byResolution, true),
            radio(kLandscapeRadio, QStringLiteral("把横屏视频和图片移动到下面目录"), byResolution),
            radio(kBelow720pRadio,
                  QStringLiteral("把720p以下视频和图片移动到下面目录（横屏1280x720，竖屏720x1280为720p）"),
                  byResolution),
            radio(kBelow1080pRadio,
                  QStringLiteral("把1080p以下视频和图片移动到下面目录（横屏1920x1080，竖屏1080x1920为1080p）"),
                  byResolution),
            radio(kDamagedRadio, QStringLiteral("把疑似损坏的视频和图片移动到下面目录（大小为0kb或无法判断宽度高度）"),
                  byResolution),
            button(kClassifyButton, QStringLiteral("开始")),
            group(kSplitGroup, QStringLiteral("把素材等分到不同的子目录（已经存在子目录）")),
            edit(kSplitMaterialBox),
            edit(kSplitParentBox),
            edit(kSplitCountBox, QStringLiteral("5")),
            radio(kSplitExistingRadio, QStringLiteral("父目录已经存在子目录"), QStringLiteral("split"), true),
            radio(kSplitCreateRadio, QStringLiteral("父目录不存在子目录（自动创建）"), QStringLiteral("split")),
            button(kSplitButton, QStringLiteral("开始")),
            label(kProgressLabel, QStringLiteral("处理进度"))};
        // The split tool's two folder boxes have no browse button, so they take a dropped folder
        // instead. The preview buttons are absent from this layout and from the controls; they are
        // named only to offerPreview below.
        t.page = row(
            {group(kClassifyGroup, form({field(QStringLiteral("图片视频素材目录："),
                                               row({control(kClassifyFolderBox).tip(QStringLiteral("要分类的图片和视频所在文件夹，会读取子目录")), control(kClassifyBrowseButton)})),
                                         control(kPortraitRadio), control(kLandscapeRadio), control(kBelow720pRadio),
                                         control(kBelow1080pRadio), control(kDamagedRadio),
                                         field(QStringLiteral("要移动到的目录："),
                                               row({control(kClassifyTargetBox).tip(QStringLiteral("符合上面所选条件的素材移动到这里")), control(kClassifyTargetButton)})),
                                         start(kClassifyButton)}))
                 .stretchBy(3)
                 .alignTop(),
             group(kSplitGroup, form({field(QStringLiteral("图片视频素材目录："), control(kSplitMaterialBox).takesFolder().tip(QStringLiteral("要分到各个子目录的视频所在文件夹，也可以把文件夹拖到这里"))),
                                      field(QStringLiteral("要移动到的父目录："), control(kSplitParentBox).takesFolder().tip(QStringLiteral("子目录所在（或要在其中创建子目录）的文件夹"))),
                                      field(QStringLiteral("每个子目录视频数量："), control(kSplitCountBox).width(80).tip(QStringLiteral("每个子目录放多少个视频（个，整数）"))),
                                      control(kSplitExistingRadio), control(kSplitCreateRadio),
                                      row({start(kSplitButton), control(kProgressLabel)})}))
                 .stretchBy(2)
                 .alignTop()});
        t.pickers = {{kClassifyBrowseButton, QStringLiteral("选择需要处理的文件夹"), kClassifyFolderBox},
                     {kClassifyTargetButton, QStringLiteral("请选择保存目录"), kClassifyTargetBox}};
        // Runs on each change of the classify folder box and only writes to the log; the typed
        // text is left alone.
        t.hooks = {{kClassifyFolderBox, [](Form& form, LogSink& log) {
                        const QString warning = materialFolderWarning(form.text(kClassifyFolderBox));
                        // Text without "?" gives an empty warning, and without this test ordinary
                        // typing would fill the log with blank lines. For "D:/a?b" the line ends
                        // with the suggestion "D:/ab".
                        if (!warning.isEmpty()) log.append(warning);
                    }}};
        t.jobs = [](JobRegistry& r) {
            // The create radio is not listed because planSplit reads only the existing one and
            // takes unchecked as create. With 12 files and a count of 5, create mode plans 12 / 5
            // = 2 folders and leaves 2 files; three existing folders would get 5, 5 and 2.
            addQuickToggle(r, "split", kSplitButton, "开始", splitJob,
                           "把素材目录的视频和图片按数量等分到父目录的子目录",
                           {{kSplitMaterialBox, ControlKind::Edit},
                            {kSplitParentBox, ControlKind::Edit},
                            {kSplitCountBox, ControlKind::Edit},
                            {kSplitExistingRadio, ControlKind::Radio},
                            {kProgressLabel, ControlKind::Label}});
            // All five radios are listed, since checkedCriterion asks them in turn until it finds
            // a checked one. The progress label is not, as this job reports through the log.
            addQuickToggle(r, "classify", kClassifyButton, "开始", classifyJob,
                           "把素材目录（含子目录）中符合所选分辨率条件的视频和图片移动到保存目录",
                           {{kClassifyTargetBox, ControlKind::Edit},
                            {kClassifyFolderBox, ControlKind::Edit},
                            {kPortraitRadio, ControlKind::Radio},
                            {kLandscapeRadio, ControlKind::Radio},
                            {kBelow720pRadio, ControlKind::Radio},
                            {kBelow1080pRadio, ControlKind::Radio},
                            {kDamagedRadio, ControlKind::Radio}});
            // The names "split" and "classify" are also what the jobs pass to journal::execute, so
            // a rename has to cover every place. Planning moves no file; carrySplit first clears
            // what a killed run left, then executes the plan it is given without planning again.
            journal::offerPreview(r, QStringLiteral("split"), kSplitPreviewButton, planSplit, carrySplit);
            // This plan can hold renames as well as moves, because the symbol clean of file names
            // is planned ahead of the sorting.
            journal::offerPreview(r, QStringLiteral("classify"), kClassifyPreviewButton, planClassify, carryClassify);
        };
        return t;
    }();
    return tool;
}
