/*
 * Shows a planned set of file steps as a table, with its counts, folders and planning notes, and
 * reports what the user asks for next by signal. The dialog alternates between two states:
 * planning, with an empty list and a stop button, and planned, where the list, the notes and the
 * run button follow from the result. Dialog and model share one read-only preview by pointer, and
 * the table reads its cells straight from it. The dialog runs no steps itself; its owner answers
 * the signals by calling back into it.
 */
#include "ui/previewdialog.h"

#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>

#include "shell/runlog.h"
#include "ui/builders.h"
#include "ui/windowplace.h"

namespace {
// What the dialog asks for on a screen with room for it; a smaller screen gets less (placeWindow).
constexpr QSize kDefaultSize{1040, 640};

QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(escapeControls(path));
}
}  // namespace

PreviewModel::PreviewModel(QObject* parent) : QAbstractTableModel(parent) {}

// Accepts null, which empties the table. The folder labels and the row filter are both derived
// from the preview, so they are rebuilt inside the same model reset; a view never sees new rows
// through old indexes.
void PreviewModel::setPreview(std::shared_ptr<const StepsPreview> preview) {
    beginResetModel();
    preview_ = std::move(preview);
    folders_.clear();
    QSet<QString> labels;
    for (const QString& f : preview_ ? preview_->folders : QStringList()) {
        // Cleaning drops a trailing slash, which would leave fileName() empty: "/data/改名/" becomes
        // "/data/改名" with label "改名". Only a root still has an empty label.
        const QString path = QDir::cleanPath(f);
        const QString label = QFileInfo(path).fileName();
        // Two folders of one name would read alike: then every path is shown whole.
        if (label.isEmpty() || labels.contains(label)) {
            folders_.clear();
            break;
        }
        labels.insert(label);
        folders_ << Folder{path, label};
    }
    // Holds indexes into the preview's rows, in plan order. With rows taken, skipped, taken,
    // skipped it becomes 1, 3, so row 1 of the filtered table is row 3 of the plan.
    skipped_.clear();
    if (skippedOnly_ && preview_)
        for (int i = 0; i < preview_->rows.size(); ++i)
            if (!preview_->rows[i].taken()) skipped_ << i;
    endResetModel();
}

void PreviewModel::setSkippedOnly(bool only) {
    // An unchanged filter must not reset the model, since a reset costs the view its selection.
    if (only == skippedOnly_) return;
    skippedOnly_ = only;
    setPreview(preview_);
}

// The first folder that contains the path decides its label; a path in none of them is shown
// whole.
QString PreviewModel::shown(const QString& path) const {
    for (const Folder& f : folders_) {
        if (path == f.path) return escapeControls(f.label);
        // The slash test keeps a sibling with the same beginning out: for folder "/d/改名",
        // "/d/改名/1.mp4" reads "改名/1.mp4", while "/d/改名2/1.mp4" has "2" at that position and does
        // not match.
        if (path.size() > f.path.size() && path.startsWith(f.path) && path[f.path.size()] == u'/')
            return QDir::toNativeSeparators(escapeControls(f.label + path.mid(f.path.size())));
    }
    return shownPath(path);
}

// Needs a preview and a row below rowCount(); neither is checked here.
const PreviewRow& PreviewModel::rowAt(int row) const {
    return preview_->rows[skippedOnly_ ? skipped_[row] : row];
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children. The tree view asks this for each row as a parent, and a nonzero
    // answer would nest the table inside itself.
    if (parent.isValid() || !preview_) return 0;
    return skippedOnly_ ? int(skipped_.size()) : int(preview_->rows.size());
}

int PreviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
    // The row check also covers a missing preview, because rowCount() is then 0 and rowAt() is not
    // reached.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PreviewRow& r = rowAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            switch (index.column()) {
                case WhatColumn:
                    return r.what;
                case FromColumn:
                    return role == Qt::DisplayRole ? shown(r.from) : shownPath(r.from);
                case ToColumn:
                    return role == Qt::DisplayRole ? shown(r.to) : shownPath(r.to);
                case StatusColumn:
                    return r.taken() ? kWillRun : r.status;
            }
            break;
        case Qt::ForegroundRole:
            if (index.column() == StatusColumn) return r.taken() ? QColor(0x1e, 0x7e, 0x34) : QColor(0xb3, 0x26, 0x1e);
            break;
        // Whether the step will run, as a bool, so that code reading the model need not compare
        // the status text.
        case Qt::UserRole:
            return r.taken();
    }
    return {};
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case WhatColumn:
            return QStringLiteral("操作");
        case FromColumn:
            return QStringLiteral("原位置");
        case ToColumn:
            return QStringLiteral("新位置");
        case StatusColumn:
            return QStringLiteral("状态");
    }
    return {};
}

// The dialog deletes itself when closed, so it must be created with new, and its owner must not
// use a plain pointer to it afterwards.
PreviewDialog::PreviewDialog(const QString& title, QWidget* parent) : QDialog(parent) {
    setObjectName(kName);
    setWindowTitle(QStringLiteral("预览：") + title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    counts_ = ui::named<QLabel>(kCounts);
    QFont bold = counts_->font();
    bold.setBold(true);
    counts_->setFont(bold);
    counts_->setWordWrap(true);
    folders_ = ui::named<QLabel>(kFolders);
    folders_->setWordWrap(true);
    folders_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_ = new QLabel;
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #b3261e;"));
    message_->hide();
    busy_ = ui::named<QProgressBar>(kBusy);
    // An empty range makes the bar show activity without a percentage, as the number of steps is
    // not known yet.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumHeight(busy_->fontMetrics().height());

    view_ = ui::named<QTreeView>(kList);
    view_->setModel(&model_);
    // Every row one line high: the view never measures rows, so a long list opens and scrolls at once.
    view_->setUniformRowHeights(true);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setAllColumnsShowFocus(true);
    view_->setAlternatingRowColors(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionResizeMode(PreviewModel::FromColumn, QHeaderView::Stretch);
    view_->header()->setSectionResizeMode(PreviewModel::ToColumn, QHeaderView::Stretch);

    skippedOnly_ = ui::named<QCheckBox>(kSkippedOnly);
    skippedOnly_->setText(QStringLiteral("只看跳过的"));
    connect(skippedOnly_, &QCheckBox::toggled, this, [this](bool on) { model_.setSkippedOnly(on); });

    notes_ = ui::named<QPlainTextEdit>(kNotes);
    notes_->setReadOnly(true);
    notes_->setLineWrapMode(QPlainTextEdit::NoWrap);
    notes_->setFixedHeight(notes_->fontMetrics().lineSpacing() * 4 + 2 * notes_->frameWidth() + 8);
    notes_->setToolTip(QStringLiteral("列出步骤时的提示；按预览执行时这些提示也写入日志"));
    notes_->hide();

    replan_ = ui::named<QPushButton>(kReplanButton);
    replan_->setText(QStringLiteral("重新预览"));
    replan_->setToolTip(QStringLiteral("按目录现在的内容和页面上现在的设置重新列出步骤"));
    stop_ = ui::named<QPushButton>(kStopButton);
    stop_->setText(QStringLiteral("停止"));
    run_ = ui::named<QPushButton>(kRunButton);
    run_->setText(QStringLiteral("按预览执行"));
    run_->setToolTip(
        QStringLiteral("执行上面列出的步骤（可撤销）：每一步执行前再检查一次，预览后改动过或已不在的文件、"
                       "已被占用的目标都会跳过，并在日志中说明"));
    close_ = ui::named<QPushButton>(kCloseButton);
    close_->setText(QStringLiteral("关闭"));
    // Enter never starts moving files by accident.
    for (QPushButton* b : {replan_, stop_, run_, close_}) {
        // Both flags are needed: push buttons in a dialog are auto-default, so Enter would press
        // one even when none is set as default.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(replan_, &QPushButton::clicked, this, &PreviewDialog::replanRequested);
    connect(stop_, &QPushButton::clicked, this, [this] {
        // One click sends one request. The button stays disabled until showPlanning() enables it
        // again.
        stop_->setEnabled(false);
        counts_->setText(QStringLiteral("正在停止…"));
        Q_EMIT stopRequested();
    });
    connect(run_, &QPushButton::clicked, this, &PreviewDialog::runRequested);
    connect(close_, &QPushButton::clicked, this, &PreviewDialog::reject);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(skippedOnly_);
    filterRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(replan_);
    buttons->addStretch(1);
    buttons->addWidget(stop_);
    buttons->addWidget(run_);
    buttons->addWidget(close_);
    auto* v = new QVBoxLayout(this);
    v->addWidget(counts_);
    v->addWidget(folders_);
    v->addWidget(message_);
    v->addWidget(busy_);
    v->addWidget(view_, 1);
    v->addLayout(filterRow);
    v->addWidget(notes_);
    v->addLayout(buttons);
    ui::placeWindow(this, {}, kDefaultSize);
    showPlanning();
}

// Only changes what is displayed; starting the planning is up to the caller. The old preview is
// released here, so preview() returns null until showPreview().
void PreviewDialog::showPlanning() {
    planning_ = true;
    preview_.reset();
    model_.setPreview(nullptr);
    counts_->setText(QStringLiteral("正在列出将要执行的步骤…（不会改动任何文件）"));
    folders_->clear();
    folders_->hide();
    message_->hide();
    notes_->clear();
    notes_->hide();
    busy_->show();
    stop_->show();
    stop_->setEnabled(true);
    run_->setEnabled(false);
    replan_->setEnabled(false);
}

// The preview must not be null, even for a stopped or refused planning: it is dereferenced below.
void PreviewDialog::showPreview(std::shared_ptr<const StepsPreview> preview) {
    planning_ = false;
    preview_ = std::move(preview);
    busy_->hide();
    stop_->hide();
    replan_->setEnabled(true);
    message_->hide();
    const StepsPreview& p = *preview_;
    // Stopped is tested first, so that a planning the user ended is not reported as a failure. For
    // a refusal, the last planning line serves as the reason.
    if (p.stopped)
        counts_->setText(QStringLiteral("已停止预览，没有列出步骤"));
    else if (!p.ready)
        counts_->setText(p.lines.isEmpty() ? QStringLiteral("无法预览")
                                           : QStringLiteral("无法预览：") + escapeControls(p.lines.last()));
    else
        counts_->setText(p.countsLine());
    QStringList shown;
    for (const QString& f : p.folders) shown << shownPath(f);
    folders_->setText(QStringLiteral("目录：") + shown.join(QStringLiteral("；")));
    folders_->setVisible(!shown.isEmpty());

    // A preview that is not ready lists no rows, yet the dialog keeps it, so its notes can still
    // be read.
    model_.setPreview(p.ready ? preview_ : nullptr);
    fitColumns();

    const qsizetype total = p.lines.size();
    if (total > 0) {
        // With 250 lines this starts at 50 and keeps the last 200, with a heading line added above
        // them; with 5 lines the start is held at 0 and all are kept.
        QStringList lines = p.lines.mid(std::max<qsizetype>(0, total - kMaxNotes));
        if (total > kMaxNotes)
            lines.prepend(QStringLiteral("（列出步骤时共有%1行提示，这里是最后%2行；按预览执行时全部写入日志）")
                              .arg(total)
                              .arg(kMaxNotes));
        for (QString& l : lines) l = escapeControls(l);
        notes_->setPlainText(lines.join(u'\n'));
        notes_->show();
    } else {
        notes_->hide();
    }
    // A plan whose steps are all skipped leaves nothing to run, so the button stays disabled.
    run_->setEnabled(p.ready && p.run && p.takenCount() > 0);
}

// An empty text hides the line. Both showPlanning() and showPreview() hide it too, so a message
// has to be set after them.
void PreviewDialog::showMessage(const QString& text) {
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
}

// Escape, the close button and the window's own close all end here. Clearing the flag keeps a
// second call from asking for the stop again.
void PreviewDialog::reject() {
    if (planning_) Q_EMIT stopRequested();
    planning_ = false;
    QDialog::reject();
}

void PreviewDialog::fitColumns() {
    // The short columns take their longest word; the paths share the rest.
    QSet<QString> whats{model_.headerData(PreviewModel::WhatColumn, Qt::Horizontal).toString()};
    // Sets, so that a repeated word is measured once however many rows there are. Taken rows add
    // nothing, as they show kWillRun, already included.
    QSet<QString> statuses{kWillRun, model_.headerData(PreviewModel::StatusColumn, Qt::Horizontal).toString()};
    if (preview_)
        for (const PreviewRow& r : preview_->rows) {
            whats.insert(r.what);
            if (!r.taken()) statuses.insert(r.status);
        }
    const QFontMetrics fm = view_->fontMetrics();
    const auto widest = [&](const QSet<QString>& words) {
        int w = 0;
        for (const QString& s : words) w = std::max(w, fm.horizontalAdvance(s));
        return w + fm.horizontalAdvance(QStringLiteral("MM"));
    };
    // At a width of 1040 each short column gets at most 260, so together they leave at least about
    // half for the paths. Longer words are elided and can be read in the tooltip.
    const int limit = width() / 4;
    view_->setColumnWidth(PreviewModel::WhatColumn, std::min(widest(whats), limit));
    view_->setColumnWidth(PreviewModel::StatusColumn, std::min(widest(statuses), limit));
}
