#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <memory>

#include "shell/preview.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

// The rows of a preview for a view: a model over the plan's own rows (nothing is copied per row, so a
// plan of 100,000 steps is shown at once), optionally only those left as they are. A path inside one
// of the plan's folders reads from that folder's name on ("改名/1.a.mp4"); its tooltip is the whole path.
class PreviewModel : public QAbstractTableModel {
    Q_OBJECT
   public:
    enum Column { WhatColumn, FromColumn, ToColumn, StatusColumn, ColumnCount };
    explicit PreviewModel(QObject* parent = nullptr);

    void setPreview(std::shared_ptr<const StepsPreview> preview);
    void setSkippedOnly(bool only);
    // The preview row shown at row.
    const PreviewRow& rowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

   private:
    QString shown(const QString& path) const;

    std::shared_ptr<const StepsPreview> preview_;
    struct Folder {
        QString path;   // without a trailing separator
        QString label;  // its name, which paths inside it start from
    };
    QList<Folder> folders_;  // empty: whole paths (folders of one name, or a root)
    bool skippedOnly_ = false;
    QList<int> skipped_;  // rows left as they are, when only those are shown
};

// The window's preview of one job: the counts, the steps in a list, what planning said, and the
// buttons to carry out exactly these steps, plan again, stop the planning or close. It only shows and
// asks; whoever opens it plans on a worker and runs the steps.
class PreviewDialog : public QDialog {
    Q_OBJECT
   public:
    // Object names, for tests and the window's style.
    static inline const QString kName = QStringLiteral("预览对话框");
    static inline const QString kCounts = QStringLiteral("标签_预览统计");
    static inline const QString kFolders = QStringLiteral("标签_预览目录");
    static inline const QString kList = QStringLiteral("列表_预览");
    static inline const QString kNotes = QStringLiteral("编辑框_预览说明");
    static inline const QString kSkippedOnly = QStringLiteral("选择框_只看跳过");
    static inline const QString kRunButton = QStringLiteral("按钮_按预览执行");
    static inline const QString kReplanButton = QStringLiteral("按钮_重新预览");
    static inline const QString kStopButton = QStringLiteral("按钮_停止预览");
    static inline const QString kCloseButton = QStringLiteral("按钮_关闭预览");
    static inline const QString kBusy = QStringLiteral("进度条_预览");
    // The lines of planning the dialog shows at most (the last ones); a run logs them all.
    static constexpr int kMaxNotes = 200;

    // title: the job as the user knows it (its page and group).
    explicit PreviewDialog(const QString& title, QWidget* parent = nullptr);

    // Planning runs: the list empties, the busy bar and 停止 show.
    void showPlanning();
    // Planning ended with preview (ready, refused or stopped).
    void showPreview(std::shared_ptr<const StepsPreview> preview);
    // A line above the list (why the steps cannot run now, ...).
    void showMessage(const QString& text);
    std::shared_ptr<const StepsPreview> preview() const { return preview_; }
    PreviewModel& model() { return model_; }

   Q_SIGNALS:
    void runRequested();  // 按列表执行: carry out exactly these steps
    void replanRequested();
    void stopRequested();  // 停止, or the dialog closed while planning

   protected:
    void reject() override;

   private:
    void fitColumns();

    PreviewModel model_;
    std::shared_ptr<const StepsPreview> preview_;
    bool planning_ = false;
    QLabel* counts_ = nullptr;
    QLabel* folders_ = nullptr;
    QLabel* message_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTreeView* view_ = nullptr;
    QCheckBox* skippedOnly_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* replan_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* close_ = nullptr;
};
