// Installation steps of the main window: the messenger's content installer, the
// Install button and the report of the installation's outcome.
#include "app/uMain.h"
#include "catalogue/EmoticonsGlobal.h"
#include "messenger/ContentInstaller.h"
#include "messenger/MessengerContentInstallerLibrary_TLB.h"
#include "platform/Conversion.h"
#include "platform/Services.h"

namespace vex {

void TFrmMain::CreateInstaller() {
    // The program body registers the bundled messenger installer at start-up;
    // a window created without it (as in tests) registers it here. A server
    // already registered under the messenger's class keeps its place.
    EnsureContentInstallerRegistered();
    MsnInstaller = new TMessengerContentInstaller(this);  // owned by the window
    MsnInstaller->Name = "MsnInstaller";
    MsnInstaller->AutoConnect = false;
    MsnInstaller->ConnectKind = ckNewInstance;
    MsnInstaller->OnContentInstalled = [this](TObject*, int32_t lhrResult) {
        RunHandler([this, lhrResult] { MsnInstallerContentInstalled(lhrResult); });
    };
}

void TFrmMain::btnInstallClick() {
    if (!HasSelectedPack()) {
        ShowMessageBox(TMsgKind::Information, "Please select a pack on the left list.");
        return;
    }
    // A count that is missing or not a whole number reports 0 emoticons later.
    try {
        FPackCount = StrToInt(CurrentPackText("EmoticonsCount"));
    } catch (const std::exception&) {
        FPackCount = 0;
    }
    // The name is the selected node's; count and address are those of the pack
    // last clicked.
    std::string url;
    try {
        url = CurrentPackText("DownloadUrl");
    } catch (const std::exception&) {
        EnableButtons(true);
        return;
    }
    InstallPack(SelectedPackName(), url);
}

bool TFrmMain::InstallPack(const std::string& name, const std::string& url) {
    TBusyCursor busy;
    bool result = true;
    try {
        if (!MsnInstaller) throw EOleError("The messenger's content installer is missing");
        // A fresh installer per installation: dropping the previous one also
        // drops its report, so only the newest installation reports.
        MsnInstaller->Disconnect();
        MsnInstaller->Connect();
        MsnInstaller->InstallFromUrl(url);
        SetStatusText("Installing " + name + " into MSN..");
    } catch (const std::exception&) {
        SetStatusText("Install failed." + name);
        result = false;
    }
    EnableButtons(true);
    return result;
}

void TFrmMain::MsnInstallerContentInstalled(int32_t lhrResult) {
    EnableButtons(true);
    if (lhrResult == 0) {
        // Never claim more smileys than the installed theme shows: to write a
        // theme every messenger reads alike, the installer merges lines of the
        // pack's theme file that name the same image. An installer that sends
        // no count leaves the catalogue's.
        int count = FPackCount;
        const int32_t installed = MsnInstaller ? MsnInstaller->InstalledCount() : -1;
        if (installed >= 0 && installed < count) count = installed;
        SetStatusText("Total " + std::to_string(count) + " MSN Emoticons have been installed successfully.");
    } else {
        SetStatusText("Installed unsuccessfully.");
    }
}

}  // namespace vex
