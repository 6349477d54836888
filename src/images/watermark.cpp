#include "tools/watermark.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "services/files.h"
#include "services/imagecheck.h"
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
    QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format == "jpg" || format == "jpe") format = "jpeg";
    return QImageWriter::supportedImageFormats().contains(format) ? format : QByteArray();
}

// Whole number of a percentage box; a text that is not one counts as 0.
int percentIn(JobContext& ctx, const QString& box) {
    return text::leadingNumber(ctx.form.text(box));
}

bool stopped(const StopToken* stop) {
    return stop && stop->stopRequested();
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
        case CropOutcome::Incomplete:
            return QStringLiteral("图片不完整或已损坏，未修改：") + shown;
        case CropOutcome::TooLarge:
            return o.reason + QStringLiteral("，未修改：") + shown;
        case CropOutcome::NotRegular:
            return QStringLiteral("不是普通文件（符号链接等），跳过：") + shown;
        case CropOutcome::Repeated:
            return QStringLiteral("与第%1张是同一个文件，跳过：").arg(o.reason) + shown;
        default:
            return {};
    }
}
}  // namespace

int keptRows(int height, int percent) {
    return int(double(height) * (1.0 - double(percent) / 100.0));
}

CropOutcome cropInPlace(const QString& path, int percent, CropSide side, const StopToken* stop) {
    const QByteArray format = writeFormat(path);
    if (format.isEmpty()) return {CropOutcome::Unsupported, {}};
    // Through a link the crop would land on a file outside the folder, or on one cropped already.
    if (!files::isRegularFile(path)) return {CropOutcome::NotRegular, {}};
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxFileBytes) return {CropOutcome::Unreadable, {}};
    QByteArray data = in.readAll();
    in.close();
    if (data.isEmpty()) return {CropOutcome::Unreadable, {}};
    if (!isCompleteImageData(data)) return {CropOutcome::Incomplete, {}};

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);  // the bottom the user sees, also for photos stored rotated
    const QSize stored = reader.size();
    if (!stored.isValid()) return {CropOutcome::Unreadable, {}};
    // Before any work: a small file may name a huge picture, which every path below would allocate.
    if (!withinPixelLimit(stored)) return {CropOutcome::TooLarge, pixelLimitText(stored)};
    PixelReservation memory(qint64(stored.width()) * stored.height(), stop);
    if (!memory.held()) return {CropOutcome::Stopped, {}};
    QString reason;

    jpegcrop::Header header;
    const bool jpeg = jpegcrop::readHeader(data, header);
    if (jpeg && format == "jpeg" && reader.transformation() == QImageIOHandler::TransformationNone) {
        const int rows = keptRows(header.height, percent);
        if (rows <= 0) return {CropOutcome::TooSmall, {}};
        const int top = side == CropSide::Top ? header.height - rows : 0;
        const jpegcrop::Cropped cropped = jpegcrop::cropRows(data, top, rows);
        if (cropped.kind == jpegcrop::Cropped::Damaged) return {CropOutcome::Incomplete, {}};
        if (cropped.kind == jpegcrop::Cropped::TooLarge) return {CropOutcome::TooLarge, cropped.why};
        if (cropped.kind == jpegcrop::Cropped::Done) {
            if (!files::replaceFile(path, cropped.jpeg, &reason)) return {CropOutcome::WriteFailed, reason};
            return {CropOutcome::Lossless, {}};
        }
    }
    // The decoder fills what a damaged JPEG lacks and says so only in a warning, so the scans are
    // checked first (the lossless crop above does that on its own).
    if (jpeg && !jpegcrop::decodesCleanly(data)) return {CropOutcome::Incomplete, {}};

    if (stopped(stop)) return {CropOutcome::Stopped, {}};
    allowDecodingUpToPixelLimit();
    QImage image = reader.read();
    if (image.isNull()) return {CropOutcome::Unreadable, {}};
    if (stopped(stop)) return {CropOutcome::Stopped, {}};
    const int rows = keptRows(image.height(), percent);
    if (rows <= 0) return {CropOutcome::TooSmall, {}};
    const int top = side == CropSide::Top ? image.height() - rows : 0;
    // The kept rows in place, not a copy: a large picture would need its memory twice.
    QImage kept(image.scanLine(top), image.width(), rows, image.bytesPerLine(), image.format());
    kept.setColorTable(image.colorTable());
    kept.setColorSpace(image.colorSpace());
    kept.setDotsPerMeterX(image.dotsPerMeterX());
    kept.setDotsPerMeterY(image.dotsPerMeterY());
    for (const QString& key : image.textKeys()) kept.setText(key, image.text(key));

    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, format);
    if (format == "jpeg") writer.setQuality(80);
    if (!writer.write(kept)) return {CropOutcome::WriteFailed, writer.errorString()};
    kept = QImage();
    image = QImage();
    if (!files::replaceFile(path, encoded, &reason)) return {CropOutcome::WriteFailed, reason};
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
    const QStringList list = listMaterial(ctx, folder, QStringLiteral("*.*g|*.bmp"), true);
    const qsizetype total = list.size();

    // Only regular files, each once: a link would carry the crop to the file it points at (outside
    // the folder, or one cropped already), and a folder reached twice would show its files twice.
    std::vector<CropOutcome> outcomes(static_cast<size_t>(total));
    std::vector<char> done(static_cast<size_t>(total), 0);
    std::vector<qsizetype> work;
    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < total; ++i) {
        if (!files::isRegularFile(list[i])) {
            outcomes[size_t(i)] = {CropOutcome::NotRegular, {}};
            done[size_t(i)] = 1;
            continue;
        }
        const QString key = files::entryKey(list[i]);
        if (!key.isEmpty()) {
            const auto first = seen.constFind(key);
            if (first != seen.constEnd()) {
                outcomes[size_t(i)] = {CropOutcome::Repeated, QString::number(*first + 1)};
                done[size_t(i)] = 1;
                continue;
            }
            seen.insert(key, i);
        }
        work.push_back(i);
    }

    // Pictures are cropped on every core; their lines are written in list order as they complete.
    std::mutex mutex;
    std::condition_variable cv;
    size_t next = 0;        // the next entry of work a worker takes; none is taken after a stop
    qsizetype running = 0;  // workers still taking pictures
    const auto crop = [&] {
        for (;;) {
            qsizetype i;
            {
                std::lock_guard lock(mutex);
                if (next >= work.size() || ctx.stopped()) break;
                i = work[next++];
            }
            CropOutcome o = cropInPlace(list[i], percent, side, &ctx.stop);
            std::lock_guard lock(mutex);
            outcomes[size_t(i)] = std::move(o);
            done[size_t(i)] = 1;
            cv.notify_all();
        }
        std::lock_guard lock(mutex);
        --running;
        cv.notify_all();
    };
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    const qsizetype workers = std::min<qsizetype>(cores, qsizetype(work.size()));
    std::vector<std::thread> threads;
    running = workers;
    for (qsizetype w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(crop);
        } catch (const std::exception&) {
            std::lock_guard lock(mutex);
            --running;  // fewer workers; the rest still finish the list
        }
    }
    if (threads.empty() && !work.empty()) {
        running = 1;
        crop();  // no thread to spare: this one does it all
    }

    bool cut = false;  // a picture before was left by a stop: later links and repeats get no line either
    for (qsizetype i = 0; i < total; ++i) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done[size_t(i)] || running == 0; });
        const CropOutcome o = outcomes[size_t(i)];
        // Not taken before the stop, or given up on it: the picture is as it was, and has no line.
        if (!done[size_t(i)] || o.kind == CropOutcome::Stopped) cut = true;
        if (cut && !o.changed()) continue;
        lock.unlock();
        ctx.log.append(QStringLiteral("处理%1/%2图片：").arg(i + 1).arg(total) + QDir::toNativeSeparators(list[i]));
        const QString line = outcomeLine(o, list[i]);
        if (!line.isEmpty()) ctx.log.append(line);
    }
    for (std::thread& t : threads) t.join();
    if (ctx.stopped()) return;
    ctx.log.append(QStringLiteral("图片去水印完成"));
}

void registerWatermarkTools(JobRegistry& r) {
    addQuickToggle(r, "watermark", "按钮_图片处理_去水印", "开始去水印", watermarkJob,
                   "把图片目录（含子目录）中每张图片的顶部或底部按比例裁掉（覆盖原图）");
}
