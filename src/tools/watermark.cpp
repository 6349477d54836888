/*
 * Cuts a strip off the top or bottom of each picture in a folder and writes the result over the
 * original. watermarkJob reads side and percentage from the form and lets up to eight threads call
 * cropInPlace, while the job's own thread writes the log in list order. cropInPlace first tries to
 * cut a JPEG without decoding it and otherwise decodes, cuts and encodes again; both ways end in
 * replaceWith. Workers and logger share outcomes, done, next and running, guarded by one mutex
 * once threads have started.
 */
#include "tools/watermark.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "services/jpegcrop.h"
#include "services/text.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "tools/quick_tool.h"

namespace {
const QString kFolderBox = QStringLiteral("编辑框_图片处理_去水印目录");
const QString kPreset = QStringLiteral("单选框_裁剪去水印_豆包4");
const QString kBottom = QStringLiteral("单选框_裁剪去水印_底部");
const QString kBottomPercent = QStringLiteral("_裁剪去水印_底部比例");
const QString kTopPercent = QStringLiteral("编辑框_裁剪去水印_顶部比例");
// Larger files are not pictures this tool is meant for; reading them whole would only risk memory.
constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;

// The writer's format name for the file's extension, or empty when it cannot be written.
QByteArray writeFormat(const QString& path) {
    // Lower-casing and folding jpg and jpe into jpeg lets cropInPlace test for one spelling:
    // Photo.JPG gives "jpeg". A file without an extension gives an empty name, which is not in the
    // list.
    QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format == "jpg" || format == "jpe") format = "jpeg";
    return QImageWriter::supportedImageFormats().contains(format) ? format : QByteArray();
}

// Replaces path with the bytes through a temporary beside it, so the file is either old or new.
bool replaceWith(const QString& path, const QByteArray& data, QString& reason) {
    QSaveFile file(path);
    // A short write counts as a failure, and the old file is replaced only by commit, so stopping
    // at an earlier step leaves it alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

// Whole number of a percentage box; a text that is not one counts as 0.
int percentIn(JobContext& ctx, const QString& box) {
    return text::leadingNumber(ctx.form.text(box));
}

QString outcomeLine(const CropOutcome& o, const QString& path) {
    const QString shown = QDir::toNativeSeparators(path);
    switch (o.kind) {
        case CropOutcome::Unreadable:
            return QStringLiteral("无法读取图片，未修改：") + shown;
        case CropOutcome::Unsupported:
            return QStringLiteral("不支持保存此格式，未修改：") + shown;
        case CropOutcome::TooSmall:
            return QStringLiteral("图片高度太小，无法裁剪，未修改：") + shown;
        case CropOutcome::WriteFailed:
            return QStringLiteral("保存失败，原图未修改：") + shown + QStringLiteral("  ") + o.reason;
        default:
            return {};
    }
}
}  // namespace

int keptRows(int height, int percent) {
    // Truncation favours the cut: 1001 rows at 4 percent give 960.96, so 960 stay. A picture of 1
    // row gives 0, which cropInPlace turns into TooSmall.
    return int(double(height) * (1.0 - double(percent) / 100.0));
}

CropOutcome cropInPlace(const QString& path, int percent, CropSide side) {
    const QByteArray format = writeFormat(path);
    if (format.isEmpty()) return {CropOutcome::Unsupported, {}};
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxFileBytes) return {CropOutcome::Unreadable, {}};
    QByteArray data = in.readAll();
    in.close();
    if (data.isEmpty()) return {CropOutcome::Unreadable, {}};

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);  // the bottom the user sees, also for photos stored rotated
    QString reason;

    jpegcrop::Header header;
    // Cutting the stored rows is right only when stored and shown orientation agree, hence the
    // test for TransformationNone. An empty result from cropRows is no error: control falls
    // through to the decoding path below.
    if (format == "jpeg" && reader.transformation() == QImageIOHandler::TransformationNone &&
        jpegcrop::readHeader(data, header)) {
        const int rows = keptRows(header.height, percent);
        if (rows <= 0) return {CropOutcome::TooSmall, {}};
        // With 1000 rows and 4 percent, Top keeps 960 rows starting at row 40, Bottom keeps 960
        // starting at row 0.
        const int top = side == CropSide::Top ? header.height - rows : 0;
        const QByteArray cropped = jpegcrop::cropRows(data, top, rows);
        if (!cropped.isEmpty()) {
            if (!replaceWith(path, cropped, reason)) return {CropOutcome::WriteFailed, reason};
            return {CropOutcome::Lossless, {}};
        }
    }

    QImage image = reader.read();
    if (image.isNull()) return {CropOutcome::Unreadable, {}};
    // Counted afresh because the decoded image is already turned: one stored 600 rows high may
    // stand 800 high here.
    const int rows = keptRows(image.height(), percent);
    if (rows <= 0) return {CropOutcome::TooSmall, {}};
    const int top = side == CropSide::Top ? image.height() - rows : 0;
    image = image.copy(0, top, image.width(), rows);

    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, format);
    if (format == "jpeg") writer.setQuality(80);
    if (!writer.write(image)) return {CropOutcome::WriteFailed, writer.errorString()};
    if (!replaceWith(path, encoded, reason)) return {CropOutcome::WriteFailed, reason};
    return {CropOutcome::Reencoded, {}};
}

void watermarkJob(JobContext& ctx) {
    int percent = 0;
    CropSide side = CropSide::Top;
    if (ctx.form.checked(kPreset)) {
        percent = 4;
        side = CropSide::Bottom;
    } else if (ctx.form.checked(kBottom)) {
        percent = percentIn(ctx, kBottomPercent);
        side = CropSide::Bottom;
    } else {
        percent = percentIn(ctx, kTopPercent);
    }
    ctx.log.append((side == CropSide::Top ? QStringLiteral("裁剪顶部") : QStringLiteral("裁剪底部")) +
                   QString::number(percent) + u'%');
    // Keeps the precondition of cropInPlace: 100 would leave no rows, and -10 would ask for 1100
    // rows of 1000.
    if (percent < 0 || percent >= 100) {
        ctx.log.append(QStringLiteral("裁剪比例必须是0到99之间的整数，没有修改任何图片"));
        return;
    }
    if (percent == 0) {
        ctx.log.append(QStringLiteral("裁剪比例为0%，图片保持不变"));
        return;
    }
    const QString folder = materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return;
    // The wildcard *.*g covers jpg, jpeg and png but also other endings in g, such as log;
    // cropInPlace reports those it cannot write as Unsupported.
    const QStringList list = listMaterial(ctx, folder, QStringLiteral("*.*g|*.bmp"), true);
    const qsizetype total = list.size();

    // Pictures are cropped on every core; their lines are written in list order as they complete.
    std::vector<CropOutcome> outcomes(static_cast<size_t>(total));
    std::vector<char> done(static_cast<size_t>(total), 0);
    std::mutex mutex;
    std::condition_variable cv;
    qsizetype next = 0;     // the next picture a worker takes; none is taken after a stop
    qsizetype running = 0;  // workers still taking pictures
    const auto work = [&] {
        for (;;) {
            qsizetype i;
            {
                std::lock_guard lock(mutex);
                // The index is taken under the lock, so no picture goes to two workers; a stop is
                // noticed here, between pictures, and a crop under way is finished.
                if (next >= total || ctx.stopped()) break;
                i = next++;
            }
            CropOutcome o = cropInPlace(list[i], percent, side);
            std::lock_guard lock(mutex);
            outcomes[size_t(i)] = std::move(o);
            done[size_t(i)] = 1;
            cv.notify_all();
        }
        std::lock_guard lock(mutex);
        --running;
        cv.notify_all();
    };
    // hardware_concurrency may return 0, hence the lower bound of 1; 16 cores and 3 pictures give
    // 3 workers.
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    const qsizetype workers = std::min<qsizetype>(cores, total);
    std::vector<std::thread> threads;
    running = workers;
    for (qsizetype w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::exception&) {
            std::lock_guard lock(mutex);
            --running;  // fewer workers; the rest still finish the list
        }
    }
    if (threads.empty()) {
        running = 1;
        work();  // no thread to spare: this one does it all
    }

    for (qsizetype i = 0; i < total; ++i) {
        std::unique_lock lock(mutex);
        // A worker stores its result before it leaves, so with running at 0 each index below next
        // is done and a later one never will be. Without the second condition a stop would leave
        // this wait hanging.
        cv.wait(lock, [&] { return done[size_t(i)] || (i >= next && running == 0); });
        if (!done[size_t(i)]) break;  // stopped before this picture was taken
        const CropOutcome o = outcomes[size_t(i)];
        lock.unlock();
        ctx.log.append(QStringLiteral("处理%1/%2图片：").arg(i + 1).arg(total) + QDir::toNativeSeparators(list[i]));
        const QString line = outcomeLine(o, list[i]);
        if (!line.isEmpty()) ctx.log.append(line);
    }
    // Joining comes before the stop test because the workers hold references to this function's
    // locals.
    for (std::thread& t : threads) t.join();
    if (ctx.stopped()) return;
    ctx.log.append(QStringLiteral("图片去水印完成"));
}

void registerWatermarkTools(JobRegistry& r) {
    addQuickToggle(r, "watermark", "按钮_图片处理_去水印", "开始去水印", watermarkJob,
                   "把图片目录（含子目录）中每张图片的顶部或底部按比例裁掉（覆盖原图）");
}
