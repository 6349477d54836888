/*
 * Describes the page that compares two texts and shows how alike they are, and ties its button to
 * similarityJob. The module is built once, on first use. Its controls, grid and job share the name
 * constants of the similarity namespace, through which the job also finds the boxes it reads and
 * fills.
 */
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"
#include "text/similarity.h"

using namespace similarity;

const ToolModule& similarityTool() {
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 6;
        t.caption = QStringLiteral("原创检测");
        t.controls = {group(kGroup, QStringLiteral("文章相似度检测")),
                      multi(kText1, QStringLiteral("测试1")),
                      multi(kText2, QStringLiteral("测试2")),
                      edit(kResult),
                      label(kHint, QStringLiteral("0代表完全不同，100代表完全相同")),
                      button(kCheckButton, QStringLiteral("相似度检测"))};
        // The result box is for showing only, because the job fills it.
        t.page = column({group(
            kGroup, grid({text(QStringLiteral("第一篇文章：")).at(0, 0), text(QStringLiteral("第二篇文章：")).at(0, 1),
                          control(kText1).at(1, 0), control(kText2).at(1, 1),
                          packedRow({start(kCheckButton), control(kResult).showOnly().width(220), control(kHint)})
                              .at(2, 0, 1, 2)}))});
        t.jobs = [](JobRegistry& r) {
            // The result box and the hint label are listed beside the two inputs because
            // similarityJob writes to both of them.
            addQuickJob(r, "similarity", kCheckButton, "相似度检测", similarityJob,
                        "原创检测：两篇文章的相似度（0 完全不同，100 完全相同）",
                        {{kText1, ControlKind::MultiEdit},
                         {kText2, ControlKind::MultiEdit},
                         {kResult, ControlKind::Edit},
                         {kHint, ControlKind::Label}});
        };
        return t;
    }();
    return tool;
}
