#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <initializer_list>

#include "shell/form.h"

namespace platform {
class GlobalHotkeys;
}
class JobRegistry;
class LogSink;

// How a page arranges its controls: a small tree that the windows turn into Qt layouts. It is data,
// so a tool declares its page beside its controls and jobs, and zelvor-cli (which has no widgets)
// reads the same declaration.
struct Layout {
    enum class Kind {
        Control,  // the widget of a control of the window's table (kind from the table)
        Text,     // a fixed caption that is no control
        Hint,     // a fixed, wrapping note that is no control
        Stretch,  // empty space that takes what is left
        Column,   // children top to bottom
        Row,      // children left to right
        Form,     // rows of "label: child"; a child without a label spans the row
        Grid,     // children at their cells
        Group,    // the group box control `name` holding its one child layout
        InnerTab  // a tab control `name` with one page captioned `text` holding its one child layout
    };
    Kind kind = Kind::Column;
    QString name;         // Control, Group, InnerTab: the control name
    QString text;         // Text, Hint: the words; InnerTab: the page caption
    QString label;        // inside a Form: the row's label
    QString toolTip;      // Control: what the value does and its unit, shown when the pointer rests on it
    QList<Layout> children;

    // What a box takes when files or folders are dropped on it (the boxes a folder picker fills take a
    // folder without saying so).
    enum class Drop {
        Nothing,  // only what is typed or pasted
        Folder,   // one folder: a dropped folder, or the folder of a dropped file
        Files     // a multi-line box: every dropped file or folder, one per line
    };
    Drop drop = Drop::Nothing;

    // Hints for the window; zero or false: the widget's own.
    int stretch = 0;        // share of its parent row or column
    int maxWidth = 0;
    int minWidth = 0;
    int minHeight = 0;
    bool tall = false;      // a start button: taller than the rest
    bool readOnly = false;  // a box that only shows results
    bool password = false;  // a box whose text is not shown
    bool top = false;       // aligned to the top of its row
    bool packed = false;    // Row: kept at its left, the rest of the line left empty
    int editableColumn = -1;  // report list: the one column a person may correct
    // A check or radio box with an edit box laid over the blank run of its caption that follows
    // `embedBefore` ("限制字数最高多 [30] 字").
    QString embedded, embedBefore, embedBlanks;
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;  // inside a Grid
    QList<int> columnStretch;                               // Grid

    Layout& stretchBy(int n) { stretch = n; return *this; }
    Layout& width(int n) { maxWidth = n; return *this; }
    Layout& atLeast(int w, int h = 0) { minWidth = w; minHeight = h; return *this; }
    Layout& asStart() { tall = true; return *this; }
    Layout& showOnly() { readOnly = true; return *this; }
    Layout& hidden() { password = true; return *this; }
    Layout& alignTop() { top = true; return *this; }
    Layout& at(int r, int c, int rs = 1, int cs = 1) { row = r; column = c; rowSpan = rs; columnSpan = cs; return *this; }
    Layout& withEditableColumn(int c) { editableColumn = c; return *this; }
    Layout& tip(const QString& words) { toolTip = words; return *this; }
    Layout& takesFolder() { drop = Drop::Folder; return *this; }
    Layout& takesFiles() { drop = Drop::Files; return *this; }
    Layout& embedding(const QString& box, const QString& before, const QString& blanks) {
        embedded = box;
        embedBefore = before;
        embedBlanks = blanks;
        return *this;
    }
};

// Building a page's layout reads like the page: column({row({...}), group(name, form({...}))}).
namespace lay {
inline Layout control(const QString& name) { return {.kind = Layout::Kind::Control, .name = name}; }
// A start button: taller than the other buttons.
inline Layout start(const QString& name) { return control(name).asStart(); }
inline Layout text(const QString& words) { return {.kind = Layout::Kind::Text, .text = words}; }
inline Layout hint(const QString& words) { return {.kind = Layout::Kind::Hint, .text = words}; }
inline Layout stretch(int n = 1) { return Layout{.kind = Layout::Kind::Stretch}.stretchBy(n); }
inline Layout column(std::initializer_list<Layout> items) { return {.kind = Layout::Kind::Column, .children = items}; }
inline Layout row(std::initializer_list<Layout> items) { return {.kind = Layout::Kind::Row, .children = items}; }
// A row kept at the left edge.
inline Layout packedRow(std::initializer_list<Layout> items) {
    Layout l = row(items);
    l.packed = true;
    return l;
}
inline Layout form(std::initializer_list<Layout> items) { return {.kind = Layout::Kind::Form, .children = items}; }
// A row of a form: its label, then what stands beside it.
inline Layout field(const QString& label, Layout item) {
    item.label = label;
    return item;
}
inline Layout grid(std::initializer_list<Layout> cells, QList<int> columnStretch = {}) {
    Layout l{.kind = Layout::Kind::Grid, .children = cells};
    l.columnStretch = std::move(columnStretch);
    return l;
}
inline Layout group(const QString& name, Layout inside) {
    return {.kind = Layout::Kind::Group, .name = name, .children = {std::move(inside)}};
}
inline Layout innerTab(const QString& name, const QString& caption, Layout inside) {
    return {.kind = Layout::Kind::InnerTab, .name = name, .text = caption, .children = {std::move(inside)}};
}
}  // namespace lay

// A folder picker button: its prompt (empty: the picker's own title) and the box a chosen folder goes into.
struct FolderPick {
    QString button;
    QString prompt;
    QString target;
};

// Run whenever the control changes (typed, pasted, restored or set by a job), on the window's thread.
struct ChangeHook {
    QString control;
    std::function<void(Form&, LogSink&)> run;
};

// A box whose value lives in the system keyring under `key`, never in the window's state file.
struct SecretBox {
    QString box;
    QString key;
    QString unkeptLine;  // logged when the keyring cannot keep a value that is not empty
};

// Keys a tool holds system-wide while its window is open. A click on `button` (re)grabs them with the
// window's hotkeys, made at the first click and released when the window closes; a pressed key starts
// the job of the button buttonFor names.
struct GlobalKeys {
    QString button;  // empty: the tool holds no keys
    std::function<void(Form&, platform::GlobalHotkeys&)> grab;
    std::function<QString(const Form&, int id)> buttonFor;  // empty for a key the tool does not hold
};

// One tool: its page on one window, the names of its controls (constants in the tool's own header),
// its jobs and what it does when a value changes. The windows and zelvor-cli are built from the list
// of registered tools; nothing else names a tool's controls.
struct ToolModule {
    QString window;         // "main" or "quick"
    int position = -1;      // the page's place in the window's tab control; -1: no page (frame buttons)
    QString caption;        // the page's tab caption
    ControlTable controls;  // the page's controls in screen order
    Layout page;
    QList<FolderPick> pickers;
    QList<ChangeHook> hooks;
    QList<SecretBox> secrets;
    std::function<void(Form&)> attach;         // once per window Form, when it is made
    std::function<void(JobRegistry&)> jobs;    // adds the tool's jobs
    QString enterJob;  // the job started (unless it runs) whenever the page is entered
    GlobalKeys hotkeys;
};
