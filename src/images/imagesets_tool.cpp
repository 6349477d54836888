/*
 * Builds the downloads page and its jobs from the table imageSets() returns. The table is walked
 * once for the buttons and rows and again when the jobs are registered, so a set added there gets
 * its button, row and job with no change here. The set jobs share one progress bar.
 */
#include "images/imagesets.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace imagesets;

const ToolModule& imageSetsTool() {
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 11;
        t.caption = QStringLiteral("下载");
        t.controls = {tabs(kTabs, {QStringLiteral("图片素材")})};
        Layout list = column({});
        for (const ImageSet& set : imageSets()) {
            t.controls << button(set.button, QString::fromUtf8(set.caption));
            list.children << packedRow({start(set.button).atLeast(360)});
        }
        t.controls << button(kOpenFolderButton, QStringLiteral("打开保存目录")) << progress(kProgressBar);
        list.children << packedRow({control(kOpenFolderButton)}) << packedRow({control(kProgressBar).atLeast(360)})
                      << stretch();
        t.page = innerTab(kTabs, QStringLiteral("图片素材"), list);
        t.jobs = [](JobRegistry& r) {
            // Each job holds a reference to its entry in the table, not a copy, so the table has
            // to live as long as the registered jobs.
            for (const ImageSet& set : imageSets())
                addQuickJob(
                    r, set.job, set.button, set.caption, [&set](JobContext& ctx) { downloadImageSet(ctx, set); },
                    "下载一组编号图片素材到“下载”文件夹（已有的图片不再下载）", {{kProgressBar, ControlKind::Progress}});
            // Unlike the set jobs, this one runs in the handler and is not offered headless: all
            // it has to show is a folder in the file browser.
            r.add(JobSpec{.name = QStringLiteral("open-downloads"),
                          .window = windows::kQuick,
                          .button = kOpenFolderButton,
                          .startCaption = QStringLiteral("打开保存目录"),
                          .toggle = false,
                          .inHandler = true,
                          .headless = false,
                          .run = openDownloadsJob,
                          .description = QStringLiteral("下载：打开图片素材的保存目录（只在窗口里）")});
        };
        return t;
    }();
    return tool;
}
