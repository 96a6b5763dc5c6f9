// TFrmAbout: the modal about window with the program's name and version, the
// vendor's home page and two e-mail addresses as link labels, and a notice line.
// Also draws the program's icon, which the main window uses too.
#pragma once

#include <QDialog>
#include <QPixmap>

#include "app/Controls.h"
#include "skin/SkinEngine.h"

namespace vex {

// The program's icon, drawn at size x size pixels.
QPixmap DrawProgramIcon(int size);

class TFrmAbout : public QDialog {
public:
    explicit TFrmAbout(QWidget* parent = nullptr);
    ~TFrmAbout() override;

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    TLinkLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;
    TLinkLabel* Label5 = nullptr;
    QLabel* Label9 = nullptr;
    TLinkLabel* Label8 = nullptr;
    QLabel* Label7 = nullptr;
    TSkinEngine sknForm;

    void FormShow();
    void Label4Click();
    void Label5Click();
    void Label8Click();
    // Shared by the three link labels: sender is the label under the pointer.
    void Label5MouseMove(TLinkLabel* sender);
    void Label5MouseLeave(TLinkLabel* sender);

    static const char* const HomePage;
    static const char* const SupportAddress;
    static const char* const SalesAddress;
    static const char* const Notice;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QLabel* AddLabel(const QString& text, int left, int top);
    TLinkLabel* AddLink(const QString& text, int left, int top, void (TFrmAbout::*click)());
};

}  // namespace vex
