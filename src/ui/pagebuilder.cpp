/*
 * Turns a Layout tree into live Qt widgets, taking the kind and caption of a control from the
 * Form's table. buildPage makes a short-lived Builder whose widget() and box() call each other
 * down the tree: containers such as rows and grids become bare layouts, other nodes become
 * widgets. Named controls go through control(), which also adds drop targets and preview buttons.
 * Apart from progress bars, which follow the Form by themselves, no values are filled in here.
 * Widgets start without a parent and get one when their layout is set on a widget.
 */
#include "ui/pagebuilder.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "shell/form.h"
#include "ui/builders.h"
#include "ui/pathdrop.h"

namespace ui {
namespace {
using Kind = Layout::Kind;

// Decides whether a parent adds the node as a layout or as a widget. A kind listed here needs its
// own case in box(): the defaults of widget() and box() hand a node to each other.
bool isBox(const Layout& l) {
    return l.kind == Kind::Column || l.kind == Kind::Row || l.kind == Kind::Form || l.kind == Kind::Grid;
}

// A bar that shows its caption as it stands: QProgressBar's own format would read "%p", "%v" and "%m"
// in it, and has no way to write a plain "%".
class CaptionBar : public QProgressBar {
   public:
    explicit CaptionBar(QWidget* parent = nullptr) : QProgressBar(parent) {}
    QString text() const override { return caption_.isEmpty() ? QProgressBar::text() : caption_; }
    void setCaption(const QString& caption) {
        if (caption == caption_) return;
        caption_ = caption;
        // The base class knows nothing of the caption, so a new caption at an unchanged percent
        // has to ask for the repaint itself.
        update();
    }

   private:
    QString caption_;
};

// A bar whose control holds the whole percent, then "|" and the caption shown on it (shell/jobprogress.h).
QProgressBar* progressBar(Form& form, const QString& control) {
    auto* bar = named<CaptionBar>(control);
    bar->setRange(0, 100);
    const auto show = [bar, &form, control](const QString& changed) {
        if (changed != control) return;
        const QString t = form.text(control);
        // "45|3/7" gives value 45 and caption "3/7"; "45|a|b" keeps "a|b", since only the first
        // bar splits. Text that is no number counts as 0. The clamp turns 150 into 100, where
        // setValue would ignore a value out of range.
        bar->setValue(std::clamp(t.section(u'|', 0, 0).toInt(), 0, 100));
        bar->setCaption(t.section(u'|', 1));
    };
    // Queued to the bar's thread, so a change signalled from a worker never touches the widget
    // there. The text is read on delivery, not when the signal was sent. The lambda holds the form
    // by reference, so the form must outlive these calls.
    QObject::connect(&form, &Form::changed, bar, show, Qt::QueuedConnection);
    // The connection covers later changes only; this shows what the form holds already.
    show(control);
    return bar;
}

class Builder {
   public:
    Builder(Form& form, const QList<FolderPick>& pickers, const QHash<QString, QString>& previews)
        : form_(form), previews_(previews) {
        for (const FolderPick& p : pickers) pickerTargets_ << p.target;
    }

    QWidget* widget(const Layout& l) {
        switch (l.kind) {
            case Kind::Control:
                return control(l);
            case Kind::Text:
                return new QLabel(l.text);
            case Kind::Hint:
                return hint(l.text);
            case Kind::Group: {
                auto* g = named<QGroupBox>(l.name);
                // Only the first child is laid out, so a group with several needs a row, column,
                // form or grid around them.
                fill(g, l.children.value(0));
                return g;
            }
            case Kind::InnerTab: {
                auto* tabs = named<QTabWidget>(l.name);
                auto* page = new QWidget;
                fill(page, l.children.value(0));
                tabs->addTab(page, l.text);
                return tabs;
            }
            default: {
                auto* w = new QWidget;
                fill(w, l);
                return w;
            }
        }
    }

    // Gives a layout for any node: one that is not a container is wrapped in a vertical layout, so
    // that fill() can take either.
    QLayout* box(const Layout& l) {
        switch (l.kind) {
            case Kind::Row:
            case Kind::Column: {
                QBoxLayout* b = l.kind == Kind::Row ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                                    : static_cast<QBoxLayout*>(new QVBoxLayout);
                for (const Layout& c : l.children) {
                    // Tested first, because a stretch is neither a layout nor a widget to add.
                    if (c.kind == Kind::Stretch)
                        b->addStretch(c.stretch);
                    else if (isBox(c))
                        b->addLayout(box(c), c.stretch);
                    else
                        b->addWidget(widget(c), c.stretch, c.top ? Qt::AlignTop : Qt::Alignment());
                }
                // The trailing stretch takes the spare space, so the children stay together at the
                // start.
                if (l.packed) b->addStretch(1);
                return b;
            }
            case Kind::Form: {
                auto* f = new QFormLayout;
                for (const Layout& c : l.children) {
                    if (isBox(c)) {
                        if (c.label.isEmpty())
                            f->addRow(held(box(c)));
                        else
                            f->addRow(c.label, box(c));
                    } else if (c.label.isEmpty()) {
                        f->addRow(widget(c));
                    } else {
                        f->addRow(c.label, widget(c));
                    }
                }
                return f;
            }
            case Kind::Grid: {
                auto* g = new QGridLayout;
                for (const Layout& c : l.children) {
                    if (isBox(c))
                        g->addLayout(box(c), c.row, c.column, c.rowSpan, c.columnSpan);
                    else
                        g->addWidget(widget(c), c.row, c.column, c.rowSpan, c.columnSpan);
                }
                // The position in the list is the column number; columns beyond its end keep Qt's
                // default of 0.
                for (int i = 0; i < l.columnStretch.size(); ++i) g->setColumnStretch(i, l.columnStretch[i]);
                return g;
            }
            default: {
                auto* v = new QVBoxLayout;
                v->addWidget(widget(l));
                return v;
            }
        }
    }

   private:
    // Setting the layout also makes w the parent of the widgets inside. w must not have a layout
    // yet, as Qt refuses a second one.
    void fill(QWidget* w, const Layout& inside) { w->setLayout(box(inside)); }

    // A row of a form that spans it: held by a widget, since the form sizes a bare layout there
    // below its minimum and squeezes its buttons.
    static QWidget* held(QLayout* inside) {
        auto* w = new QWidget;
        // A layout set on a widget gets the style's margins, which would indent this row against
        // its neighbours.
        inside->setContentsMargins(0, 0, 0, 0);
        w->setLayout(inside);
        return w;
    }

    QWidget* control(const Layout& l) {
        const ControlSpec* spec = form_.spec(l.name);
        QWidget* w = nullptr;
        // A name without a spec becomes a label. Label has to stay in the default branch, because
        // the other cases may read spec without a check.
        switch (spec ? spec->kind : ControlKind::Label) {
            case ControlKind::Edit: {
                auto* e = named<QLineEdit>(l.name);
                e->setReadOnly(l.readOnly);
                if (l.password) e->setEchoMode(QLineEdit::Password);
                w = e;
                break;
            }
            case ControlKind::MultiEdit: {
                auto* e = named<QPlainTextEdit>(l.name);
                e->setReadOnly(l.readOnly);
                w = e;
                break;
            }
            case ControlKind::Button: {
                auto* b = named<QPushButton>(l.name);
                if (l.tall) b->setMinimumHeight(34);
                if (l.maxWidth == 0) padCaption(b, spec->text);
                w = b;
                break;
            }
            case ControlKind::Check:
            case ControlKind::Radio: {
                QAbstractButton* b = spec->kind == ControlKind::Check ? static_cast<QAbstractButton*>(named<QCheckBox>(l.name))
                                                                      : named<QRadioButton>(l.name);
                // One node makes two controls here: the line edit has its own name, while the size
                // limits further down apply to the button alone.
                if (!l.embedded.isEmpty()) {
                    auto* box = named<QLineEdit>(l.embedded);
                    // The box is part of the caption's sentence: the same words explain both.
                    box->setToolTip(l.toolTip);
                    embedInCaption(b, box, l.embedBefore, l.embedBlanks);
                }
                w = b;
                break;
            }
            case ControlKind::ReportList: {
                auto* list = reportList(l.name, spec->columns);
                if (l.editableColumn >= 0) editableColumn(list, l.editableColumn);
                w = list;
                break;
            }
            case ControlKind::Progress:
                w = progressBar(form_, l.name);
                break;
            case ControlKind::Group:
                w = named<QGroupBox>(l.name);
                break;
            default: {
                auto* label = named<QLabel>(l.name);
                label->setWordWrap(true);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                w = label;
                break;
            }
        }
        // Zero means not set. These limits go on the control itself, before it may be paired with
        // a preview button.
        if (l.maxWidth > 0) w->setMaximumWidth(l.maxWidth);
        if (l.minWidth > 0) w->setMinimumWidth(l.minWidth);
        if (l.minHeight > 0) w->setMinimumHeight(l.minHeight);
        if (!l.toolTip.isEmpty()) w->setToolTip(l.toolTip);
        if (!l.readOnly) {
            // A drop kind given in the layout wins. With none given, a box that a folder picker
            // fills takes dropped folders; read-only controls take no drops at all.
            const Layout::Drop drop =
                l.drop == Layout::Drop::Nothing && pickerTargets_.contains(l.name) ? Layout::Drop::Folder : l.drop;
            takeDroppedPaths(w, drop);
        }
        // The caller then gets the pair in place of the button, so its stretch and alignment apply
        // to both together.
        if (spec && spec->kind == ControlKind::Button && form_.has(previews_.value(l.name)))
            return withPreview(w, previews_.value(l.name), l.tall);
        return w;
    }

    // The start button with its 预览 just before it: look first, then act.
    QWidget* withPreview(QWidget* start, const QString& name, bool tall) {
        auto* preview = named<QPushButton>(name);
        const ControlSpec* spec = form_.spec(name);
        padCaption(preview, spec ? spec->text : QStringLiteral("预览"));
        if (tall) preview->setMinimumHeight(34);
        preview->setToolTip(kPreviewTip);
        auto* pair = new QWidget;
        auto* row = new QHBoxLayout(pair);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(preview);
        // Spare width goes to the start button; the preview keeps its natural width.
        row->addWidget(start, 1);
        return pair;
    }

    Form& form_;
    // Start button name to the name of its preview button.
    QHash<QString, QString> previews_;
    QSet<QString> pickerTargets_;
};
}  // namespace

// The page is returned without a parent, so the caller has to place it. The Builder may end here,
// since no widget keeps a pointer to it.
QWidget* buildPage(Form& form, const Layout& layout, const QList<FolderPick>& pickers,
                   const QHash<QString, QString>& previews) {
    Builder b(form, pickers, previews);
    if (isBox(layout)) {
        auto* page = new QWidget;
        page->setLayout(b.box(layout));
        return page;
    }
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(b.widget(layout));
    return page;
}

QWidget* scrolled(QWidget* page) {
    auto* area = new QScrollArea;
    // The page grows with the area, and scroll bars appear only once the area is smaller than the
    // page's minimum size. The area owns the page from setWidget on.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    return area;
}
}  // namespace ui
