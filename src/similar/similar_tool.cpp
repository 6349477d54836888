/*
 * Describes the page for similar pictures and clips as one ToolModule: its place in the quick
 * tools window, its layout, its folder picker and its two jobs. Nothing is searched or moved here;
 * the jobs only point to findJob and moveJob. Layout, picker and jobs meet through the control
 * name constants, so a control renamed or dropped has to change in each of them. The list links
 * the two jobs: the search fills it, and the move takes its marks from it.
 */
#include "journal/preview.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"
#include "similar/similar.h"

using namespace similar;

const ToolModule& similarMaterialTool() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const ToolModule tool = [] {
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 12;
        t.caption = QStringLiteral("相似素材");
        t.controls = pageControls();
        // Only the KeepColumn cells are editable, since those marks decide what planMove moves.
        // The hint texts repeat rules kept elsewhere (the tolerances, the order in which the kept
        // file is chosen) and must change along with them.
        t.page =
            row({group(kGroup,
                       form({field(QStringLiteral("素材目录："), row({control(kFolderBox), control(kBrowseButton)})),
                             field(QStringLiteral("查找："),
                                   packedRow({control(kPicturesRadio), control(kClipsRadio), control(kBothRadio)})),
                             field(QStringLiteral("相似度："),
                                   packedRow({control(kStrictRadio), control(kCloseRadio), control(kMiddleRadio),
                                              control(kWideRadio), control(kLooseRadio)})),
                             hint(QStringLiteral(
                                 "图片：缩放、重新压缩、上下裁掉一条（10%以内）、左右镜像、略调亮度后仍能认出；"
                                 "视频：重新转码、改分辨率、首尾剪掉几秒后仍能认出，时长相差很大的不算相似。")),
                             row({start(kFindButton), start(kMoveButton)}), control(kStatusLabel),
                             control(kProgressBar),
                             hint(QStringLiteral(
                                 "每组默认保留分辨率最大（其次时长最长、文件最大）的一个；双击“保留”一列可改："
                                 "写“保留”的留下，其余移动到素材目录下的【重复文件】（保持子目录），可撤销。"))}))
                     .stretchBy(2)
                     .alignTop(),
                 control(kList).withEditableColumn(KeepColumn).stretchBy(3)});
        t.pickers = {{kBrowseButton, QStringLiteral("选择需要查找的文件夹"), kFolderBox}};
        t.jobs = [](JobRegistry& r) {
            using K = ControlKind;
            const QList<ControlUse> settings{
                {kFolderBox, K::Edit},    {kPicturesRadio, K::Radio}, {kClipsRadio, K::Radio},
                {kBothRadio, K::Radio},   {kStrictRadio, K::Radio},   {kCloseRadio, K::Radio},
                {kMiddleRadio, K::Radio}, {kWideRadio, K::Radio},     {kLooseRadio, K::Radio}};
            // A copy, so the three output controls added next do not end up among the settings a
            // job reads.
            QList<ControlUse> touches = settings;
            touches << ControlUse{kStatusLabel, K::Label} << ControlUse{kList, K::ReportList}
                    << ControlUse{kProgressBar, K::Progress};
            // The search does not declare the list as read: it writes it afresh from the settings.
            r.add(JobSpec{.name = QStringLiteral("similar-find"),
                          .window = windows::kQuick,
                          .button = kFindButton,
                          .startCaption = QStringLiteral("开始查找"),
                          .run = findJob,
                          .description = QStringLiteral(
                              "在素材目录（含子目录）中查找内容相似的图片和视频，列出每组和要保留的文件"),
                          .result = resultLines,
                          .reads = settings,
                          .touches = touches});
            // The move also reads the list for its marks, and keeps the settings because an empty
            // list makes it search first.
            QList<ControlUse> moveReads = settings;
            moveReads << ControlUse{kList, K::ReportList};
            // The description's "third column" is KeepColumn, index 2 counted from 0; reordering
            // Column would make this text wrong.
            r.add(JobSpec{.name = QStringLiteral("similar-move"),
                          .window = windows::kQuick,
                          .button = kMoveButton,
                          .startCaption = QStringLiteral("移动重复项"),
                          .run = moveJob,
                          .description = QStringLiteral("把每组相似素材中未标记保留的文件移动到【重复文件】（可撤销）；"
                                                        "列表为空时先查找；命令行可用 --set-file ") +
                                         kList + QStringLiteral("=similar-find 输出的列表（第三列写 保留 的留下）"),
                          .result = resultLines,
                          .reads = moveReads,
                          .touches = touches});
            // The name must equal the one registered just above. Planning and carrying out are
            // passed separately, so a plan can be shown before any file moves.
            journal::offerPreview(r, QStringLiteral("similar-move"), kPreviewButton, planMove, carryMove);
        };
        return t;
    }();
    return tool;
}
