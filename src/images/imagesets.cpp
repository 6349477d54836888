#include "images/imagesets.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "files/files.h"
#include "net/download.h"
#include "net/http.h"
#include "shell/appcontext.h"
#include "shell/jobprogress.h"
#include "shell/jobsummary.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "shell/windowservices.h"

using namespace imagesets;

namespace {
const ImageSet kSets[] = {
    {"imageset-mountains", kMountainsButton, "下载885张关于山的图片_横屏", settings::kImageset1Url, 885, "山峰图片885",
     "开始下载山峰图片，保存在：", "下载山峰图片：", "下载山峰图片失败：", "下载山峰图片完成，保存在："},
    {"imageset-portraits", kPortraitsButton, "下载999张美女图片_横屏", settings::kImageset2Url, 999, "美女图片999",
     "开始下载美女图片，保存在：", "下载美女图片：", "下载美女图片失败：", "下载美女图片完成，保存在："},
    {"imageset-landscapes", kLandscapesButton, "下载733张关于风景图片，分辨率1920x1080", settings::kImageset3Url, 733,
     "风景背景图片733", "开始下载风景背景图片，保存在：", "下载风景背景图片：", "下载风景背景图片失败：",
     "下载风景背景图片完成，保存在："},
};

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// The name picture n of a set already has in folder (saved by what it holds: "8.jpg", "8.png", ...);
// empty when there is none.
QString savedName(const QString& folder, const QString& stem) {
    for (const QString& ext : net::imageExtensions())
        if (files::isTaken(folder + u'/' + stem + ext)) return stem + ext;
    return {};
}
}  // namespace

std::span<const ImageSet> imageSets() {
    return kSets;
}

QString imageSetFolder(const JobContext& ctx, const ImageSet& set) {
    return ctx.app.outputBase() + QStringLiteral("/下载/") + u8(set.folder);
}

void downloadImageSet(JobContext& ctx, const ImageSet& set) {
    JobSummary summary(ctx, u8(set.fileText).chopped(1), QStringLiteral("张"));
    summary.setTotal(set.count);
    const QString base = ctx.app.services.baseAddress(set.setting);
    if (base.isEmpty()) {
        ctx.refuse(QStringLiteral("图片素材地址还没有设置（日志栏“服务设置”：%1）").arg(settings::name(set.setting)));
        return;
    }
    const QString folder = imageSetFolder(ctx, set);
    const QString shownFolder = QDir::toNativeSeparators(folder + u'/');
    createFolderPath(folder);
    if (!isFolder(folder)) {
        ctx.refuse(QStringLiteral("无法创建保存图片的文件夹：") + shownFolder);
        return;
    }
    // Partial files of a run that was killed (a running one writes its own at least every minute).
    net::removeStaleDownloadTemps(folder, QDateTime::currentDateTime().addSecs(-600));
    if (const QString where = ctx.app.outputBaseLine(); !where.isEmpty()) ctx.log.append(where);
    ctx.log.append(u8(set.startText) + shownFolder);

    net::Session session;  // the whole set over one connection
    QString why;
    net::DownloadOptions options = net::pictureDownload(ctx.app.services, &ctx.stop, &why);
    options.decodeImage = false;  // hundreds of pictures: their structure and header are checked
    options.failure = &why;
    options.session = &session;
    int present = 0, failed = 0;
    JobProgress progress(ctx, kProgressBar, set.count);
    for (int n = 1; n <= set.count; ++n) {
        progress.at(n - 1);
        if (ctx.stopped()) return;
        const QString stem = QString::number(n);
        const QString name = stem + QStringLiteral(".jpg");  // as the server names it
        QString saved = savedName(folder, stem);
        // Named by what the answer holds: a PNG is saved as n.png, never as n.jpg.
        if (saved.isEmpty()) saved = files::shownName(net::DownloadImage(base + u'/' + name, folder, stem, options));
        if (!saved.isEmpty()) {
            ++present;
            summary.done();
            ctx.log.append(u8(set.fileText) + saved);
            continue;
        }
        if (ctx.stopped()) return;
        ++failed;
        summary.failed();
        ctx.log.append(u8(set.failText) + name +
                       (why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）")));
    }
    progress.finish();
    summary.finishWith(u8(set.endText) + shownFolder + QStringLiteral("，共%1张，失败%2张").arg(present).arg(failed));
    if (ctx.window) ctx.window->openFolder(folder);
}

void openDownloadsJob(JobContext& ctx) {
    const QString folder = ctx.app.outputBase() + QStringLiteral("/下载");
    if (const QString where = ctx.app.outputBaseLine(); !where.isEmpty()) ctx.log.append(where);
    createFolderPath(folder);
    if (ctx.window) ctx.window->openFolder(folder);
}
