/*
 * Exercises the main window over a three-pack catalogue: its fixed layout, what the first show
 * loads, how mouse clicks and keyboard moves differ in setting the current pack, the pack with no
 * "LocalPath", button enabling, and the Support, About and Close buttons. SetUp writes the
 * settings and catalogue into the test program folder, starts the program, and only then builds
 * and shows the window, waiting until it is exposed. Every test can then inspect the recorded
 * message boxes in Boxes to prove that no error dialog appeared. A last test, outside the fixture,
 * checks how RunHandler reports exceptions.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "app/tests/AppTestSupport.h"
#include "app/uAbout.h"
#include "app/uMain.h"

using namespace vex;
using namespace vex::test;

namespace {

// After a click, the status reads the pack's emoticon count followed by this suffix. For example,
// "Big Grins" gives "40" plus this text.
const char* const kClickText = " emoticons in pack,Click \"Install to MSN\" button to install into MSN Messenger.";

// A shown main window over a catalogue of three packs; the third has no "LocalPath".
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        FProgram.Dir.Write("Config.ini", "[Config]\nSkinFile=Test.skn\n");
        FProgram.Dir.Write("EmoticonsList.dat",
                           CatalogueXml(PackXml("Cute Faces", "25", "myface") +
                                        PackXml("Big Grins", "40", "mybigface") + PackXml("No Preview", "7", nullptr)));
        FProgram.Start();
        Frm = std::make_unique<TFrmMain>();
        Frm->show();
        // A fatal assertion in SetUp skips the test body, so no test runs against a window that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
    }
    void TearDown() override { Frm.reset(); }

    QPoint RowCenter(int row) const {
        // The visual rect is in viewport coordinates, which is what the mouse clicks on the
        // viewport need.
        return Frm->treWinksList->visualRect(Frm->treWinksList->Model()->index(row, 0)).center();
    }
    void ClickRow(int row) { QTest::mouseClick(Frm->treWinksList->viewport(), Qt::LeftButton, {}, RowCenter(row)); }
    void ClickEmptySpace() {
        // Clicks 5 pixels above the bottom of the viewport, relying on the three rows ending above
        // that point.
        QTest::mouseClick(Frm->treWinksList->viewport(), Qt::LeftButton, {},
                          QPoint(20, Frm->treWinksList->viewport()->height() - 5));
    }
    std::string CurrentName() const { return Frm->FCurrentPack ? Frm->CurrentPackText("EmoticonName") : "<none>"; }

    TTestProgram FProgram;
    TMessageRecorder Boxes;
    std::unique_ptr<TFrmMain> Frm;
};

TEST_F(MainWindow, LayoutAsDesigned) {
    EXPECT_EQ(Frm->windowTitle(), "Vexamo");
    EXPECT_EQ(Frm->size(), QSize(611, 374));
    // Equal minimum and maximum sizes pin the window at 611 by 374.
    EXPECT_EQ(Frm->minimumSize(), Frm->maximumSize());  // not resizable
    EXPECT_FALSE(Frm->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Frm->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(Frm->Panel1->geometry(), QRect(0, 0, 185, 355));
    EXPECT_EQ(Frm->treWinksList->geometry(), QRect(0, 0, 185, 355));
    EXPECT_EQ(Frm->staOptState->geometry(), QRect(0, 355, 611, 19));
    EXPECT_EQ(Frm->staOptState->PanelCount(), 1);
    EXPECT_EQ(Frm->Panel3->geometry(), QRect(0, 311, 426, 44));
    EXPECT_EQ(Frm->Panel4->geometry(), QRect(0, 0, 426, 311));
    EXPECT_EQ(Frm->Shape2->geometry(), Frm->Panel4->rect());
    EXPECT_EQ(Frm->Panel4->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(Frm->treWinksList->indentation(), 19);
    EXPECT_EQ(Frm->treWinksList->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(Frm->ImageList1.Count(), 2);

    struct Button {
        QPushButton* b;
        int left, width;
        const char* caption;
        const char* hint;
    };
    const Button buttons[] = {
        {Frm->btnInstall, 3, 80, "&Install to MSN", "Install to MSN"},
        {Frm->btnUpgrade, 88, 80, "&Upgrade", "Update Emoticons Database"},
        {Frm->btnAbout, 174, 79, "&About", "About Vexamo"},
        {Frm->btnSupport, 258, 80, "&Support", "Support"},
        {Frm->btnClose, 343, 80, "&Close", ""},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.b->geometry(), QRect(b.left, 11, b.width, 25)) << b.caption;
        EXPECT_EQ(b.b->text().toStdString(), b.caption);
        EXPECT_EQ(b.b->toolTip().toStdString(), b.hint);
        // The caption fits inside the button with room for the frame.
        QString plain = b.b->text().remove('&');
        // Requires 6 pixels of slack for the frame. A button 80 wide allows a caption advance of
        // at most 74.
        EXPECT_LE(QFontMetrics(b.b->font()).horizontalAdvance(plain) + 6, b.width) << b.caption;
    }
    // Tab order: Install, Upgrade, About, Close, Support.
    EXPECT_EQ(Frm->btnInstall->nextInFocusChain(), Frm->btnUpgrade);
    EXPECT_EQ(Frm->btnUpgrade->nextInFocusChain(), Frm->btnAbout);
    // Close comes before Support in the focus chain, although Support sits to its left (258
    // against 343).
    EXPECT_EQ(Frm->btnAbout->nextInFocusChain(), Frm->btnClose);
    EXPECT_EQ(Frm->btnClose->nextInFocusChain(), Frm->btnSupport);

    // Saves a screenshot only when the environment variable is set; otherwise the test has no side
    // effect.
    if (const char* dir = std::getenv("VEXAMO_SHOT_DIR")) Frm->grab().save(QString(dir) + "/main.png");
}

TEST_F(MainWindow, ShowLoadsTheCatalogueAndStartsTheSkin) {
    EXPECT_EQ(Frm->treWinksList->Model()->Count(), 3);
    // 25 + 40 + 7 = 72, yet the status line shows only the first pack's 25.
    EXPECT_EQ(Global->CurrentWinks, 72);
    EXPECT_EQ(Frm->StatusText(), "Total:25 emoticons in packs");
    EXPECT_EQ(CurrentName(), "Cute Faces");
    EXPECT_EQ(Frm->sknMain.SkinFile(), FProgram.Dir.Path() + "Skins/Test.skn");
    EXPECT_TRUE(Frm->sknMain.Active());
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(MainWindow, ClickSetsTheCurrentPackAndStatus) {
    ClickRow(1);
    EXPECT_EQ(Frm->treWinksList->SelectedRow(), 1);
    EXPECT_EQ(CurrentName(), "Big Grins");
    EXPECT_EQ(Frm->StatusText(), std::string("40") + kClickText);
    EXPECT_EQ(Frm->SelectedPackName(), "Big Grins");

    // Keyboard moves change the selection but not the current pack or the status.
    QTest::keyClick(Frm->treWinksList, Qt::Key_Up);
    EXPECT_EQ(Frm->treWinksList->SelectedRow(), 0);
    EXPECT_EQ(Frm->SelectedPackName(), "Cute Faces");
    // The Up key moved the selection to row 0, but the current pack and the status still belong to
    // the clicked row 1.
    EXPECT_EQ(CurrentName(), "Big Grins");
    EXPECT_EQ(Frm->StatusText(), std::string("40") + kClickText);

    // A click on empty space keeps the selection, so the selected pack becomes current.
    ClickEmptySpace();
    EXPECT_EQ(CurrentName(), "Cute Faces");
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(MainWindow, ClickOnEmptySpaceWithNothingSelectedClearsTheCurrentPack) {
    // The first load makes "Cute Faces" current without selecting any row, which is the starting
    // state this test needs.
    ASSERT_EQ(Frm->treWinksList->SelectedRow(), -1);
    ASSERT_EQ(CurrentName(), "Cute Faces");  // set by the first load
    ClickEmptySpace();
    EXPECT_TRUE(Frm->FCurrentPack.IsNull());
    EXPECT_FALSE(Frm->HasSelectedPack());
    EXPECT_EQ(Frm->StatusText(), "Total:25 emoticons in packs");
    // With no current pack, reading any field throws instead of returning an empty value.
    EXPECT_THROW(Frm->CurrentPackText("DownloadUrl"), EXMLDocError);
}

TEST_F(MainWindow, PackWithoutLocalPathShowsOneMessageAndTheWindowCarriesOn) {
    ClickRow(2);
    EXPECT_EQ(CurrentName(), "No Preview");
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_NE(Boxes.Boxes[0].second.find("LocalPath"), std::string::npos);
    // The pack still becomes current, but its missing "LocalPath" produces one message, and the
    // status keeps the load text.
    EXPECT_EQ(Frm->StatusText(), "Total:25 emoticons in packs");  // the click's text is not written
    ClickRow(0);
    EXPECT_EQ(Frm->StatusText(), std::string("25") + kClickText);
    // The normal click on row 0 adds no second message, so the count stays at 1.
    EXPECT_EQ(Boxes.Boxes.size(), 1u);
}

TEST_F(MainWindow, EnableButtonsSwitchesInstallAndUpgradeOnly) {
    // Runs false before true, so the enabled state is checked after each change rather than only
    // at the start.
    for (bool on : {false, true}) {
        Frm->EnableButtons(on);
        EXPECT_EQ(Frm->btnInstall->isEnabled(), on);
        EXPECT_EQ(Frm->btnUpgrade->isEnabled(), on);
        EXPECT_TRUE(Frm->btnAbout->isEnabled());
        EXPECT_TRUE(Frm->btnSupport->isEnabled());
        EXPECT_TRUE(Frm->btnClose->isEnabled());
        EXPECT_TRUE(Frm->treWinksList->isEnabled());
    }
}

TEST_F(MainWindow, SupportAboutAndClose) {
    TShellRecorder shell;
    QTest::mouseClick(Frm->btnSupport, Qt::LeftButton);
    // The shell recorder captures the opened address instead of launching a browser.
    EXPECT_EQ(shell.Opened, std::vector<std::string>{"http://www.vexamo.example/"});

    // About is modal: close it as soon as it is up.
    bool sawAbout = false;
    // The click blocks inside About's modal loop, where this zero-delay timer fires and closes the
    // dialog. Without it the click would never return.
    QTimer::singleShot(0, [&] {
        if (auto* about = dynamic_cast<TFrmAbout*>(QApplication::activeModalWidget())) {
            sawAbout = about->parentWidget() == Frm.get();
            about->close();
        }
    });
    QTest::mouseClick(Frm->btnAbout, Qt::LeftButton);
    EXPECT_TRUE(sawAbout);
    // No modal widget is left after About closes.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    QTest::mouseClick(Frm->btnClose, Qt::LeftButton);
    EXPECT_FALSE(Frm->isVisible());
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST(MainWindowHandlers, AnExceptionInAHandlerIsShownOnce) {
    TMessageRecorder boxes;
    // Exception and std::exception messages are each shown once and in order, while EAbort shows
    // nothing.
    RunHandler([] { throw Exception("boom"); });
    RunHandler([] { throw EAbort(); });  // silent
    RunHandler([] { throw std::runtime_error("std error"); });
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"boom", "std error"}));
}

}  // namespace
