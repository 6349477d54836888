/*
 * Describes the title library page as one ToolModule: its controls, their layout, its folder
 * picker and the jobs behind its buttons. The jobs are only declared here; their work is done by
 * the functions of title_library.h. Controls, layout, picker and jobs refer to each other by the
 * control names from that header, so a control that is added or renamed has to match in each part
 * that uses it.
 */
#include "journal/preview.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"
#include "titles/title_library.h"

using namespace titles;

const ToolModule& titlesTool() {
    // A function-local static, built once even when first calls race. The toolbox keeps pointers
    // to the module, so callers must get this one object and not a copy.
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        using K = ControlKind;
        ToolModule t;
        t.window = windows::kQuick;
        // A sort key within the window, not the page number itself; a negative value would leave
        // the page out.
        t.position = 2;
        t.caption = QStringLiteral("标题库处理");
        // The preview button is not among these: toolControls adds it behind the rename button,
        // taking its name from the job's declaration.
        t.controls = {
            group(kGroup, QStringLiteral("标题裂变和处理")),
            multi(kLibraryBox, QStringLiteral("经典老歌50首\n经典音乐欣赏\n经典老歌太好听了")),
            radio(kPrefixRadio, QStringLiteral("加前缀"), QStringLiteral("fission"), true),
            radio(kSuffixRadio, QStringLiteral("加后缀"), QStringLiteral("fission")),
            radio(kNumberRadio, QStringLiteral("加数字序号"), QStringLiteral("fission")),
            multi(kKeywordBox, QStringLiteral("关键词1，\n关键词2，")),
            edit(kCountBox, QStringLiteral("100")),
            edit(kSeparatorBox, QStringLiteral(",")),
            button(kFissionButton, QStringLiteral("批量裂变")),
            button(kRestoreButton, QStringLiteral("恢复原标题库")),
            check(kTopicsCheck, QStringLiteral("删除话题，例如#mv")),
            check(kMentionsCheck, QStringLiteral("删除@信息，例如@抖起来")),
            check(kNumberingCheck, QStringLiteral("删除文件名中的常见序号")),
            check(kListedCheck, QStringLiteral("删除指定文本，一行一个")),
            multi(kListedBox, QStringLiteral("dou起来\n需要联系我\n_\n123")),
            button(kCleanButton, QStringLiteral("开始删除")),
            multi(kResultBox,
                  QStringLiteral("删除后的结果显示在这里，例如下面这些标题：\n汽车评测（23）\n汽车评测(5)\n1.汽车评测\n"
                                 "汽车评测_369\n汽车评测-12\n汽车评测abc12345\n删除常见序号后都是：汽车评测")),
            edit(kVideoFolderBox),
            button(kVideoFolderButton, QStringLiteral("浏览")),
            button(kRenameButton, QStringLiteral("使用上面标题库为下面视频素材改名"))};
        t.page = column({group(
            kGroup,
            grid({column({text(QStringLiteral("标题库，一行一个")), control(kLibraryBox).stretchBy(1).tip(QStringLiteral("一行一个标题；裂变、删除和改名都从这里取标题")),
                          row({start(kFissionButton), start(kRestoreButton)})})
                      .at(0, 0),
                  column({packedRow({control(kPrefixRadio), control(kSuffixRadio), control(kNumberRadio)}),
                          text(QStringLiteral("前缀或后缀内容，一行一个")), control(kKeywordBox).stretchBy(1).tip(QStringLiteral("一行一个：每个标题与每一行组成一个新标题（加前缀时在前，加后缀时在后）")),
                          form({field(QStringLiteral("数字序号数量："), control(kCountBox).width(80).tip(QStringLiteral("加数字序号时，每个标题生成多少个新标题（个），序号从 1 起"))),
                                field(QStringLiteral("间隔标点符号："), control(kSeparatorBox).width(80).tip(QStringLiteral("标题与前缀、后缀或序号之间加的符号，可以留空")))})})
                      .at(0, 1),
                  column({control(kTopicsCheck), control(kMentionsCheck), control(kNumberingCheck).tip(QStringLiteral("删除标题前后的序号，例如 1.、_369、（23）、-12")),
                          control(kListedCheck), control(kListedBox).stretchBy(1).tip(QStringLiteral("一行一段文字：标题中出现的这些文字都会删除（按原样比较，不是通配符）")), start(kCleanButton),
                          control(kResultBox).stretchBy(1)})
                      .at(0, 2),
                  row({text(QStringLiteral("视频素材目录：")),
                       control(kVideoFolderBox).tip(QStringLiteral("这个文件夹里的 mp4 按顺序改成标题库里的标题")), control(kVideoFolderButton),
                       start(kRenameButton)})
                      .at(1, 0, 1, 3)},
                 {1, 1, 1}))});
        t.pickers = {{kVideoFolderButton, QStringLiteral("选择需要处理的视频文件夹"), kVideoFolderBox}};
        // Should do no more than declare jobs, because previewButtons also calls it, with a
        // registry of its own, just to learn which jobs have a preview. It can therefore run
        // several times.
        t.jobs = [](JobRegistry& r) {
            // Names the controls fissionJob touches. The prefix button is absent because the job
            // takes prefix mode whenever suffix and number are both unchecked.
            addQuickJob(r, "title-fission", kFissionButton, "批量裂变", fissionJob,
                        "把标题库的每个标题加上前缀、后缀或数字序号，裂变成多个标题",
                        {{kLibraryBox, K::MultiEdit},
                         {kSuffixRadio, K::Radio},
                         {kNumberRadio, K::Radio},
                         {kKeywordBox, K::MultiEdit},
                         {kCountBox, K::Edit},
                         {kSeparatorBox, K::Edit}});
            addQuickJob(r, "title-restore", kRestoreButton, "恢复原标题库", restoreTitlesJob,
                        "把标题库恢复为本次运行最后一次裂变前的内容", {{kLibraryBox, K::MultiEdit}});
            // The result box is listed although the job only writes it; the library box is read
            // and left unchanged.
            addQuickJob(r, "title-clean", kCleanButton, "开始删除", cleanTitlesJob,
                        "删除标题库中的话题、@信息、序号和指定文本，结果显示在下方的结果框",
                        {{kMentionsCheck, K::Check},
                         {kTopicsCheck, K::Check},
                         {kNumberingCheck, K::Check},
                         {kListedCheck, K::Check},
                         {kListedBox, K::MultiEdit},
                         {kLibraryBox, K::MultiEdit},
                         {kResultBox, K::MultiEdit}});
            addQuickJob(r, "title-rename", kRenameButton, "使用上面标题库为下面视频素材改名", renameFromTitlesJob,
                        "按标题库的顺序给视频素材目录里的 mp4 视频改名",
                        {{kVideoFolderBox, K::Edit}, {kLibraryBox, K::MultiEdit}});
            // The id has to be the one registered just above. Planning and carrying out are passed
            // separately, so the plan can be shown first and then run by the same function the job
            // uses.
            journal::offerPreview(r, QStringLiteral("title-rename"), kRenamePreviewButton, planRenameFromTitles,
                                  carryRenameFromTitles);
        };
        return t;
    }();
    return tool;
}
