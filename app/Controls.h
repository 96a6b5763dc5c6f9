// Small widgets that the program's windows are built from, shaped after the
// desktop controls the windows were designed with: a panel status bar, a
// bordered shape, an image list, a pack tree whose nodes carry their catalogue
// element, and a link label with hover events.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QLabel>
#include <QStatusBar>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/XmlDocument.h"

namespace vex {

// Maps the windows' font names ("MS Sans Serif", "Tahoma") to installed fonts of
// similar metrics, so that captions sized for them fit. Safe to call repeatedly.
void InstallFontSubstitutes();

// Status bar with panels; the last panel spans the rest of the bar.
class TStatusBar : public QStatusBar {
public:
    explicit TStatusBar(QWidget* parent, int panelCount = 1, int firstPanelWidth = 50);
    int PanelCount() const { return static_cast<int>(FPanels.size()); }
    void SetPanelText(int index, const std::string& text);
    std::string PanelText(int index) const;
    QLabel* Panel(int index) const { return FPanels.at(static_cast<size_t>(index)); }

private:
    std::vector<QLabel*> FPanels;
};

// A rectangle with a one-pixel pen around a solid brush; lets the mouse through.
class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent);
    QColor PenColor = Qt::black;
    QColor BrushColor = Qt::white;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Icons of one size, addressed by index.
class TImageList {
public:
    TImageList(int width, int height) : FWidth(width), FHeight(height) {}
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return static_cast<int>(FIcons.size()); }
    void Add(const QIcon& icon) { FIcons.push_back(icon); }
    // An empty icon for an index outside the list.
    QIcon Icon(int index) const;

private:
    int FWidth, FHeight;
    std::vector<QIcon> FIcons;
};

// One root-level node of the pack tree.
struct TPackNode {
    QString Text;
    int ImageIndex = -1;
    TXMLNode Data;  // the pack's catalogue element
};

// Flat model behind the pack tree: root-level nodes only.
class TPackTreeModel : public QAbstractItemModel {
public:
    explicit TPackTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

    void SetImages(const TImageList* images) { FImages = images; }
    // Replaces all nodes at once (views are reset once).
    void SetNodes(std::vector<TPackNode> nodes);
    void Clear() { SetNodes({}); }
    int Count() const { return static_cast<int>(FNodes.size()); }
    const TPackNode& Node(int row) const { return FNodes.at(static_cast<size_t>(row)); }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex&) const override { return QModelIndex(); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<TPackNode> FNodes;
    const TImageList* FImages = nullptr;
};

// Read-only tree of packs. OnClick fires for every left click inside the tree,
// on a node or on empty space; a click on empty space leaves the selection as
// it is. Keyboard moves change the selection but fire no click.
class TPackTree : public QTreeView {
public:
    explicit TPackTree(QWidget* parent);
    TPackTreeModel* Model() const { return FModel; }
    std::function<void()> OnClick;

    // Row of the selected node, or -1.
    int SelectedRow() const;
    const TPackNode* Selected() const;
    void SelectRow(int row);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    TPackTreeModel* FModel;
    bool FPressed = false;
};

// Label with click, mouse-move and mouse-leave events (a link label).
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, QWidget* parent);
    std::function<void()> OnClick;
    std::function<void()> OnMouseMove;
    std::function<void()> OnMouseLeave;

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace vex
