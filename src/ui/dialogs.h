#pragma once

#include <QString>
#include <QWidget>

// Modal dialogs go through here so that widget tests can answer them instead of a person.
namespace Dialogs {
// The folder picker: the chosen folder without a trailing separator, or empty when cancelled.
QString pickFolder(QWidget* parent, const QString& prompt);
void information(QWidget* parent, const QString& title, const QString& text);
bool question(QWidget* parent, const QString& title, const QString& text);
bool openFolder(const QString& path);

// Test seam: the next dialog returns this answer at once (folder path, or "yes"/"no"/"ok").
void setNextAnswer(const QString& answer);
void clearAnswers();
// Tests: what the last openFolder was asked to open.
QString lastOpened();
}  // namespace Dialogs
