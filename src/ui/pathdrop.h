#pragma once

#include <QStringList>

#include "shell/tool.h"

class QMimeData;
class QWidget;

namespace ui {
// The local paths a drag carries: the addresses of its URL list, or of its text when every line of it
// is an address (a file:// address pasted from a browser or a terminal). A drag that carries any
// address that is not a file on this machine (https://, smb://, file://otherhost/) gives none and sets
// *refused; a plain text gives none and leaves it false.
QStringList droppedPaths(const QMimeData& data, bool* refused);

// Lets box, a QLineEdit or a QPlainTextEdit, take files and folders dropped on it: Folder fills a
// line with the dropped folder (a file's folder), Files adds every dropped path to a multi-line box,
// one per line (on a single line: the first path). What was there before stays (multi-line) or can be
// had back with Ctrl+Z (a line); a refused drag shows the no-drop pointer and changes nothing. Plain
// text is dropped as the box would take it anyway.
void takeDroppedPaths(QWidget* box, Layout::Drop what);
}  // namespace ui
