#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

struct JobContext;

// What the transcode and the screenshot jobs share; only src/video/ includes this.
namespace video::shared {

// Names FFmpeg writes to before a result is moved into place; never listed as material.
inline const QString kPartPrefix = QStringLiteral(".~zelvor-part-");
// The highest second a box is read as.
constexpr qint64 kMaxSecond = 1'000'000'000;

// A box's leading digits as a whole number, at most kMaxSecond.
qint64 wholeNumber(const QString& box);
// FFmpeg's own reporting options go right after the program.
QStringList withReporting(QStringList args, const QStringList& reporting);
// True when path is a regular file with something in it.
bool nonEmptyFile(const QString& path);
// The folder a tool walks; empty after one refusal line when it is unset or missing (files::materialFolder).
QString existingMaterialFolder(JobContext& ctx, const QString& box);
// The part files of FFmpeg runs that were killed (a running job's own are held and stay); how many went.
int removeKilledRunsParts(const QString& folder, bool subfolders);

// Without a window nobody sees the bar, so a line says how far the run is, at most every 5 seconds.
class HeadlessProgress {
   public:
    explicit HeadlessProgress(JobContext& ctx);
    void say(const QString& line);

   private:
    JobContext& ctx_;
    QElapsedTimer since_;
};

}  // namespace video::shared
