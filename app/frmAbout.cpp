#include "app/frmAbout.h"

#include "app/TBevel.h"
#include "app/TGradientFill.h"
#include "app/TRichTextLabel.h"
#include "app/TScrollText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace {

constexpr TColor kNavyTitle = clNavy; // RGB 0,0,128

QFont Arial(int points, bool bold = false) {
    QFont font(QStringLiteral("Arial"), points);
    font.setBold(bold);
    return font;
}

QPixmap Bullet() {
    return QPixmap(QStringLiteral(":/kestrine/bullet.png"));
}

QPixmap ApplicationIcon() {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/kestrine/kestrine256.png"));
    return icon.pixmap(32, 32);
}

} // namespace

TfmAbout::TfmAbout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("A propos..."));
    // A dialog border: a title and a close box, and nothing that window
    // managers add by default (minimise and maximise buttons, the system
    // menu with its icon in the title bar).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // No icon either where the window manager draws one anyway (X11 window
    // managers keep it with a close box): an empty one.
    QPixmap noIcon(16, 16);
    noIcon.fill(Qt::transparent);
    setWindowIcon(QIcon(noIcon));
    setFont(Arial(8));
    setFixedSize(305, 193);
    CreateLayout();
    FormCreate();
    // Centred on the screen, whatever window owns it.
    if (const QScreen* screen = owner != nullptr ? owner->screen() : QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfmAbout::~TfmAbout() = default;

QLabel* TfmAbout::MakeLabel(const char* name, const QString& caption, const QRect& bounds,
                            TColor color) {
    auto* label = new QLabel(caption, this);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(bounds);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ToQColor(color));
    label->setPalette(palette);
    return label;
}

void TfmAbout::CreateLayout() {
    // Back to front.
    GradientFill1 = new TGradientFill(this);
    GradientFill1->setObjectName(QStringLiteral("GradientFill1"));
    GradientFill1->setGeometry(0, 0, 305, 193);
    GradientFill1->SetStartColor(clAqua);
    GradientFill1->SetEndColor(clBlue);

    lblInitStatus = MakeLabel("lblInitStatus", QStringLiteral("Initialisation en cours..."),
                              QRect(8, 152, 289, 14), clYellow);
    lblInitStatus->setFont(Arial(8, true));
    lblInitStatus->setAlignment(Qt::AlignCenter);
    lblInitStatus->hide(); // nothing shows it

    lblThanks =
        MakeLabel("lblThanks", QStringLiteral("Remerciements"), QRect(8, 144, 74, 14), clSilver);
    lblThanks->adjustSize();

    ProgramIcon = new QLabel(this);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(16, 16, 32, 32);
    ProgramIcon->setScaledContents(true);

    Bevel2 = new TBevel(this);
    Bevel2->setObjectName(QStringLiteral("Bevel2"));
    Bevel2->setGeometry(16, 56, 273, 9);

    QLabel** images[] = {&Image1, &Image2, &Image3};
    for (int i = 0; i < 3; ++i) {
        QLabel* image = new QLabel(this);
        image->setObjectName(QStringLiteral("Image%1").arg(i + 1));
        image->setGeometry(16, 72 + 16 * i, 12, 12);
        image->setPixmap(Bullet());
        *images[i] = image;
    }

    Version = MakeLabel("Version", QStringLiteral("Version :"), QRect(32, 72, 43, 14), clMaroon);
    Copyright =
        MakeLabel("Copyright", QStringLiteral("Copyright :"), QRect(32, 88, 52, 14), clMaroon);
    Comments =
        MakeLabel("Comments", QStringLiteral("Commentaires :"), QRect(32, 104, 74, 14), clMaroon);
    for (QLabel* label : {Version, Copyright, Comments})
        label->adjustSize();

    Bevel1 = new TBevel(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 136, 289, 9);

    Label2 = MakeLabel("Label2", QStringLiteral("Outil de test simplifié pour liaison USB / HID"),
                       QRect(84, 40, 205, 14), clBlack);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A substituted font may run wider than the design's: grow to the left,
    // keeping the right edge, rather than cut the text.
    if (const int wanted = Label2->sizeHint().width(); wanted > Label2->width())
        Label2->setGeometry(Label2->geometry().right() + 1 - wanted, Label2->y(), wanted,
                            Label2->height());

    RichTextLabel1 = new TRichTextLabel(this);
    RichTextLabel1->setObjectName(QStringLiteral("RichTextLabel1"));
    RichTextLabel1->setGeometry(84, 8, 205, 33);
    RichTextLabel1->setFont(Arial(18, true));
    RichTextLabel1->SetParagraph({{QStringLiteral("K"), ToQColor(clRed)},
                                  {QStringLiteral("estrine"), ToQColor(clBlack)},
                                  {QStringLiteral("256"), ToQColor(kNavyTitle)}},
                                 Qt::AlignRight | Qt::AlignVCenter);

    lblVersion =
        MakeLabel("lblVersion", QStringLiteral("lblVersion"), QRect(112, 72, 47, 14), clYellow);
    lblCopyright =
        MakeLabel("lblCopyright", QStringLiteral("lblCopyright"), QRect(112, 88, 56, 14), clYellow);
    lblComments =
        MakeLabel("lblComments", QStringLiteral("lblComments"), QRect(112, 104, 60, 14), clYellow);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(216, 160, 81, 25);
    btnOK->setDefault(true);
    btnOK->setFocus();
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    ScrollText1 = new TScrollText(this);
    ScrollText1->setObjectName(QStringLiteral("ScrollText1"));
    ScrollText1->setGeometry(8, 160, 200, 25);
    ScrollText1->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    ScrollText1->SetText(QStringLiteral("A la communauté du logiciel libre"));
    ScrollText1->SetBackColor(clBlue);
    ScrollText1->SetTextColor(clAqua);
    ScrollText1->SetDelay(100);
    ScrollText1->SetStep(1);
}

void TfmAbout::FormCreate() {
    ScrollText1->Start();
    ProgramIcon->setPixmap(ApplicationIcon());
    lblVersion->setText(VersionInfo1.FileVersion());
    lblCopyright->setText(VersionInfo1.LegalCopyright());
    lblComments->setText(VersionInfo1.Comments());
    for (QLabel* label : {lblVersion, lblCopyright, lblComments})
        label->adjustSize(); // sized to its text
}

void TfmAbout::FormClose() {
    ScrollText1->Stop();
}

void TfmAbout::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TfmAbout::showEvent(QShowEvent* e) {
    // Qt gives a close box the system menu on X11, and the native window
    // with it MWM's menu decoration, which window managers that follow the
    // hints draw as an icon button: the window is mapped with the border's
    // flags alone. It is mapped just after this event, so the hints go with it.
    if (QWindow* window = windowHandle())
        window->setFlags(windowFlags() & ~Qt::WindowSystemMenuHint);
    QDialog::showEvent(e);
}

void TfmAbout::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Cancel)) {
        e->accept(); // no button of the box answers Escape
        return;
    }
    QDialog::keyPressEvent(e);
}
