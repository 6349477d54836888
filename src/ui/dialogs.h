#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// Modal dialogs go through here so that widget tests can answer them instead of a person.
namespace Dialogs {
// The folder picker: the chosen folder without a trailing separator, or empty when cancelled. It
// opens in startFolder(current), current being what the box it fills holds now.
QString pickFolder(QWidget* parent, const QString& prompt, const QString& current = {});
// Where a picker opens: the folder the box names (a file's folder, a file:// address's path) when it
// is there, else the folder last picked in this run, else the home folder; never the process's
// working folder (a relative path in the box is not looked up).
QString startFolder(const QString& current);
void information(QWidget* parent, const QString& title, const QString& text);
bool question(QWidget* parent, const QString& title, const QString& text);
// A question with two buttons of its own words (yes: e.g. "停止并退出", no: "取消"); true for yes.
// The no button is the default and Esc answers it, so a stray Enter never takes the weighty way.
bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& yes, const QString& no);
// Shows path in the system's file browser (xdg-open on Linux, run without waiting). failed gets one
// short reason, on this thread, when none could show it: no file browser, or xdg-open ended with an
// error within 10 s (its exit status and last words); an end after that is not reported, nor one after
// owner is gone (xdg-open goes with it). UI thread only.
void openFolder(QObject* owner, const QString& path, std::function<void(const QString& why)> failed);
// A job's question (each asks whether to go on: download, upgrade, undo) as a 是/否 box owned by
// parent that does not block: done(true) on 是, done(false) on 否, Esc or close. A test answer ("ok"
// or "yes" for 是) calls done at once.
void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void(bool)> done);

// Test seam: the next dialog returns this answer at once (folder path, or "yes"/"no"/"ok").
void setNextAnswer(const QString& answer);
// Drops the answers not taken, the last question and the folder last picked, as a new run of the
// program starts.
void clearAnswers();
// Tests: the text of the last question asked (also one a test answered); empty after clearAnswers.
QString lastQuestion();
// Tests: the folder the last picker opened in (also when a test answered it).
QString lastPickerStart();
// Tests: what the last openFolder was asked to open.
QString lastOpened();
// Tests: openFolder reports that no file browser answered (offscreen it otherwise reports success).
void setOpenFolderFails(bool fails);
}  // namespace Dialogs
