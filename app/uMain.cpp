/*
 * Builds the program's main window and runs its catalogue, selection and button handlers. The
 * fixed client area holds the pack tree on the left, the white preview panel with the button row
 * beneath it on the right, and the status bar along the bottom, all placed from constants. The
 * constructor fills ImageList1 before creating the components, because the tree takes its icon
 * size and images from that list. It then calls the preview, installer and updater steps. Each
 * button and tree click goes through RunHandler. Each non-spontaneous show loads the catalogue
 * into the tree and activates the skin, a tree click changes FCurrentPack and the preview, and
 * closing stops the preview.
 */
#include "app/uMain.h"

#include <QCloseEvent>
#include <QPainter>
#include <QShowEvent>

#include "app/uAbout.h"
#include "catalogue/Catalogue.h"
#include "catalogue/EmoticonsGlobal.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"

namespace vex {

const char* const TFrmMain::VendorSite = "http://www.vexamo.example/";

namespace {

// Client area of the window and the heights of its bottom bars.
constexpr int kClientWidth = 611;
constexpr int kClientHeight = 374;
constexpr int kStatusHeight = 19;
constexpr int kPanel1Width = 185;
// With these values the body above the status bar is 374-19=355 high, the right side is
// 611-185=426 wide, and the preview panel is 355-44=311 high.
constexpr int kPanel3Height = 44;

// Icon 0: the pack icon, a small yellow face.
QIcon DrawPackIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 100, 0), 1));
    p.setBrush(QColor(255, 210, 40));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 0));
    p.drawEllipse(QRectF(5, 5, 2, 2.5));
    p.drawEllipse(QRectF(9, 5, 2, 2.5));
    p.setPen(QPen(QColor(60, 40, 0), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4.5, 5.5, 7, 6), 200 * 16, 140 * 16);
    return QIcon(pm);
}

// Icon 1: a small package, kept for packs of other kinds.
QIcon DrawBoxIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(110, 70, 20));
    p.setBrush(QColor(220, 170, 100));
    p.drawRect(2, 4, 11, 10);
    p.drawLine(2, 8, 13, 8);
    p.drawLine(7, 4, 7, 14);
    return QIcon(pm);
}

QWidget* Panel(QWidget* parent, const QRect& r) {
    auto* w = new QWidget(parent);
    w->setGeometry(r);
    return w;
}

}  // namespace

TFrmMain::TFrmMain(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("Vexamo");
    // Fixed single border with system menu and minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    move(169, 115);
    InstallFontSubstitutes();
    setFont(QFont("MS Sans Serif", 8));
    setWindowIcon(QIcon(DrawProgramIcon(32)));

    // Insertion order gives the indices: 0 is the pack icon that LoadWinksList gives every node,
    // and 1 is the box.
    ImageList1.Add(DrawPackIcon());
    ImageList1.Add(DrawBoxIcon());
    CreateComponents();

    CreatePreview();
    CreateInstaller();
    CreateUpdater();
}

TFrmMain::~TFrmMain() {
    BeginDestroy();
    // Nothing may reach the window's handlers while its widgets are torn down.
    treWinksList->OnClick = nullptr;
}

void TFrmMain::CreateComponents() {
    staOptState = new TStatusBar(this, 1, 50);
    // The status bar is pinned at y=355, under both columns.
    staOptState->setGeometry(0, kClientHeight - kStatusHeight, kClientWidth, kStatusHeight);

    const int bodyHeight = kClientHeight - kStatusHeight;
    Panel1 = Panel(this, QRect(0, 0, kPanel1Width, bodyHeight));
    treWinksList = new TPackTree(Panel1);
    treWinksList->setGeometry(0, 0, kPanel1Width, bodyHeight);
    treWinksList->setIndentation(19);
    treWinksList->setIconSize(QSize(ImageList1.Width(), ImageList1.Height()));
    treWinksList->Model()->SetImages(&ImageList1);
    treWinksList->OnClick = [this] { RunHandler([this] { treWinksListClick(); }); };

    const int rightWidth = kClientWidth - kPanel1Width;
    Panel2 = Panel(this, QRect(kPanel1Width, 0, rightWidth, bodyHeight));
    // Panel3 takes the bottom 44 pixels of Panel2 (y=311), and Panel4 fills the area above it.
    Panel3 = Panel(Panel2, QRect(0, bodyHeight - kPanel3Height, rightWidth, kPanel3Height));
    Panel4 = Panel(Panel2, QRect(0, 0, rightWidth, bodyHeight - kPanel3Height));
    // Without autoFillBackground the white Window colour set below would not be painted.
    Panel4->setAutoFillBackground(true);
    QPalette white = Panel4->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel4->setPalette(white);
    Shape2 = new TShape(Panel4);
    Shape2->setGeometry(0, 0, rightWidth, bodyHeight - kPanel3Height);

    // The ampersand marks the Alt accelerator letter in each caption.
    btnInstall = AddButton(3, 80, "&Install to MSN", "Install to MSN");
    btnUpgrade = AddButton(88, 80, "&Upgrade", "Update Emoticons Database");
    btnAbout = AddButton(174, 79, "&About", "About Vexamo");
    btnSupport = AddButton(258, 80, "&Support", "Support");
    btnClose = AddButton(343, 80, "&Close", nullptr);
    // Tab runs tree, Install, Upgrade, About, Close, Support, so Support comes after Close
    // although it sits left of it.
    setTabOrder(treWinksList, btnInstall);
    setTabOrder(btnInstall, btnUpgrade);
    setTabOrder(btnUpgrade, btnAbout);
    setTabOrder(btnAbout, btnClose);
    setTabOrder(btnClose, btnSupport);

    connect(btnInstall, &QPushButton::clicked, this, [this] { RunHandler([this] { btnInstallClick(); }); });
    connect(btnUpgrade, &QPushButton::clicked, this, [this] { RunHandler([this] { btnUpgradeClick(); }); });
    connect(btnAbout, &QPushButton::clicked, this, [this] { RunHandler([this] { btnAboutClick(); }); });
    connect(btnSupport, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSupportClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { RunHandler([this] { btnCloseClick(); }); });
}

QPushButton* TFrmMain::AddButton(int left, int width, const char* caption, const char* hint) {
    auto* b = new QPushButton(QString::fromUtf8(caption), Panel3);
    b->setGeometry(left, 11, width, 25);
    // A null hint, as for Close, leaves the button without a tooltip.
    if (hint) b->setToolTip(QString::fromUtf8(hint));
    b->setAutoDefault(false);
    return b;
}

// ---- status bar, selection and current pack

void TFrmMain::SetStatusText(const std::string& text) {
    staOptState->SetPanelText(0, text);
}

std::string TFrmMain::StatusText() const {
    return staOptState->PanelText(0);
}

std::string TFrmMain::CurrentPackText(const std::string& attribute) const {
    return FCurrentPack.AttributeText(attribute);
}

bool TFrmMain::HasSelectedPack() const {
    return treWinksList->Selected() != nullptr;
}

std::string TFrmMain::SelectedPackName() const {
    const TPackNode* n = treWinksList->Selected();
    // An empty string stands for no selection.
    return n ? n->Text.toStdString() : std::string();
}

TXMLNode TFrmMain::SelectedPackNode() const {
    const TPackNode* n = treWinksList->Selected();
    return n ? n->Data : TXMLNode();
}

// ---- catalogue

void TFrmMain::LoadWinksList(bool FirstLoad) {
    std::vector<TPackNode> nodes;
    TCatalogueRead read;
    bool failed = false;
    {
        TBusyCursor busy;
        try {
            // The tree is emptied before reading. The packs are collected in nodes and handed to
            // the model in a single step at the end.
            treWinksList->Model()->Clear();
            ReadCatalogue(xmlWinksFile, Global->AppPath + "EmoticonsList.dat", read,
                          [&](const TXMLNode& pack, const std::string& name) {
                              nodes.push_back(TPackNode{QString::fromStdString(name), 0, pack});
                          });
        } catch (const std::exception&) {
            failed = true;
        }
        // A file that did not load leaves the total as it was; the packs read
        // before a failure stay listed and counted.
        if (read.Loaded) Global->CurrentWinks = read.Total;
        if (FirstLoad && read.Counted > 0) {
            // The first listed pack becomes current, so Install works before any click. With an
            // EmoticonsCount of 25 the status reads "Total:25 emoticons in packs".
            FCurrentPack = nodes.front().Data;
            SetStatusText("Total:" + FCurrentPack.AttributeText("EmoticonsCount") + " emoticons in packs");
        }
        // This runs after a failure too, so the packs read before the exception are still shown.
        treWinksList->Model()->SetNodes(std::move(nodes));
    }
    if (failed) ShowMessageBox(TMsgKind::Error, "Load the Winks list failed.");
}

// Only Install and Upgrade are toggled; About, Support and Close stay enabled.
void TFrmMain::EnableButtons(bool Enabled) {
    btnInstall->setEnabled(Enabled);
    btnUpgrade->setEnabled(Enabled);
}

// ---- event handlers

void TFrmMain::FormShow() {
    LoadWinksList(true);
    LoadPreview("myfont1");
    sknMain.SetSkinFile(Global->SkinPath);
    sknMain.SetActive(true);
}

void TFrmMain::FormClose() {
    StopPreview();
}

void TFrmMain::treWinksListClick() {
    const TPackNode* selected = treWinksList->Selected();
    if (!selected) {
        // With no current pack, CurrentPackText raises, so later installs cannot use a stale pack.
        FCurrentPack = TXMLNode();
        return;
    }
    // FCurrentPack must be set first, because CurrentPackText reads it for both the preview and
    // the status.
    FCurrentPack = selected->Data;
    LoadPreview(CurrentPackText("LocalPath"));
    // With an EmoticonsCount of 12 the status starts "12 emoticons in pack,Click".
    SetStatusText(CurrentPackText("EmoticonsCount") +
                  " emoticons in pack,Click \"Install to MSN\" button to install into MSN Messenger.");
}

void TFrmMain::btnSupportClick() {
    ShellOpen(VendorSite);
}

void TFrmMain::btnCloseClick() {
    close();
}

void TFrmMain::btnAboutClick() {
    // The dialog is modal and lives on the stack: exec blocks until it closes, and it is destroyed
    // on return. Passing this as parent lets it centre over this window.
    TFrmAbout about(this);
    about.exec();
}

void TFrmMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Restoring from the task bar is a spontaneous show and loads nothing again.
    if (!e->spontaneous()) RunHandler([this] { FormShow(); });
}

void TFrmMain::closeEvent(QCloseEvent* e) {
    // Preview shutdown runs before the close is accepted, and the close is accepted in every case.
    RunHandler([this] { FormClose(); });
    e->accept();
}

}  // namespace vex
