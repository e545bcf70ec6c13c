// "Outils > Propriétés du périphérique..." and a double-click on a device
// line: a read-only dialog with the device's inspection, which leaves the
// held interface to the window.
#include "tests/app/app_bench.h"

#include "app/frmDeviceProperties.h"
#include "app/uMisc.h"
#include "app/uToolWindows.h"
#include "app/uUsb.h"
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

using namespace kestrine::test;

// Each test gets a new bench in init and loses it in cleanup. The dialog tests go through
// WithDialog, because a modal dialog blocks the call that opens it.
class TestDeviceProperties : public QObject {
    Q_OBJECT

private slots:
    void init() { bench = std::make_unique<AppBench>(); }
    void cleanup() { bench.reset(); }

    void toolsMenuOffersTheItemWhileDevicesAreListed();
    void selectedLineShowsItsDeviceAndTheWindowKeepsTheInterface();
    void doubleClickOnALineOpensItsDevice();
    void keysOpenAndCloseAWholeDialog();
    void withoutSelectionTheHeldDeviceIsShown();
    void unopenedDeviceShowsWhy();

private:
    // Runs trigger, which opens the modal dialog, and hands the dialog to
    // inspect before closing it. False when no dialog opened.
    bool WithDialog(const std::function<void()>& trigger,
                    const std::function<void(TfmDeviceProperties&)>& inspect);
    static QString TabText(TfmDeviceProperties& dialog, int index);

    std::unique_ptr<AppBench> bench;
};

// The check is queued on a zero-delay timer before trigger runs. The dialog is modal, so trigger
// returns only once the dialog closes, and the timer fires inside the dialog's own event loop. The
// check then clicks Close so trigger can return. If no modal TfmDeviceProperties is active when
// the timer fires, inspect is never called and the result is false.
bool TestDeviceProperties::WithDialog(const std::function<void()>& trigger,
                                      const std::function<void(TfmDeviceProperties&)>& inspect) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfmDeviceProperties*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        seen = true;
        inspect(*dialog);
        dialog->btnClose->click();
    });
    trigger();
    return seen;
}

// The result is empty when the tab's widget is not a QPlainTextEdit, and so also when there is no
// widget at that index.
QString TestDeviceProperties::TabText(TfmDeviceProperties& dialog, int index) {
    auto* view = qobject_cast<QPlainTextEdit*>(dialog.tabSections->widget(index));
    return view != nullptr ? view->toPlainText() : QString();
}

// The menu bar has three top-level menus, with Outils second. The properties item lives in Outils
// and starts disabled while the list is empty.
void TestDeviceProperties::toolsMenuOffersTheItemWhileDevicesAreListed() {
    TfmMain& w = bench->Start();
    const QList<QAction*> top = w.menuBar()->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(ShownCaption(top[1]->text()), QStringLiteral("Outils"));
    QVERIFY(w.Outils1->actions().contains(w.ActToolsDeviceProperties));
    QCOMPARE(ShownCaption(w.ActToolsDeviceProperties->text()),
             QStringLiteral("Propriétés du périphérique..."));
    QVERIFY(!w.ActToolsDeviceProperties->isEnabled()); // nothing listed

    const SimDeviceId id = bench->Plug(Interface());
    // PumpUntil processes events until the list shows the plugged device. The item is enabled only
    // after that, and disabled again once the unplugged device's line is gone.
    QVERIFY(bench->PumpUntil([&] { return w.lbHidDevices->count() == 1; }));
    QVERIFY(w.ActToolsDeviceProperties->isEnabled());
    bench->Unplug(id);
    QVERIFY(bench->PumpUntil([&] { return w.lbHidDevices->count() == 0; }));
    QVERIFY(!w.ActToolsDeviceProperties->isEnabled());
}

void TestDeviceProperties::selectedLineShowsItsDeviceAndTheWindowKeepsTheInterface() {
    // The interface must be held and reading before any dialog opens. Its handle count is taken
    // here as the baseline for the check after both dialogs close.
    const SimDeviceId interfaceId = bench->Plug(Interface());
    bench->Plug(OtherDevice(QStringLiteral("Souris optique")));
    TfmMain& w = bench->Start();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(interfaceId));
    QVERIFY(bench->WaitUntilReading());
    const int handlesBefore = bench->bus->OpenHandleCount(interfaceId);

    for (int line = 0; line < 2; ++line) {
        w.lbHidDevices->setCurrentRow(line);
        QVERIFY(WithDialog(
            [&] { w.ActToolsDeviceProperties->trigger(); },
            [&](TfmDeviceProperties& dialog) {
                QCOMPARE(dialog.windowTitle(), QStringLiteral("Propriétés du périphérique"));
                // There are six tabs. The first is Périphérique and the last is the report
                // descriptor, with its size in bytes in the title.
                QCOMPARE(dialog.tabSections->count(), 6);
                QCOMPARE(dialog.tabSections->tabText(0), QStringLiteral("Périphérique"));
                QCOMPARE(dialog.tabSections->tabText(5),
                         QStringLiteral("Descripteur de rapport (27 octets)"));
                const QString device = TabText(dialog, 0);
                QVERIFY2(device.contains(line == 0 ? "Produit : Quivane 256 canaux"
                                                   : "Produit : Souris optique"),
                         qPrintable(device));
                QVERIFY(device.contains("Accès : lecture-écriture"));
                QVERIFY(
                    TabText(dialog, 5).contains("0005  A1 01           Collection (Application)"));
                // AllText must hold "\n\n" exactly five times for the six tabs, so any blank line
                // inside a tab's own text would fail this check.
                QCOMPARE(dialog.AllText().count("\n\n"), 5);
                // Read-only, and the interface is still the window's.
                auto* view = qobject_cast<QPlainTextEdit*>(dialog.tabSections->widget(0));
                QVERIFY(view->isReadOnly());
                // While the dialog is open the controller still counts one checked-out device, so
                // the dialog does not take the interface from the window.
                QCOMPARE(w.HidCtl1->NumCheckedOutDevices(), 1);
            }));
    }
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(interfaceId));
    QVERIFY(DeviceDetected);
    // The count is compared with the one taken before either dialog opened, so a handle left open
    // by either of them would show here.
    QCOMPARE(bench->bus->OpenHandleCount(interfaceId), handlesBefore); // its own handle closed
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
    // The window still drives the interface: a click comes back on the LEDs.
    bench->Click(17);
    QVERIFY(bench->PumpUntil([&] { return bench->Led(17)->LedOn(); }));
}

// Alt+Entrée opens the dialog from the list and Échap closes it; it shows
// every tab without scrolling arrows, in the main window's face, beside the
// main window and in front of it; the vendor's page is named in French.
void TestDeviceProperties::keysOpenAndCloseAWholeDialog() {
    bench->Plug(Interface());
    TfmMain& w = bench->Start();
    // The test waits up to 20 seconds for the main window to become active before it sends keys.
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &w; }, 20000));
    w.lbHidDevices->setCurrentRow(0);
    bool closed = false;
    QVERIFY(WithDialog(
        [&] { QTest::keyClick(w.lbHidDevices, Qt::Key_Return, Qt::AltModifier); },
        [&](TfmDeviceProperties& dialog) {
            QTabBar* tabs = dialog.tabSections->tabBar();
            QVERIFY(!dialog.tabSections->usesScrollButtons());
            // Every tab's rectangle must lie inside the tab bar, and a failure names the tab that
            // sticks out.
            for (int i = 0; i < tabs->count(); ++i)
                QVERIFY2(tabs->rect().contains(tabs->tabRect(i)), qPrintable(tabs->tabText(i)));
            // A bar narrower than its size hint would squeeze or elide the tab titles.
            QVERIFY(tabs->width() >= tabs->sizeHint().width());

            QCOMPARE(dialog.font(), w.ClientArea->font());
            QCOMPARE(dialog.windowHandle()->transientParent(), w.windowHandle());
            const QRect frame = dialog.frameGeometry();
            // ToolWindowPosition gets the position from the main window's frame, the dialog's size
            // and the screen's available area. The dialog's top-left corner must match it exactly.
            QCOMPARE(frame.topLeft(), ToolWindowPosition(w.frameGeometry(), frame.size(),
                                                         w.screen()->availableGeometry()));

            const QString all = dialog.AllText();
            QVERIFY2(all.contains(QStringLiteral(
                         "sortie #0 : rapport 0, page 0xFF00 définie par le fabricant, usage")),
                     qPrintable(all));
            // The vendor-defined page is described only in French; the English wording must not
            // appear anywhere in the dialog.
            QVERIFY(!all.contains(QStringLiteral("Vendor-defined 0xFF00, usage")));

            // Escape is sent from inside the check. closed records whether that alone hid the
            // dialog, before WithDialog clicks Close.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            closed = !dialog.isVisible();
        }));
    QVERIFY(closed);
}

void TestDeviceProperties::doubleClickOnALineOpensItsDevice() {
    bench->Plug(Interface());
    bench->Plug(OtherDevice(QStringLiteral("Clavier USB")));
    TfmMain& w = bench->Start();
    QListWidget* list = w.lbHidDevices;
    // The second line's rectangle is taken before the clicks. The single click selects the line,
    // and the double-click at the same point opens the dialog for it.
    const QRect second = list->visualItemRect(list->item(1));
    QVERIFY(WithDialog(
        [&] {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
        },
        [&](TfmDeviceProperties& dialog) {
            QVERIFY(TabText(dialog, 0).contains("Produit : Clavier USB"));
        }));
}

void TestDeviceProperties::withoutSelectionTheHeldDeviceIsShown() {
    bench->Plug(OtherDevice(QStringLiteral("Souris optique")));
    bench->Plug(Interface());
    TfmMain& w = bench->Start();
    // Nothing is selected after start, so the dialog falls back to the held device. That is the
    // interface, even though it was plugged second and the mouse was listed first.
    QVERIFY(w.lbHidDevices->currentItem() == nullptr);
    QVERIFY(WithDialog([&] { w.ActToolsDeviceProperties->trigger(); },
                       [&](TfmDeviceProperties& dialog) {
                           QVERIFY(TabText(dialog, 0).contains("Interface 256 voies : oui"));
                       }));
}

void TestDeviceProperties::unopenedDeviceShowsWhy() {
    // The dialog is built straight from an inspection whose opening failed, with no bench device
    // behind it.
    kinspect::DeviceInspection gone;
    gone.path = u"/dev/hidraw7";
    gone.openError = ERROR_FILE_NOT_FOUND;
    TfmDeviceProperties dialog(gone);
    // With no open device there is only the Périphérique tab, holding the path and the reason,
    // with the error number in brackets.
    QCOMPARE(dialog.tabSections->count(), 1);
    QCOMPARE(TabText(dialog, 0), QStringLiteral("Chemin : /dev/hidraw7\nOuverture impossible : "
                                                "périphérique introuvable (erreur 2)"));
    dialog.btnCopy->click();
    // Copy puts AllText on the clipboard. AllText starts with the tab title on its own line and
    // then the tab's text.
    QCOMPARE(QApplication::clipboard()->text(), dialog.AllText());
    QVERIFY(dialog.AllText().startsWith(QStringLiteral("Périphérique\nChemin : /dev/hidraw7")));
}

QTEST_MAIN(TestDeviceProperties)
#include "deviceproperties_test.moc"
