/*
 * Builds the modal about dialog and draws the program icon. The dialog has a fixed size, and its
 * plain labels and three link labels sit at absolute positions. The icon is drawn with QPainter on
 * a 32-unit grid scaled to the requested size. Each link routes its click, mouse-move and
 * mouse-leave callbacks through RunHandler. A click opens the home page or a mailto address
 * through ShellOpen, and hovering recolours the link under the pointer. Only on its own
 * non-spontaneous show does the dialog centre itself over the owner's top-level window and then
 * activate its skin.
 */
#include "app/uAbout.h"

#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include "catalogue/EmoticonsGlobal.h"
#include "platform/Services.h"

namespace vex {

const char* const TFrmAbout::HomePage = "http://www.vexamo.example/";
const char* const TFrmAbout::SupportAddress = "support@vexamo.example";
const char* const TFrmAbout::SalesAddress = "sales@vexamo.example";
const char* const TFrmAbout::Notice = "Copyright (C) 2026 Vexamo Software";

namespace {
const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);

// Gives a link label its font colour and font name.
void SetLinkLook(TLinkLabel* label, const QColor& colour, const char* family) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    QFont f = label->font();
    f.setFamily(family);
    label->setFont(f);
}
}  // namespace

QPixmap DrawProgramIcon(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are in a 32x32 design space, so DrawProgramIcon(32) draws at 1:1 and
    // DrawProgramIcon(16) halves every coordinate and pen width.
    p.scale(size / 32.0, size / 32.0);
    // A round yellow face with a wink and a smile, on a blue speech bubble.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1, 3, 30, 23), 7, 7);
    QPolygonF tail;
    tail << QPointF(7, 24) << QPointF(5, 31) << QPointF(14, 25);
    bubble.addPolygon(tail);
    p.setPen(QPen(QColor(20, 60, 140), 1));
    p.setBrush(QColor(60, 120, 220));
    // simplified() merges the tail and the rounded rectangle into one outline, so the pen does not
    // stroke the seam where they overlap.
    p.drawPath(bubble.simplified());
    p.setPen(QPen(QColor(150, 100, 0), 1));
    p.setBrush(QColor(255, 214, 50));
    p.drawEllipse(QRectF(7, 4.5, 19, 19));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 0));
    p.drawEllipse(QRectF(11.5, 9.5, 3, 3.5));
    p.setPen(QPen(QColor(60, 40, 0), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18.5, 11.5), QPointF(22, 11.5));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. Starting
    // at 200 degrees and sweeping 140 ends at 340, which traces the lower curve of a smile.
    p.drawArc(QRectF(11, 11, 11, 8.5), 200 * 16, 140 * 16);
    return pm;
}

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Vexamo");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The size is fixed so the absolute positions given to every label stay valid.
    setFixedSize(370, 179);
    setModal(true);
    InstallFontSubstitutes();
    setFont(QFont("MS Sans Serif", 8));

    Image1 = new QLabel(this);
    Image1->setPixmap(DrawProgramIcon(32));
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->move(24, 8);
    Image1->adjustSize();

    Label1 = AddLabel("Vexamo 1.2", 96, 12);
    Label3 = AddLabel("Home Page:", 98, 42);
    Label4 = AddLink(HomePage, 175, 42, &TFrmAbout::Label4Click);
    Label6 = AddLabel("Support:", 98, 63);
    Label5 = AddLink(SupportAddress, 175, 63, &TFrmAbout::Label5Click);
    Label9 = AddLabel("Sales:", 98, 85);
    Label8 = AddLink(SalesAddress, 175, 85, &TFrmAbout::Label8Click);
    Label7 = AddLabel(Notice, 99, 135);
}

TFrmAbout::~TFrmAbout() {
    // The callbacks capture this. QWidget deletes the child labels only after this body runs, so
    // clearing them first keeps late events from calling into a partly destroyed dialog.
    for (TLinkLabel* l : {Label4, Label5, Label8}) {
        l->OnClick = nullptr;
        l->OnMouseMove = nullptr;
        l->OnMouseLeave = nullptr;
    }
}

QLabel* TFrmAbout::AddLabel(const QString& text, int left, int top) {
    auto* l = new QLabel(text, this);
    // Plain text keeps the caption from being read as rich text.
    l->setTextFormat(Qt::PlainText);
    l->move(left, top);
    l->adjustSize();
    return l;
}

TLinkLabel* TFrmAbout::AddLink(const QString& text, int left, int top, void (TFrmAbout::*click)()) {
    auto* l = new TLinkLabel(text, this);
    QFont f("MS Sans Serif", 8);
    f.setUnderline(true);
    l->setFont(f);
    SetLinkLook(l, kBlue, "MS Sans Serif");
    l->move(left, top);
    l->adjustSize();
    // The member pointer lets one helper give each link its own click handler.
    l->OnClick = [this, click] { RunHandler([this, click] { (this->*click)(); }); };
    // The label itself is captured, so the shared hover handlers recolour whichever link raised
    // the event.
    l->OnMouseMove = [this, l] { RunHandler([this, l] { Label5MouseMove(l); }); };
    l->OnMouseLeave = [this, l] { RunHandler([this, l] { Label5MouseLeave(l); }); };
    return l;
}

void TFrmAbout::FormShow() {
    // The skin file is set only when Global exists; SetActive runs either way.
    if (Global) sknForm.SetSkinFile(Global->SkinPath);
    sknForm.SetActive(true);
}

void TFrmAbout::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous shows, such as restoring from the task bar, come from the window system and skip
    // both centring and skin activation.
    if (e->spontaneous()) return;
    // Centred on the main window.
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->window()->geometry();
        // For an owner at (100,100) sized 611x374, the centre is (405,286). Subtracting half of
        // 370x179, which is (185,89), moves the dialog to (220,197).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    RunHandler([this] { FormShow(); });
}

void TFrmAbout::Label4Click() {
    ShellOpen(HomePage);
}

void TFrmAbout::Label5Click() {
    // The mailto: scheme makes the address open as a new message instead of a web page.
    ShellOpen(std::string("mailto:") + SupportAddress);
}

void TFrmAbout::Label8Click() {
    ShellOpen(std::string("mailto:") + SalesAddress);
}

void TFrmAbout::Label5MouseMove(TLinkLabel* sender) {
    // The cursor is set on the whole dialog, not the label, so it stays a hand until the leave
    // handler resets it.
    setCursor(Qt::PointingHandCursor);
    SetLinkLook(sender, kNavy, "MS Sans Serif");
}

void TFrmAbout::Label5MouseLeave(TLinkLabel* sender) {
    setCursor(Qt::ArrowCursor);
    SetLinkLook(sender, kBlue, "Tahoma");
}

}  // namespace vex
