#include "shell/preview.h"

#include <gtest/gtest.h>

namespace {
TEST(StepsPreview, TheCountsLineSaysWhatWillRunAndWhyTheRestIsLeft) {
    const PreviewRow rename{QStringLiteral("改名"), QStringLiteral("/m/1.a"), QStringLiteral("/m/a"), {}};
    const PreviewRow folder{QStringLiteral("新建文件夹"), QStringLiteral("/m/1"), {}, {}};
    const PreviewRow taken{QStringLiteral("改名"), QStringLiteral("/m/2.b"), QStringLiteral("/m/b"),
                           QStringLiteral("名称已被占用")};
    const PreviewRow bad{QStringLiteral("改名"), QStringLiteral("/m/3."), QStringLiteral("/m/"),
                         QStringLiteral("不可用的名称")};
    const struct Case {
        QList<PreviewRow> rows;
        const char* line;
    } cases[] = {
        {{}, "没有要执行的步骤"},
        {{rename, rename}, "将执行2个，跳过0个"},
        {{folder, rename, rename}, "将执行3个（新建文件夹1个，改名2个），跳过0个"},
        {{taken, rename, bad, taken}, "将执行1个，跳过3个（名称已被占用2个，不可用的名称1个）"},
        {{bad}, "将执行0个，跳过1个（不可用的名称1个）"},
    };
    for (const Case& c : cases) {
        StepsPreview p{.ready = true, .rows = c.rows};
        EXPECT_EQ(p.countsLine(), QString::fromUtf8(c.line));
        EXPECT_EQ(p.takenCount() + p.skippedCount(), c.rows.size());
    }
}
}  // namespace
