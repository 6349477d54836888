#pragma once

#include <QString>
#include <QStringList>

class JobRegistry;

// The transcode boxes as typed; they reach FFmpeg unchecked, each as one argument.
struct TranscodeSettings {
    QString width = QStringLiteral("1080");
    QString height = QStringLiteral("1920");
    QString bitRate = QStringLiteral("3.8M");
    QString frameRate = QStringLiteral("30");
    bool forceRateAndBitRate = true;
    bool gpu = false;
};

// One file's FFmpeg command as an argument list, program first. Paths are inserted whole, so their
// text never changes what the command does.
QStringList transcodeArguments(const QString& ffmpeg, const QString& source, const QString& output,
                               const TranscodeSettings& settings);
// Cover command: variant 1 seeks before the input, variant 2 after it.
QStringList screenshotArguments(int variant, const QString& ffmpeg, const QString& video, const QString& cover,
                                qint64 second);
// HH:MM:SS of a second count, whole days dropped.
QString timeText(qint64 second);
// The second drawn from the two boxes' texts, each read from its leading digits (none: 0), in either order.
qint64 drawSecond(const QString& low, const QString& high);
// Every file below folder: subfolders depth first (each before its own subfolders), the folder's own
// files last. Nothing at or below skipFolder is listed.
QStringList transcodeListing(const QString& folder, const QString& skipFolder, QStringList* notUtf8Folders = nullptr);

// transcode and screenshots, the two toggles of the quick tools' editing page.
void registerVideoTools(JobRegistry& registry);
