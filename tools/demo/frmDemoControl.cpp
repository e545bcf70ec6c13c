#include "tools/demo/frmDemoControl.h"

#include "app/frmMain.h"
#include "app/uFonts.h"
#include "app/uToolWindows.h"
#include "tools/demo/TDemoFaultPanel.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <vector>

using kplat::sim::SimDeviceId;
using kplat::sim::SimDeviceModel;

namespace {

// What each button offers: to plug its device in, or to pull it out. Each
// keeps its access key in both states.
QString InterfaceCaption(bool plugged) {
    return plugged ? QStringLiteral("Débrancher l'&interface")
                   : QStringLiteral("Brancher l'&interface");
}

QString OtherCaption(bool plugged) {
    return plugged ? QStringLiteral("Débrancher l'&autre périphérique HID")
                   : QStringLiteral("Brancher un &autre périphérique HID");
}

QString LookalikeCaption(bool plugged) {
    return plugged ? QStringLiteral("Débrancher le périphérique aux identifiants de l'i&nterface")
                   : QStringLiteral("Brancher un périphérique aux identifiants de l'i&nterface "
                                    "(autre nom de produit)");
}

QString ReadErrorCaption() {
    return QStringLiteral("Injecter une erreur de &lecture");
}

} // namespace

TfmDemoControl::TfmDemoControl(kplat::sim::SimBus& bus, std::optional<SimDeviceId> interfaceId,
                               QWidget* parent)
    : QWidget(parent, Qt::Tool), FBus(bus), FInterface(interfaceId) {
    setObjectName(QStringLiteral("fmDemoControl"));
    setWindowTitle(QStringLiteral("Kestrine-256 - démonstration"));
    ApplyToolWindowFont(this); // before the captions are measured
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Bus HID simulé : branchez et débranchez les périphériques, la fenêtre "
                       "principale suit."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    btnInterface = new QPushButton(this);
    btnOther = new QPushButton(this);
    btnLookalike = new QPushButton(this);
    btnReadError = new QPushButton(ReadErrorCaption(), this);
    lblNote = new QLabel(this);
    lblNote->setWordWrap(true);
    lblNote->setTextFormat(Qt::PlainText);
    for (QWidget* w : {static_cast<QWidget*>(btnInterface), static_cast<QWidget*>(btnOther),
                       static_cast<QWidget*>(btnLookalike), static_cast<QWidget*>(btnReadError),
                       static_cast<QWidget*>(lblNote)})
        layout->addWidget(w);
    btnInterface->setObjectName(QStringLiteral("btnInterface"));
    btnOther->setObjectName(QStringLiteral("btnOther"));
    btnLookalike->setObjectName(QStringLiteral("btnLookalike"));
    btnReadError->setObjectName(QStringLiteral("btnReadError"));
    grpFaults = new TDemoFaultPanel(InterfaceFaults(), this);
    layout->addWidget(grpFaults);

    connect(btnInterface, &QPushButton::clicked, this,
            [this] { Toggle(FInterface, &TfmDemoControl::InterfaceModel); });
    connect(btnOther, &QPushButton::clicked, this,
            [this] { Toggle(FOther, &TfmDemoControl::OtherDeviceModel); });
    connect(btnLookalike, &QPushButton::clicked, this,
            [this] { Toggle(FLookalike, &TfmDemoControl::LookalikeModel); });
    connect(btnReadError, &QPushButton::clicked, this, &TfmDemoControl::InjectReadError);
    UpdateCaptions();
    // Every caption whole, and the wrapped texts as tall as they need: the
    // window takes the size of its contents, also when the note grows.
    const int width = ContentWidth();
    intro->setFixedWidth(width);
    lblNote->setFixedWidth(width);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int TfmDemoControl::ContentWidth() const {
    QStringList captions{ReadErrorCaption()};
    for (bool plugged : {false, true})
        captions << InterfaceCaption(plugged) << OtherCaption(plugged) << LookalikeCaption(plugged);
    int width = 340;
    for (const QString& caption : captions) {
        QStyleOptionButton option;
        option.initFrom(btnLookalike);
        option.text = caption;
        const QSize text = btnLookalike->fontMetrics().size(Qt::TextShowMnemonic, caption);
        width = std::max(
            width,
            style()->sizeFromContents(QStyle::CT_PushButton, &option, text, btnLookalike).width());
    }
    return width;
}

void TfmDemoControl::FollowWindow(QWidget* main) {
    FFollowed = main;
    main->installEventFilter(this);
    if (main->isVisible()) {
        PlaceBeside(main);
        show();
    }
}

// The main window is placed by the window manager only after it is shown:
// its frame is known from its first move on.
bool TfmDemoControl::eventFilter(QObject* watched, QEvent* e) {
    if (watched == FFollowed && (e->type() == QEvent::Show || e->type() == QEvent::Move)) {
        PlaceBeside(FFollowed);
        if (e->type() == QEvent::Show)
            show();
    }
    return QWidget::eventFilter(watched, e);
}

void TfmDemoControl::MakeRoomBeside(QWidget* main) const {
    constexpr int kFrameAllowance = 16; // the window manager's borders, about
    const QScreen* screen = main->screen();
    if (screen == nullptr)
        return;
    const QRect room = screen->availableGeometry();
    const int pair = main->width() + 8 + sizeHint().width() + 2 * kFrameAllowance;
    if (pair > room.width())
        return; // the window manager places it; the control window makes do
    const int height = main->height() + kFrameAllowance;
    main->move(room.left() + (room.width() - pair) / 2,
               room.top() + std::max(0, (room.height() - height) / 2));
}

void TfmDemoControl::PlaceBeside(const QWidget* main) {
    PlaceToolWindow(this, main);
}

SimDeviceModel TfmDemoControl::InterfaceModel() {
    // Acknowledges each command after a short while, as the hardware does.
    return kplat::sim::Kestrine256Interface(InterfaceFaults(), std::chrono::milliseconds(20));
}

std::shared_ptr<kplat::sim::SimInterfaceFaults> TfmDemoControl::InterfaceFaults() {
    static const auto faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
    return faults;
}

SimDeviceModel TfmDemoControl::OtherDeviceModel() {
    SimDeviceModel model = kplat::sim::Kestrine256Interface();
    model.VendorID = 0x2A3C;
    model.ProductID = 0x0104;
    model.VersionNumber = 0x0210;
    model.Manufacturer = u"Périphériques Ravel";
    model.Product = u"Pavé numérique USB";
    model.SerialNumber.reset();
    model.OnOutputReport = nullptr;
    return model;
}

SimDeviceModel TfmDemoControl::LookalikeModel() {
    // The interface's vendor and product IDs, but not its product string.
    SimDeviceModel model = kplat::sim::Kestrine256Interface(std::chrono::milliseconds(20));
    model.Product = u"Carte d'acquisition 16 voies";
    model.SerialNumber = u"CA16-000042";
    return model;
}

void TfmDemoControl::Toggle(std::optional<SimDeviceId>& id, SimDeviceModel (*model)()) {
    if (id) {
        FBus.Unplug(*id);
        id.reset();
    } else {
        id = FBus.Plug(model());
    }
    UpdateCaptions();
}

// The interface's next read is refused, as when its driver rejects the
// request: the main window shows the error in its status bar and the read
// thread starts the next read at once. A repeat of the last acknowledgement
// completes the read now pending, so that the refusal comes at once and the
// LEDs stay as they are.
void TfmDemoControl::InjectReadError() {
    if (!FInterface || !FBus.RefuseReadStarts(*FInterface, ERROR_GEN_FAILURE, 1))
        return;
    std::vector<BYTE> repeat(sizeof(THidReport), 0);
    std::memcpy(repeat.data() + 1, InputReport.Data, sizeof(InputReport.Data));
    FBus.InjectInputReport(*FInterface, repeat);
    lblNote->setText(QStringLiteral("Lecture de l'interface refusée (erreur %1) : la barre d'état "
                                    "de la fenêtre principale l'affiche, la lecture reprend "
                                    "aussitôt.")
                         .arg(ERROR_GEN_FAILURE));
}

void TfmDemoControl::UpdateCaptions() {
    btnInterface->setText(InterfaceCaption(FInterface.has_value()));
    btnOther->setText(OtherCaption(FOther.has_value()));
    btnLookalike->setText(LookalikeCaption(FLookalike.has_value()));
    btnReadError->setEnabled(FInterface.has_value());
}
