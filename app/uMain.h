// TFrmMain: the program's main window. The pack tree on the left lists the
// catalogue, the white panel on the right shows the pack preview, the buttons
// below it install a pack, update the catalogue, show the about window, open
// the vendor's site and close the program; the status bar carries every
// progress and result text.
//
// The preview, installation and update parts live in their own source files
// (uMainPreview.cpp, uMainInstall.cpp, uMainUpgrade.cpp) and attach their
// components through the Create* steps that the constructor calls.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Controls.h"
#include "platform/Component.h"
#include "platform/XmlDocument.h"
#include "skin/SkinEngine.h"

namespace vex {

class TGIFAnimator;
class TMessengerContentInstaller;
class THttpClient;

class TFrmMain : public QWidget, public TComponent {
public:
    // The window reads its paths from Global, which must exist.
    explicit TFrmMain(QWidget* parent = nullptr);
    ~TFrmMain() override;
    std::string ClassName() const override { return "TFrmMain"; }

    // ---- components (in the window's containment order)
    TStatusBar* staOptState = nullptr;
    QWidget* Panel1 = nullptr;
    TPackTree* treWinksList = nullptr;
    QWidget* Panel2 = nullptr;
    QWidget* Panel3 = nullptr;
    QWidget* Panel4 = nullptr;
    TShape* Shape2 = nullptr;
    TGIFAnimator* ImageGIF = nullptr;  // created by CreatePreview
    QPushButton* btnInstall = nullptr;
    QPushButton* btnUpgrade = nullptr;
    QPushButton* btnAbout = nullptr;
    QPushButton* btnSupport = nullptr;
    QPushButton* btnClose = nullptr;
    TImageList ImageList1{16, 16};
    TSkinEngine sknMain;
    TXMLDocument xmlWinksFile;
    TMessengerContentInstaller* MsnInstaller = nullptr;  // created by CreateInstaller
    THttpClient* httpWinksCount = nullptr;               // created by CreateUpdater

    // ---- fields
    TXMLNode FCurrentPack;  // element of the pack last clicked; keeps its document alive
    int FPackCount = 0;     // count of the pack being installed

    // ---- operations shared with the other parts of the program
    void LoadWinksList(bool FirstLoad);
    void EnableButtons(bool Enabled);
    void LoadPreview(const std::string& name);
    bool InstallPack(const std::string& name, const std::string& url);

    // Text of panel 0 of the status bar.
    void SetStatusText(const std::string& text);
    std::string StatusText() const;
    // Text attribute of the current pack; raises EXMLDocError when there is no
    // current pack or it lacks the attribute.
    std::string CurrentPackText(const std::string& attribute) const;
    // The selected tree node, if any: its text and its catalogue element.
    bool HasSelectedPack() const;
    std::string SelectedPackName() const;
    TXMLNode SelectedPackNode() const;

    // ---- event handlers
    void FormShow();
    void FormClose();
    void treWinksListClick();
    void btnSupportClick();
    void btnCloseClick();
    void btnInstallClick();
    void btnUpgradeClick();
    void btnAboutClick();
    void MsnInstallerContentInstalled(int32_t lhrResult);

    // ---- steps supplied by the preview, installation and update parts
    void CreatePreview();    // constructor: creates ImageGIF in Panel4
    void StopPreview();      // FormClose: stops the animation
    void CreateInstaller();  // constructor: creates MsnInstaller
    void CreateUpdater();    // constructor: creates httpWinksCount
    // Private state of those parts, owned by the window (null until they set it).
    std::shared_ptr<void> FPreviewData;
    std::shared_ptr<void> FInstallData;
    std::shared_ptr<void> FUpdateData;

    // Address opened by Support.
    static const char* const VendorSite;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateComponents();
    QPushButton* AddButton(int left, int width, const char* caption, const char* hint);
};

}  // namespace vex
