#include "journal/preview.h"
#include "materials/name_tools.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace nametools;

const ToolModule& nameToolsTool() {
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 0;
        t.caption = QStringLiteral("文件改名");
        t.controls = {edit(kFolderBox),
                      button(kBrowseButton, QStringLiteral("浏览")),
                      group(kLeadingGroup, QStringLiteral("批量处理标题名前的数字（支持所有文件格式）")),
                      edit(kLeadingSeparatorBox, QStringLiteral(".")),
                      button(kLeadingButton, QStringLiteral("开始处理")),
                      group(kTrailingGroup, QStringLiteral("批量处理标题后的内容")),
                      edit(kTrailingSeparatorBox, QStringLiteral("_")),
                      button(kTrailingButton, QStringLiteral("开始处理")),
                      group(kDuplicatesGroup, QStringLiteral("把目录内文件名类似的文件移动到【重复文件】文件夹")),
                      button(kDuplicatesButton, QStringLiteral("开始处理")),
                      group(kSymbolsGroup, QStringLiteral("批量删除文件名中的特殊符号")),
                      button(kSymbolsButton, QStringLiteral("开始处理"))};
        t.page = column(
            {row({text(QStringLiteral("请设置素材目录：")), control(kFolderBox).tip(QStringLiteral("要处理的文件所在文件夹的完整路径，也可以把文件夹拖到这里")), control(kBrowseButton)}),
             grid(
                 {group(kLeadingGroup, form({field(QStringLiteral("分隔符："), control(kLeadingSeparatorBox).width(80).tip(QStringLiteral("序号和标题之间的符号：去掉文件名中第一个此符号和它前面的序号"))),
                                             hint(QStringLiteral("例如：103.汽车评测.mp4 处理后为 汽车评测.mp4")),
                                             start(kLeadingButton)}))
                      .at(0, 0),
                  group(kTrailingGroup,
                        form({field(QStringLiteral("分隔符："), control(kTrailingSeparatorBox).width(80).tip(QStringLiteral("标题和后缀之间的符号：去掉 mp4 文件名中最后一个此符号和它后面的数字"))),
                              hint(QStringLiteral("例如：汽车评测_369.mp4 处理后为 汽车评测.mp4")),
                              start(kTrailingButton)}))
                      .at(0, 1),
                  group(kDuplicatesGroup,
                        column({hint(QStringLiteral("例如：汽车评测.mp4 旁边的 汽车评测ok.mp4、汽车评测_hah.mp4 "
                                                    "会被移动到【重复文件】")),
                                stretch(), start(kDuplicatesButton)}))
                      .at(1, 0),
                  group(kSymbolsGroup,
                        column({hint(QStringLiteral("本功能用来删除文件名中的特殊符号，比如一些emo表情等，\n\n"
                                                    "避免其他软件读取素材的时候无法识别。")),
                                stretch(), start(kSymbolsButton)}))
                      .at(1, 1)}),
             stretch()});
        t.pickers = {{kBrowseButton, QStringLiteral("选择需要处理的文件夹"), kFolderBox}};
        t.jobs = [](JobRegistry& r) {
            addQuickJob(r, "strip-leading", kLeadingButton, "开始处理", stripLeadingJob,
                        "去掉素材目录里文件名前面的数字序号和分隔符（如 103.汽车评测.mp4）",
                        {{kFolderBox, ControlKind::Edit}, {kLeadingSeparatorBox, ControlKind::Edit}});
            addQuickJob(r, "strip-trailing", kTrailingButton, "开始处理", stripTrailingJob,
                        "去掉素材目录里 .mp4 文件名后面的分隔符和数字（如 汽车评测_369.mp4）",
                        {{kFolderBox, ControlKind::Edit}, {kTrailingSeparatorBox, ControlKind::Edit}});
            addQuickJob(r, "near-dups", kDuplicatesButton, "开始处理", nearDuplicatesJob,
                        "把文件名以另一个同格式文件名开头的文件移动到【重复文件】文件夹",
                        {{kFolderBox, ControlKind::Edit}});
            addQuickJob(r, "clean-symbols", kSymbolsButton, "开始处理", cleanSymbolsJob,
                        "删除素材目录里文件名中的表情等特殊符号", {{kFolderBox, ControlKind::Edit}});
            journal::offerPreview(r, QStringLiteral("strip-leading"), kLeadingPreviewButton, planStripLeading,
                                  carryStripLeading);
            journal::offerPreview(r, QStringLiteral("strip-trailing"), kTrailingPreviewButton, planStripTrailing,
                                  carryStripTrailing);
            journal::offerPreview(r, QStringLiteral("near-dups"), kDuplicatesPreviewButton, planNearDuplicates,
                                  carryNearDuplicates);
            journal::offerPreview(r, QStringLiteral("clean-symbols"), kSymbolsPreviewButton, planCleanSymbols,
                                  carryCleanSymbols);
        };
        return t;
    }();
    return tool;
}
