// The preview of a large plan: the time from a plan ready (its rows built on the worker) to the list
// shown and painted, for 100,000 steps, next to a QTableWidget filled row by row with the same rows;
// rounds alternate between the two. Also the worker's part: the rows of a plan of that many steps.
// Prints figures; never fails on them.
//
//   bench_preview [--rows N] [--runs N]        (QT_QPA_PLATFORM=offscreen without a display)
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QTreeView>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_common.h"
#include "journal/plan.h"
#include "ui/previewdialog.h"

namespace {
int option(const QStringList& args, const char* name, int fallback) {
    const qsizetype i = args.indexOf(QString::fromLatin1(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

// Waits for the first paint of a widget.
struct Painted : QObject {
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) seen = true;
        return false;
    }
};

void untilPainted(QWidget* viewport) {
    Painted p;
    viewport->installEventFilter(&p);
    while (!p.seen) QApplication::processEvents(QEventLoop::AllEvents, 5);
    viewport->removeEventFilter(&p);
}

// A plan of renames in one folder of material, as strip-leading makes them: one in a hundred skipped.
journal::Plan renames(int n) {
    journal::Plan plan;
    plan.reserve(n);
    const QString folder = QStringLiteral("/home/user/素材/2026-03 批量下载的视频");
    for (int i = 0; i < n; ++i) {
        const QString from = folder + QStringLiteral("/%1.汽车评测第%2集（高清）.mp4").arg(i).arg(i % 977);
        const QString to = folder + QStringLiteral("/汽车评测第%1集（高清）.mp4").arg(i);
        if (i % 100 == 99)
            plan << journal::skipped({journal::Kind::Move, from, to}, journal::kNameTaken);
        else
            plan << journal::Action{.step = {journal::Kind::Move, from, to}};
    }
    return plan;
}

double dialogMs(const std::shared_ptr<const StepsPreview>& preview, QWidget* parent) {
    QElapsedTimer t;
    t.start();
    auto* dialog = new PreviewDialog(QStringLiteral("文件改名：批量处理标题名前的数字"), parent);
    dialog->showPreview(preview);
    dialog->show();
    untilPainted(dialog->findChild<QTreeView*>(PreviewDialog::kList)->viewport());
    const double ms = double(t.nsecsElapsed()) / 1e6;
    delete dialog;
    return ms;
}

// What the preview is built not to be: every row made as items of a QTableWidget.
double tableWidgetMs(const StepsPreview& preview, QWidget* parent) {
    QElapsedTimer t;
    t.start();
    auto* table = new QTableWidget(parent);
    table->setWindowFlag(Qt::Window);
    table->setColumnCount(4);
    table->setRowCount(int(preview.rows.size()));
    for (int r = 0; r < preview.rows.size(); ++r) {
        const PreviewRow& row = preview.rows[r];
        table->setItem(r, 0, new QTableWidgetItem(row.what));
        table->setItem(r, 1, new QTableWidgetItem(row.from));
        table->setItem(r, 2, new QTableWidgetItem(row.to));
        table->setItem(r, 3, new QTableWidgetItem(row.taken() ? kWillRun : row.status));
    }
    table->resize(1040, 640);
    table->show();
    untilPainted(table->viewport());
    const double ms = double(t.nsecsElapsed()) / 1e6;
    delete table;
    return ms;
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = option(args, "--rows", 100'000);
    const int runs = std::max(5, option(args, "--runs", 7));

    const journal::Plan plan = renames(rows);
    const double rowsMs = medianMs(runs, [&] { (void)journal::previewRows(plan); });
    auto preview = std::make_shared<StepsPreview>();
    preview->ready = true;
    preview->folders = {QStringLiteral("/home/user/素材/2026-03 批量下载的视频")};
    preview->rows = journal::previewRows(plan);
    preview->run = [](JobContext&) {};

    QWidget parent;
    parent.resize(1200, 720);
    parent.show();
    dialogMs(preview, &parent);  // the first dialog loads fonts and styles once
    std::vector<double> ours, table, ratios;
    for (int r = 0; r < runs; ++r) {
        const double a = dialogMs(preview, &parent);
        const double b = tableWidgetMs(*preview, &parent);
        ours.push_back(a);
        table.push_back(b);
        ratios.push_back(b / a);
    }
    std::printf("preview of %d steps (%d rounds, load %s)\n", rows, runs, qPrintable(loadText()));
    std::printf("  rows from the plan (worker):            median %8.1f ms\n", rowsMs);
    std::printf("  plan ready -> list shown (model/view):  median %8.1f ms\n", median(ours));
    std::printf("  the same rows in a QTableWidget:        median %8.1f ms\n", median(table));
    std::printf("  QTableWidget / model-view:              median %8.1fx\n", median(ratios));
    return 0;
}
