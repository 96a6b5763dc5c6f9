/*
 * Implements the small widgets declared in the header on top of Qt. The status bar builds one
 * sunken label per panel, and the pack tree model serves a flat list of root nodes to the tree
 * view. The tree view carries a left press over to its release through FPressed, so that only a
 * full click inside the viewport fires OnClick. The link label forwards mouse move, leave and
 * release events to its callbacks after Qt has handled them.
 */
#include "app/Controls.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

namespace vex {

void InstallFontSubstitutes() {
    // A function-local static is initialised once, so repeated calls insert the substitutions only
    // the first time.
    static const bool done = [] {
        const QStringList similar = {"Liberation Sans", "Arial", "DejaVu Sans"};
        QFont::insertSubstitutions("MS Sans Serif", similar);
        QFont::insertSubstitutions("Tahoma", similar);
        return true;
    }();
    (void)done;
}

// ---- TStatusBar

TStatusBar::TStatusBar(QWidget* parent, int panelCount, int firstPanelWidth) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    for (int i = 0; i < panelCount; ++i) {
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setMinimumWidth(firstPanelWidth);
        panel->setTextFormat(Qt::PlainText);
        panel->setIndent(2);
        // The last panel takes the rest of the bar.
        addWidget(panel, i == panelCount - 1 ? 1 : 0);
        FPanels.push_back(panel);
    }
}

void TStatusBar::SetPanelText(int index, const std::string& text) {
    // at() throws std::out_of_range for an index outside the panels rather than reading past the
    // vector.
    FPanels.at(static_cast<size_t>(index))->setText(QString::fromStdString(text));
}

std::string TStatusBar::PanelText(int index) const {
    return FPanels.at(static_cast<size_t>(index))->text().toStdString();
}

// ---- TShape

TShape::TShape(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(PenColor, 1));
    p.setBrush(BrushColor);
    // Subtracting one keeps the one-pixel pen inside the widget: a 10x5 widget draws its frame
    // from (0,0) to (9,4).
    p.drawRect(0, 0, width() - 1, height() - 1);
}

// ---- TImageList

QIcon TImageList::Icon(int index) const {
    // An index outside the list, such as -1, gives a null icon, so callers need no range check.
    if (index < 0 || index >= Count()) return QIcon();
    return FIcons[static_cast<size_t>(index)];
}

// ---- TPackTreeModel

void TPackTreeModel::SetNodes(std::vector<TPackNode> nodes) {
    // Bracketing the swap with a model reset makes attached views drop their cached indexes before
    // the old nodes go away.
    beginResetModel();
    FNodes = std::move(nodes);
    endResetModel();
}

QModelIndex TPackTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 of the root exists: with three nodes, row 3 or any child of a valid index
    // gives an invalid index.
    if (parent.isValid() || column != 0 || row < 0 || row >= Count()) return QModelIndex();
    return createIndex(row, column);
}

int TPackTreeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant TPackTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return QVariant();
    const TPackNode& n = FNodes[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) return n.Text;
    // An icon is returned only when an image list is set and the node has an image index.
    if (role == Qt::DecorationRole && FImages && n.ImageIndex >= 0) return FImages->Icon(n.ImageIndex);
    return QVariant();
}

Qt::ItemFlags TPackTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// ---- TPackTree

TPackTree::TPackTree(QWidget* parent) : QTreeView(parent), FModel(new TPackTreeModel(this)) {
    setModel(FModel);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    header()->setStretchLastSection(true);
}

int TPackTree::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    // With single selection and one column, at most one index is selected, so its row is the
    // selected node.
    return rows.isEmpty() ? -1 : rows.first().row();
}

const TPackNode* TPackTree::Selected() const {
    int row = SelectedRow();
    // The pointer points into the model's vector and is invalid after the next SetNodes or Clear.
    return row < 0 ? nullptr : &FModel->Node(row);
}

void TPackTree::SelectRow(int row) {
    QModelIndex idx = FModel->index(row, 0);
    // A row outside the model, such as -1, clears the selection instead.
    if (!idx.isValid()) {
        selectionModel()->clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
}

void TPackTree::mousePressEvent(QMouseEvent* e) {
    // The release handler reads this flag to tell a click from a release whose press happened
    // elsewhere.
    FPressed = e->button() == Qt::LeftButton;
    // A press on empty space keeps the selection (and the current node) as it is.
    if (!indexAt(e->position().toPoint()).isValid()) {
        // The press never reaches QTreeView, so the selection stays as it is, while the tree still
        // takes focus.
        setFocus(Qt::MouseFocusReason);
        e->accept();
        return;
    }
    QTreeView::mousePressEvent(e);
}

void TPackTree::mouseReleaseEvent(QMouseEvent* e) {
    QTreeView::mouseReleaseEvent(e);
    // A left release counts as a click only after a left press, and only when released inside the
    // viewport.
    bool click = FPressed && e->button() == Qt::LeftButton && viewport()->rect().contains(e->position().toPoint());
    FPressed = false;
    // OnClick runs after the base handler, so it already sees the selection changed by this click.
    if (click && OnClick) OnClick();
}

// ---- TLinkLabel

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setMouseTracking(true);
    setTextFormat(Qt::PlainText);
}

void TLinkLabel::mouseMoveEvent(QMouseEvent* e) {
    QLabel::mouseMoveEvent(e);
    if (OnMouseMove) OnMouseMove();
}

void TLinkLabel::leaveEvent(QEvent* e) {
    QLabel::leaveEvent(e);
    if (OnMouseLeave) OnMouseLeave();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    // A release outside the label's rectangle, after dragging out, fires no click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick();
}

}  // namespace vex
