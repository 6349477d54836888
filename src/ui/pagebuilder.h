#pragma once

#include <QHash>

#include "shell/tool.h"

class Form;
class QWidget;

namespace ui {
// A tool's page as widgets, each named after its control so that FormBinding finds it, with the
// tooltips the layout declares. The boxes the pickers fill, and those the layout says so of, take
// dropped folders and files. previews: the 预览 button that stands just before each start button (by
// the start button's name).
QWidget* buildPage(Form& form, const Layout& layout, const QList<FolderPick>& pickers = {},
                   const QHash<QString, QString>& previews = {});
inline const QString kPreviewTip =
    QStringLiteral("先列出这个功能将要移动、改名、替换或删除的文件和原因，不改动任何文件；确认后可按列表执行");
// The page inside a frameless scroll area that follows its size: a page larger than the room it
// gets scrolls instead of being cut.
QWidget* scrolled(QWidget* page);
}  // namespace ui
