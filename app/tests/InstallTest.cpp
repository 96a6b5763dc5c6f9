// Installing a pack from the main window: the Install button, the texts of the
// status bar, and the completion event, with a fake messenger class registered
// in the class registry; once end to end with the bundled installer fetching a
// pack from a loopback HTTP server into a temporary home.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/tests/AppTestSupport.h"
#include "app/uMain.h"
#include "messenger/ComRegistry.h"
#include "messenger/ContentInstaller.h"
#include "messenger/tests/FakeContent.h"
#include "messenger/tests/PackFixtures.h"
#include "testing/LoopbackServer.h"

using namespace vex;
using namespace vex::test;

namespace {

const char* const kUrlA = "http://127.0.0.1:9/packs/cute-faces.tar.gz";
const char* const kUrlB = "http://127.0.0.1:9/packs/big-grins.tar.gz";

// A shown main window over a catalogue of four packs; the messenger's class is
// whatever the test registered before calling Show. The last pack's count "1x"
// makes the catalogue load report its failure once (the pack stays listed);
// that message is taken away before the test starts.
class Install : public ::testing::Test {
protected:
    void Show(const std::string& urlA = kUrlA, const char* countA = "25") {
        FProgram.Dir.Write("EmoticonsList.dat", CatalogueXml(PackXml("Cute Faces", countA, "myface", urlA.c_str()) +
                                                             PackXml("Big Grins", "40", "mybigface", kUrlB) +
                                                             PackXml("No Address", "7", "myface", nullptr) +
                                                             PackXml("Odd Count", "1x", "myface", kUrlA)));
        FProgram.Start();
        Frm = std::make_unique<TFrmMain>();
        Frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
        ASSERT_EQ(Boxes.Texts(), std::vector<std::string>{"Load the Winks list failed."});
        ASSERT_EQ(Frm->treWinksList->Model()->rowCount(), 4);
        Boxes.Boxes.clear();
    }
    void TearDown() override {
        Frm.reset();
        Settle();
    }

    void ClickRow(int row) {
        const QPoint at = Frm->treWinksList->visualRect(Frm->treWinksList->Model()->index(row, 0)).center();
        QTest::mouseClick(Frm->treWinksList->viewport(), Qt::LeftButton, {}, at);
    }
    void ClickInstall() { QTest::mouseClick(Frm->btnInstall, Qt::LeftButton); }
    // Lets every queued event (and what it queues in turn) run.
    static void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    bool WaitForStatus(const std::string& text) {
        return QTest::qWaitFor([&] { return Frm->StatusText() == text; }, 60000);
    }

    TTestProgram FProgram;
    TMessageRecorder Boxes;
    std::unique_ptr<TFrmMain> Frm;
};

TEST_F(Install, InstallerComponentSettings) {
    TFakeMessenger fake;
    Show();
    ASSERT_NE(Frm->MsnInstaller, nullptr);
    EXPECT_FALSE(Frm->MsnInstaller->AutoConnect);
    EXPECT_EQ(Frm->MsnInstaller->ConnectKind, ckNewInstance);
    EXPECT_EQ(Frm->MsnInstaller->Owner(), static_cast<TComponent*>(Frm.get()));
    EXPECT_FALSE(Frm->MsnInstaller->Connected());  // nothing connects before Install
    EXPECT_EQ(fake.State->Created, 0);
}

TEST_F(Install, SuccessReportsTheClickedPacksCount) {
    TFakeMessenger fake;
    Show();
    ClickRow(0);
    ClickInstall();
    // The fake reported inside the call; the report waits for the event loop.
    EXPECT_EQ(Frm->StatusText(), "Installing Cute Faces into MSN..");
    EXPECT_EQ(fake.State->Urls, std::vector<std::string>{kUrlA});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Frm->btnInstall->isEnabled());
    Settle();
    EXPECT_EQ(Frm->StatusText(), "Total 25 MSN Emoticons have been installed successfully.");
    EXPECT_EQ(Frm->FPackCount, 25);
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(Install, ClassNotRegistered) {
    Show();
    TScopedNoComClass none(CLASS_MessengerContentInstaller);
    ClickRow(0);
    ClickInstall();
    EXPECT_EQ(Frm->StatusText(), "Install failed.Cute Faces");
    EXPECT_TRUE(Frm->btnInstall->isEnabled());
    EXPECT_TRUE(Frm->btnUpgrade->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(Frm->InstallPack("Cute Faces", kUrlA));
    Settle();
    EXPECT_EQ(Frm->StatusText(), "Install failed.Cute Faces");
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(Install, FailureOfTheCallOrTheEvent) {
    TFakeMessenger fake;
    Show();
    ClickRow(0);
    fake.State->CallResult = E_FAIL;  // the install call itself fails
    ClickInstall();
    EXPECT_EQ(Frm->StatusText(), "Install failed.Cute Faces");

    fake.State->CallResult = S_OK;
    fake.State->EventResult = MakeHResult(0x80040301u);  // the messenger reports a failure later
    EXPECT_TRUE(Frm->InstallPack("Cute Faces", kUrlA));
    EXPECT_EQ(Frm->StatusText(), "Installing Cute Faces into MSN..");
    Settle();
    EXPECT_EQ(Frm->StatusText(), "Installed unsuccessfully.");
}

// An installer may send, with its success, how many smileys the installed
// theme shows: only a count below the catalogue's changes the text.
TEST_F(Install, SuccessNeverClaimsMoreThanTheInstallerReports) {
    const struct {
        int32_t EventResult, EventCount;  // EventCount -1: the event carries none
        const char* Status;
    } cases[] = {
        {S_OK, -1, "Total 25 MSN Emoticons have been installed successfully."},
        {S_OK, 25, "Total 25 MSN Emoticons have been installed successfully."},
        {S_OK, 30, "Total 25 MSN Emoticons have been installed successfully."},
        {S_OK, 3, "Total 3 MSN Emoticons have been installed successfully."},
        {S_OK, 0, "Total 0 MSN Emoticons have been installed successfully."},
        {E_FAIL, 3, "Installed unsuccessfully."},
    };
    TFakeMessenger fake;
    Show();
    ClickRow(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.EventResult) + " " + std::to_string(c.EventCount));
        fake.State->EventResult = c.EventResult;
        fake.State->EventCount = c.EventCount;
        ClickInstall();
        EXPECT_EQ(Frm->StatusText(), "Installing Cute Faces into MSN..");
        Settle();
        EXPECT_EQ(Frm->StatusText(), c.Status);
        EXPECT_EQ(Frm->FPackCount, 25);
    }
}

TEST_F(Install, CountThatIsNotAWholeNumberGivesZero) {
    TFakeMessenger fake;
    Show();
    ClickRow(3);  // "Odd Count", EmoticonsCount "1x"
    ClickInstall();
    EXPECT_EQ(Frm->StatusText(), "Installing Odd Count into MSN..");
    Settle();
    EXPECT_EQ(Frm->StatusText(), "Total 0 MSN Emoticons have been installed successfully.");
}

TEST_F(Install, NoSelectionShowsTheMessageBox) {
    TFakeMessenger fake;
    Show();
    Frm->treWinksList->setCurrentIndex(QModelIndex());
    Frm->treWinksList->clearSelection();
    const std::string before = Frm->StatusText();
    ClickInstall();
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].first, TMsgKind::Information);
    EXPECT_EQ(Boxes.Boxes[0].second, "Please select a pack on the left list.");
    EXPECT_EQ(Frm->StatusText(), before);
    EXPECT_EQ(fake.State->Created, 0);
}

TEST_F(Install, PackWithoutAddressInstallsNothing) {
    TFakeMessenger fake;
    Show();
    ClickRow(2);  // "No Address"
    const std::string before = Frm->StatusText();
    Frm->EnableButtons(false);
    ClickInstall();  // disabled: nothing happens
    Frm->EnableButtons(true);
    Frm->btnUpgrade->setEnabled(false);
    ClickInstall();
    EXPECT_EQ(Frm->StatusText(), before);
    EXPECT_TRUE(Frm->btnUpgrade->isEnabled());  // buttons enabled, nothing reported
    EXPECT_EQ(fake.State->Created, 0);
    EXPECT_EQ(Frm->FPackCount, 7);
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(Install, KeyboardMovedSelectionUsesTheClickedPack) {
    TFakeMessenger fake;
    Show();
    ClickRow(0);
    QTest::keyClick(Frm->treWinksList, Qt::Key_Down);
    ASSERT_EQ(Frm->SelectedPackName(), "Big Grins");
    ClickInstall();
    EXPECT_EQ(Frm->StatusText(), "Installing Big Grins into MSN..");
    EXPECT_EQ(fake.State->Urls, std::vector<std::string>{kUrlA});
    Settle();
    EXPECT_EQ(Frm->StatusText(), "Total 25 MSN Emoticons have been installed successfully.");
}

TEST_F(Install, NewerInstallationReplacesTheOlderReport) {
    TFakeMessenger fake;
    fake.State->FireEvent = false;
    Show();
    ClickRow(0);
    ClickInstall();
    ClickRow(1);
    ClickInstall();
    EXPECT_EQ(fake.State->Created, 2);
    EXPECT_EQ(Frm->StatusText(), "Installing Big Grins into MSN..");
    // The first instance finishes (with a failure) after it was dropped: nothing shows.
    fake.State->Points[0]->Fire(DISPID_ContentInstalled, TDispParams{{TOleVariant(int32_t(E_FAIL))}});
    Settle();
    EXPECT_EQ(Frm->StatusText(), "Installing Big Grins into MSN..");
    fake.State->Points[1]->Fire(DISPID_ContentInstalled, TDispParams{{TOleVariant(int32_t(0))}});
    Settle();
    EXPECT_EQ(Frm->StatusText(), "Total 40 MSN Emoticons have been installed successfully.");
}

TEST_F(Install, ClosedWindowGetsNoReport) {
    TFakeMessenger fake;
    Show();
    ClickRow(0);
    ClickInstall();  // the report is queued
    Frm.reset();
    Settle();  // and dropped with the window's installer
    SUCCEED();
}

TEST_F(Install, EndToEndFromALoopbackServer) {
    TTempDir home;
    TPackInstallOptions options;
    options.Home = home.Folder() + "/home";
    TScopedComClass bundled(CLASS_MessengerContentInstaller, MakeClassFactory<TBundledContentInstaller>(options));
    TRouteServer server;
    server.Set("/packs/cute-faces.tar.gz", {200, BuildArchive(GoodPackEntries("cute-faces", 25))});
    Show(server.Url("/packs/cute-faces.tar.gz"));
    ClickRow(0);
    ClickInstall();
    EXPECT_EQ(Frm->StatusText(), "Installing Cute Faces into MSN..");
    EXPECT_TRUE(WaitForStatus("Total 25 MSN Emoticons have been installed successfully.")) << Frm->StatusText();
    for (const auto& root : ThemeRoots(options.Home)) {
        const TThemeInfo theme = CheckThemeFolder(root + "/cute-faces");
        EXPECT_EQ(theme.Name, "Cute Faces");
        EXPECT_EQ(theme.DefaultCount, 25);
    }
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /packs/cute-faces.tar.gz HTTP/1.1"});
}

// A pack whose theme file lists five smiley lines, two of them naming an
// image again: the catalogue says 5, the installed theme shows 3, and so does
// the status.
TEST_F(Install, PackThatLosesSmileysReportsTheInstalledCount) {
    TTempDir home;
    TPackInstallOptions options;
    options.Home = home.Folder() + "/home";
    TScopedComClass bundled(CLASS_MessengerContentInstaller, MakeClassFactory<TBundledContentInstaller>(options));
    TRouteServer server;
    server.Set("/packs/merged.tar.gz", {200, BuildArchive(MergingPackEntries("merged", "Cute Faces"))});
    Show(server.Url("/packs/merged.tar.gz"), "5");
    ClickRow(0);
    ClickInstall();
    EXPECT_EQ(Frm->StatusText(), "Installing Cute Faces into MSN..");
    EXPECT_TRUE(WaitForStatus("Total 3 MSN Emoticons have been installed successfully.")) << Frm->StatusText();
    EXPECT_EQ(Frm->FPackCount, 5);
    for (const auto& root : ThemeRoots(options.Home))
        EXPECT_EQ(CheckThemeFolder(root + "/merged").DefaultCount, 3) << root;
}

}  // namespace
