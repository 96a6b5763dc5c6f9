/*
 * Tests the About dialog shown over the main window: its layout, how its three link labels look
 * while hovered, and that clicking them hands addresses to the shell hook. The fixture writes a
 * one-pack catalogue, starts the test program, and then shows the main window and the dialog as
 * its child, waiting for each to be exposed before any check. Mouse moves and leaves are sent
 * straight to the labels as synthetic events, so no real pointer takes part.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cstdlib>

#include "app/tests/AppTestSupport.h"
#include "app/uAbout.h"
#include "app/uMain.h"

using namespace vex;
using namespace vex::test;

namespace {

// Link text is navy while hovered and blue otherwise, as the hover test checks.
const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);

void MoveOver(QWidget* w) {
    // A move at local point (3,3) with no buttons held is enough for the label to count as
    // hovered; the global position is mapped from the same point so the event is consistent.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void Leave(QWidget* w) {
    // A bare Leave event ends the hover state without moving any pointer.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

QColor TextColor(const QLabel* l) {
    // The link colour is compared through the label's WindowText palette entry.
    return l->palette().color(QPalette::WindowText);
}

class About : public ::testing::Test {
protected:
    // Order matters: the catalogue is written before Start, and the main window is exposed before
    // the dialog is built over it, so the centring check compares against a placed window.
    void SetUp() override {
        FProgram.Dir.Write("EmoticonsList.dat", CatalogueXml(PackXml("P", "1")));
        FProgram.Start();
        Main = std::make_unique<TFrmMain>();
        Main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
        Dlg = std::make_unique<TFrmAbout>(Main.get());
        Dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Dlg.get()));
    }
    void TearDown() override {
        // The dialog goes first, while the window it was given as owner still exists.
        Dlg.reset();
        Main.reset();
    }
    TTestProgram FProgram;
    std::unique_ptr<TFrmMain> Main;
    std::unique_ptr<TFrmAbout> Dlg;
};

TEST_F(About, LayoutAsDesigned) {
    EXPECT_EQ(Dlg->windowTitle(), "About Vexamo");
    EXPECT_EQ(Dlg->size(), QSize(370, 179));
    EXPECT_TRUE(Dlg->isModal());
    // Centred on the main window within 4 pixels of Manhattan distance: an offset of (2,2) passes,
    // (3,2) does not.
    EXPECT_LE((Dlg->frameGeometry().center() - Main->frameGeometry().center()).manhattanLength(), 4);
    EXPECT_EQ(Dlg->Image1->geometry(), QRect(24, 8, 32, 32));
    struct Item {
        QLabel* l;
        int left, top;
        const char* text;
    };
    const Item items[] = {
        {Dlg->Label1, 96, 12, "Vexamo 1.2"},
        {Dlg->Label3, 98, 42, "Home Page:"},
        {Dlg->Label4, 175, 42, "http://www.vexamo.example/"},
        {Dlg->Label6, 98, 63, "Support:"},
        {Dlg->Label5, 175, 63, "support@vexamo.example"},
        {Dlg->Label9, 98, 85, "Sales:"},
        {Dlg->Label8, 175, 85, "sales@vexamo.example"},
        {Dlg->Label7, 99, 135, TFrmAbout::Notice},
    };
    for (const auto& i : items) {
        EXPECT_EQ(i.l->pos(), QPoint(i.left, i.top)) << i.text;
        EXPECT_EQ(i.l->text().toStdString(), i.text);
        // Each label lies inside the window and overlaps no other.
        EXPECT_TRUE(Dlg->rect().contains(i.l->geometry())) << i.text;
        for (const auto& j : items) {
            if (i.l != j.l) {
                EXPECT_FALSE(i.l->geometry().intersects(j.l->geometry())) << i.text << " / " << j.text;
            }
        }
    }
    // Before any hover the links use the first font family; the hover test shows that leaving a
    // link switches it to the other family, so the resting font differs before and after the first
    // hover.
    for (TLinkLabel* l : {Dlg->Label4, Dlg->Label5, Dlg->Label8}) {
        EXPECT_EQ(TextColor(l), kBlue);
        EXPECT_TRUE(l->font().underline());
        EXPECT_EQ(l->font().family(), "MS Sans Serif");
    }
    EXPECT_EQ(Dlg->sknForm.SkinFile(), FProgram.Dir.Path() + "Skins/MacOS.skn");
    EXPECT_TRUE(Dlg->sknForm.Active());
    // A screenshot is saved only when the variable names a folder; the test passes either way.
    if (const char* dir = std::getenv("VEXAMO_SHOT_DIR")) Dlg->grab().save(QString(dir) + "/about.png");
}

TEST_F(About, HoverRules) {
    MoveOver(Dlg->Label4);
    EXPECT_EQ(Dlg->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(TextColor(Dlg->Label4), kNavy);
    EXPECT_EQ(Dlg->Label4->font().family(), "MS Sans Serif");
    EXPECT_TRUE(Dlg->Label4->font().underline());

    Leave(Dlg->Label4);
    EXPECT_EQ(Dlg->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(TextColor(Dlg->Label4), kBlue);
    EXPECT_EQ(Dlg->Label4->font().family(), "Tahoma");

    // Straight from one link to another: the hand stays, the left one is blue Tahoma.
    MoveOver(Dlg->Label5);
    Leave(Dlg->Label5);
    MoveOver(Dlg->Label8);
    EXPECT_EQ(Dlg->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(TextColor(Dlg->Label5), kBlue);
    EXPECT_EQ(Dlg->Label5->font().family(), "Tahoma");
    EXPECT_EQ(TextColor(Dlg->Label8), kNavy);
    EXPECT_EQ(Dlg->Label8->font().family(), "MS Sans Serif");
    // The cursor belongs to the window; the labels show it without one of their own.
    EXPECT_FALSE(Dlg->Label8->testAttribute(Qt::WA_SetCursor));
}

TEST_F(About, LinksOpenThroughTheShell) {
    TShellRecorder shell;
    // The recorder replaces the shell-open hook for this test only; the home page goes through
    // unchanged, while the two mail addresses gain a mailto: prefix, in click order.
    for (TLinkLabel* l : {Dlg->Label4, Dlg->Label5, Dlg->Label8}) QTest::mouseClick(l, Qt::LeftButton);
    EXPECT_EQ(shell.Opened, (std::vector<std::string>{"http://www.vexamo.example/", "mailto:support@vexamo.example",
                                                      "mailto:sales@vexamo.example"}));
}

}  // namespace
