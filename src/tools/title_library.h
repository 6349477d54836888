#pragma once

#include <QString>
#include <QStringList>

class JobRegistry;
struct JobContext;

// Page "标题库处理" of the quick tools window: a title library (one title per line) multiplied, cleaned
// and used to rename the videos of a folder.

enum class FissionMode { Prefix, Suffix, Number };

// Every title times every addition: keyword + separator + title, title + separator + keyword, or
// title + separator + 1..count. The titles themselves are not kept.
QStringList fissionLines(const QStringList& titles, FissionMode mode, const QStringList& keywords, int count,
                         const QString& separator);

struct CleanOptions {
    bool mentions = false;   // "@name"
    bool topics = false;     // "#tag"
    bool numbering = false;  // (1), （2）, leading "3.", _4 / -5, runs of 8+ letters and digits
    bool listed = false;
    QString listedTexts;  // one text per line, removed wherever it stands (exact case)
};
// The library text with mentions, topics, numbering and the listed texts removed, in that order.
QString cleanTitles(const QString& library, const CleanOptions& options);

// A title as a video file name: characters file names cannot hold become full-width look-alikes or go.
QString titleFileName(const QString& title);

// The library text of the last fission of this program run (empty before the first); it outlives the
// window. forgetTitleBackup() is for tests.
QString titleBackup();
void forgetTitleBackup();

// The explanatory text the result box starts with.
QString titleCleanExample();

void fissionJob(JobContext& ctx);
void restoreTitlesJob(JobContext& ctx);
void cleanTitlesJob(JobContext& ctx);
void renameFromTitlesJob(JobContext& ctx);

void registerTitleLibraryTools(JobRegistry& r);
