// The about box: the program's icon, title and description, its version,
// copyright and comments from its version information, and a scrolling line
// of thanks.
#pragma once

#include "app/TVersionInfoReader.h"
#include "controls/TColor.h"

#include <QDialog>

class QLabel;
class QPushButton;
class TBevel;
class TGradientFill;
class TRichTextLabel;
class TScrollText;

class TfmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* owner = nullptr);
    ~TfmAbout() override;

    // Every way of closing the box passes here (OK, Enter, the close box).
    void done(int result) override;

    TGradientFill* GradientFill1 = nullptr;
    QLabel* lblInitStatus = nullptr;
    QLabel* lblThanks = nullptr;
    QLabel* ProgramIcon = nullptr;
    TBevel* Bevel2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Comments = nullptr;
    TBevel* Bevel1 = nullptr;
    QLabel* Label2 = nullptr;
    TRichTextLabel* RichTextLabel1 = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblComments = nullptr;
    QPushButton* btnOK = nullptr;
    TScrollText* ScrollText1 = nullptr;
    TVersionInfoReader VersionInfo1;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void CreateLayout();
    QLabel* MakeLabel(const char* name, const QString& caption, const QRect& bounds, TColor color);
    void FormCreate();
    void FormClose();
};
