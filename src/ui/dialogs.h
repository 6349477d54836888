#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// Modal dialogs go through here so that widget tests can answer them instead of a person.
namespace Dialogs {
// The folder picker: the chosen folder without a trailing separator, or empty when cancelled.
QString pickFolder(QWidget* parent, const QString& prompt);
void information(QWidget* parent, const QString& title, const QString& text);
bool question(QWidget* parent, const QString& title, const QString& text);
// Shows path in the system's file browser (xdg-open on Linux, run without waiting). failed gets one
// short reason, on this thread, when none could show it: no file browser, or xdg-open ended with an
// error within 10 s (its exit status and last words); an end after that is not reported, nor one after
// owner is gone (xdg-open goes with it). UI thread only.
void openFolder(QObject* owner, const QString& path, std::function<void(const QString& why)> failed);
// An OK/Cancel box owned by parent that does not block: done(true) on OK, done(false) on Cancel or
// close. A test answer ("ok" or "yes" for OK) calls done at once.
void askOkCancel(QWidget* parent, const QString& title, const QString& text, std::function<void(bool)> done);

// Test seam: the next dialog returns this answer at once (folder path, or "yes"/"no"/"ok").
void setNextAnswer(const QString& answer);
void clearAnswers();
// Tests: what the last openFolder was asked to open.
QString lastOpened();
// Tests: openFolder reports that no file browser answered (offscreen it otherwise reports success).
void setOpenFolderFails(bool fails);
}  // namespace Dialogs
