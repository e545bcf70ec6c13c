// The main window: its layout, menu and actions, the command grid with the
// output report's dump, and the LED grid fed by data events.
#include "app/TSpeedButton.h"
#include "app/frmJournal.h"
#include "app/frmMain.h"
#include "app/frmQualify.h"
#include "app/uFonts.h"
#include "app/uLanguage.h"
#include "app/uMisc.h"
#include "app/uRes.h"
#include "app/uUsb.h"
#include "controls/oxLed.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolTip>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const QString kZeros = QStringLiteral("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");

// Joins four dump lines with a carriage return between each pair and none after the last. Four
// 48-character lines plus three separators give 195 characters, the length dump() checks.
QString Dump(const QString& l1, const QString& l2, const QString& l3, const QString& l4) {
    return l1 + '\r' + l2 + '\r' + l3 + '\r' + l4;
}

// Finds command button n by its object name, "Btn_0" to "Btn_255". It returns null when no such
// child exists, so callers that dereference the result rely on all 256 buttons being created.
TSpeedButton* Button(TfmMain& w, int n) {
    return w.findChild<TSpeedButton*>(QStringLiteral("Btn_%1").arg(n));
}

// Finds LED n by its object name, "Led_0" to "Led_255", in the same way as Button.
ToxLed* Led(TfmMain& w, int n) {
    return w.findChild<ToxLed*>(QStringLiteral("Led_%1").arg(n));
}

// Reads a colour from the widget's own palette, so it reports what was set or inherited, not what
// is painted on screen.
QColor Role(const QWidget* widget, QPalette::ColorRole role) {
    return widget->palette().color(role);
}

// Dereferences every LED it finds, so the window must hold all of Led_0 to Led_255. Otherwise the
// count crashes instead of failing.
int LitLeds(TfmMain& w) {
    int lit = 0;
    for (int n = 0; n < 256; ++n)
        lit += Led(w, n)->LedOn() ? 1 : 0;
    return lit;
}

// Sets the global detection flag and then asks the window to re-read it, which stands in for a
// device arriving or leaving. The flag outlives each window, so every test that depends on it sets
// it first.
void Detect(TfmMain& w, bool detected) {
    DeviceDetected = detected;
    w.UpdateDeviceState();
}

// Whether the screen shows each LED lit or dark as the 32 channel bytes of
// `data` say: the centre pixel of each, as last painted on the screen.
bool ScreenShowsLeds(TfmMain& w, const BYTE* data) {
    // grabWindow takes coordinates relative to the window, so the panel's origin is mapped into
    // window coordinates first.
    const QPoint panel = w.pnlLeds->mapTo(&w, QPoint(0, 0));
    // 265 by 265 is the LED panel's size, as layout_data checks.
    const QImage shot = w.screen()->grabWindow(w.winId(), panel.x(), panel.y(), 265, 265).toImage();
    for (int n = 0; n < 256; ++n) {
        // Channel n lives in byte n/8, bit n%8, counting from the least significant bit. For
        // example, channel 17 is byte 2, bit 1, mask 0x02, as in the leds() rows.
        const bool lit = (data[n / 8] >> (n % 8)) & 1;
        // LEDs sit on a 16-pixel pitch, 16 per row, each in a 13-pixel box starting 6 pixels into
        // its cell. Channel 17's box starts at (22,22), so 16*c+12 is the box's middle pixel.
        const QRgb pixel = shot.pixel(16 * (n % 16) + 12, 16 * (n / 16) + 12);
        // Alpha is masked off. A lit LED must read aqua (0,255,255), and a dark one navy (0,0,64),
        // the LEDs' off colour.
        if ((pixel & 0xFFFFFF) != (lit ? 0x00FFFFu : 0x000040u))
            return false;
    }
    return true;
}

} // namespace

// Each slot builds its own window. The output report, input report and detection flag are globals
// shared by every window in the run.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Runs are recorded: the default database and spool go to a test
    // folder, never the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void windowIsFixedAroundTheClientArea();
    void layout_data();
    void layout();
    void colours_data();
    void colours();
    void deviceTextsArePlain();
    void onlyTheLedsShowHints();
    void statusBarTakesTheFaceColour();
    void designFaces();
    void menuAndActions();
    void qtTextsAreFrench();
    void oneFaceEverywhere();
    void keysReachTheirActions();
    void buttons_data();
    void buttons();
    void componentsInCreationOrder();
    void dump_data();
    void dump();
    void clicksSetAndClearBits();
    void buttonsFollowDetection();
    void leds_data();
    void leds();
    void dataEvents();
    void shortReportCopiesOnlyItsBytes();
    void identicalReportsDoNotRedraw();
    void screenShowsTheLastOfManyReports();
};

void TestMainWindow::windowIsFixedAroundTheClientArea() {
    TfmMain w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Kestrine-256"));
    QCOMPARE(w.ClientArea->size(), QSize(681, 452));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    // The frame is the 452-pixel client area plus the menu bar's hinted height, so the window's
    // height depends on the style's menu bar.
    QCOMPARE(w.size(), QSize(681, w.menuBar()->sizeHint().height() + 452));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Checked only after showing, once the menu bar has its real height and the client area has
    // been placed under it.
    QCOMPARE(w.ClientArea->geometry(), QRect(0, w.menuBar()->height(), 681, 452));
    QCOMPARE(w.ClientArea->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(w.ClientArea->font().pointSize(), 8);
}

// Rows with autoSize set check only the corner and that the label fits its text, because their
// width depends on the font actually installed. An empty caption skips the caption check for
// labels but not for buttons.
void TestMainWindow::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("autoSize");
    QTest::addColumn<QString>("caption");
    // Labels not of fixed size size themselves to their text from their corner.
    QTest::newRow("Label1") << "Label1" << QRect(10, 9, 138, 13) << true
                            << QStringLiteral("Périphériques HID détectés :");
    QTest::newRow("lbHidDevices") << "lbHidDevices" << QRect(8, 24, 665, 41) << false << "";
    QTest::newRow("Label2") << "Label2" << QRect(9, 72, 58, 13) << true << "Commandes";
    QTest::newRow("Label3") << "Label3" << QRect(409, 72, 87, 13) << true
                            << QStringLiteral("Accusés réception");
    QTest::newRow("pnlButtons") << "pnlButtons" << QRect(8, 88, 393, 265) << false << "";
    QTest::newRow("pnlLeds") << "pnlLeds" << QRect(408, 88, 265, 265) << false << "";
    // "-" is the dump label's caption before any click has updated it.
    QTest::newRow("lblOuts") << "lblOuts" << QRect(8, 360, 393, 65) << false << "-";
    QTest::newRow("Button1") << "Button1" << QRect(408, 359, 265, 35) << false
                             << QStringLiteral("Forcer énumération USB");
    QTest::newRow("lblDeviceState") << "lblDeviceState" << QRect(408, 400, 265, 25) << false
                                    << QStringLiteral("Interface 256 voies non détectée");
    QTest::newRow("sbMain") << "sbMain" << QRect(0, 433, 681, 19) << false << "";
    // The status panels are found by object name. Their bounds are relative to the status bar,
    // since geometry() is relative to the parent. 406 plus 275 fills the bar's 681 pixels.
    QTest::newRow("sbMain panel 1") << "sbMainPanel0" << QRect(0, 0, 406, 19) << false << "";
    QTest::newRow("sbMain panel 2") << "sbMainPanel1" << QRect(406, 0, 275, 19) << false << "";
}

void TestMainWindow::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(bool, autoSize);
    QFETCH(QString, caption);
    TfmMain w; // not shown: the design captions are still in place
    auto* control = w.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    if (autoSize) {
        QCOMPARE(control->pos(), bounds.topLeft());
        auto* label = qobject_cast<QLabel*>(control);
        // The label must be at least as wide as its text measured in the font it actually resolved
        // to.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    } else {
        QCOMPARE(control->geometry(), bounds);
    }
    if (auto* label = qobject_cast<QLabel*>(control); label && !caption.isEmpty())
        QCOMPARE(label->text(), caption);
    // Buttons are compared even when the row's caption is empty, so every button row must carry
    // its caption.
    if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text(), caption);
}

// The colour role is carried as an int and cast back to QPalette::ColorRole in colours().
void TestMainWindow::colours_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("window silver")
        << "ClientArea" << int(QPalette::Window) << QColor(192, 192, 192);
    QTest::newRow("buttons black") << "pnlButtons" << int(QPalette::Window) << QColor(0, 0, 0);
    QTest::newRow("leds navy") << "pnlLeds" << int(QPalette::Window) << QColor(0, 0, 64);
    QTest::newRow("dump black") << "lblOuts" << int(QPalette::Window) << QColor(0, 0, 0);
    QTest::newRow("dump aqua") << "lblOuts" << int(QPalette::WindowText) << QColor(0, 255, 255);
    QTest::newRow("state gray") << "lblDeviceState" << int(QPalette::Window)
                                << QColor(128, 128, 128);
}

void TestMainWindow::colours() {
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QColor, colour);
    TfmMain w;
    auto* control = w.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(Role(control, QPalette::ColorRole(role)), colour);
    // A Window colour only paints a child's background when the child fills it, so every Window
    // row except ClientArea also requires autoFillBackground.
    if (role == QPalette::Window && name != QLatin1String("ClientArea"))
        QVERIFY(control->autoFillBackground());
}

void TestMainWindow::deviceTextsArePlain() {
    TfmMain w;
    const QString markup = QStringLiteral("<b>x</b>");
    // Markup set on a status panel reads back unchanged. With plain text format the tags are shown
    // literally rather than rendered.
    w.SetStatusPanelText(1, markup);
    QCOMPARE(w.StatusPanelText(1), markup);
    for (const char* name : {"sbMainPanel0", "sbMainPanel1", "lblDeviceState", "lblOuts"})
        QCOMPARE(w.findChild<QLabel*>(QLatin1String(name))->textFormat(), Qt::PlainText);
    QCOMPARE(w.lblOuts->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(w.lblOuts->font().pointSize(), 8);
    QVERIFY(w.lblOuts->wordWrap());
    QCOMPARE(w.lblOuts->alignment(), Qt::AlignCenter);
}

// "Forcer énumération USB" shows no tooltip: it would repeat the caption over
// the state label.
void TestMainWindow::onlyTheLedsShowHints() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Any widget carrying a tooltip must be an LED, and a failure reports the offending widget's
    // object name.
    for (QWidget* widget : w.findChildren<QWidget*>())
        if (!widget->toolTip().isEmpty())
            QVERIFY2(qobject_cast<ToxLed*>(widget) != nullptr, qPrintable(widget->objectName()));
    QVERIFY(w.Button1->toolTip().isEmpty());
    // A synthetic tooltip event at a point inside the button. QToolTip's text stays empty
    // afterwards, so no tooltip was popped up.
    QHelpEvent hover(QEvent::ToolTip, QPoint(10, 10), w.Button1->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(w.Button1, &hover);
    QVERIFY(QToolTip::text().isEmpty());
    QCOMPARE(w.Button1->text(), QStringLiteral("Forcer énumération USB"));
}

// Not the silver of the window around it: the status bar is drawn in the
// system's face colour.
void TestMainWindow::statusBarTakesTheFaceColour() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QColor face = QApplication::palette().color(QPalette::Window);
    // Requires the platform face colour to differ from the window's silver. Otherwise the pixel
    // comparison below could not tell the two apart.
    QVERIFY(face != QColor(192, 192, 192));
    const QImage bar = w.sbMain->grab().toImage();
    // One point at mid-height in each panel of the 19-pixel bar: x=200 lies in the first panel (0
    // to 405), and x=600 in the second (406 to 680).
    for (const QPoint inside : {QPoint(200, 9), QPoint(600, 9)})
        QCOMPARE(QColor(bar.pixel(inside)), face);
}

// With Debian's fonts-wine installed the design's faces are there under their
// own names, and the labels keep the width they were laid out for.
void TestMainWindow::designFaces() {
    // Skipped when LoadedDesignFontFiles reports that no design font files were loaded.
    if (LoadedDesignFontFiles().isEmpty())
        QSKIP("no metric-compatible Tahoma installed (Debian package fonts-wine)");
    TfmMain w;
    QCOMPARE(QFontInfo(w.Label1->font()).family(), QStringLiteral("Tahoma"));
    // The second design face resolves under its own name, not under a substitute's.
    QCOMPARE(QFontInfo(QFont(QStringLiteral("MS Sans Serif"), 8)).family(),
             QStringLiteral("MS Sans Serif"));
    // A bound of 140 leaves two pixels over the 138 that layout_data gives Label1.
    QVERIFY2(w.Label1->width() <= 140, qPrintable(QString::number(w.Label1->width())));
}

void TestMainWindow::menuAndActions() {
    TfmMain w;
    const QList<QAction*> top = w.menuBar()->actions();
    QCOMPARE(top.size(), 3);
    // Each caption as it was designed, its access key underlined at most.
    const struct {
        QAction* action;
        const char16_t* shown;
        QKeySequence key;
    } captions[] = {
        {top[0], u"Fichier", QKeySequence(Qt::ALT | Qt::Key_F)},
        {top[1], u"Outils", QKeySequence(Qt::ALT | Qt::Key_O)},
        {top[2], u"Aide", QKeySequence(Qt::ALT | Qt::Key_A)},
        {w.ActToolsQualify, u"Test automatique des voies...", QKeySequence(Qt::ALT | Qt::Key_T)},
        {w.ActToolsJournal, u"Journal des échanges...", QKeySequence(Qt::ALT | Qt::Key_J)},
        {w.ActToolsHistory, u"Historique des qualifications…", QKeySequence(Qt::ALT | Qt::Key_H)},
        {w.ActToolsDeviceProperties, u"Propriétés du périphérique...",
         QKeySequence(Qt::ALT | Qt::Key_P)},
        {w.ActAppClose, u"Quitter", QKeySequence(Qt::ALT | Qt::Key_Q)},
        {w.ActAppHelpIndex, u"Index de l'aide", QKeySequence(Qt::ALT | Qt::Key_I)},
        {w.ActAppReadme, u"Lisez-moi", QKeySequence(Qt::ALT | Qt::Key_L)},
        {w.ActAppAbout, u"A propos...", QKeySequence(Qt::ALT | Qt::Key_A)},
        {w.ActForceUSBEnum, u"Forcer énumération USB", QKeySequence()},
    };
    for (const auto& caption : captions) {
        const QString shown = QString::fromUtf16(caption.shown);
        QCOMPARE(ShownCaption(caption.action->text()), shown);
        QCOMPARE(QKeySequence::mnemonic(caption.action->text()), caption.key);
        // The tooltip must equal the shown caption, without the access-key marker.
        QCOMPARE(caption.action->toolTip(), shown);
    }
    // Within "Outils" each access key reaches one entry, not a cycle of two.
    QStringList outilsKeys;
    // Separators are skipped. Every other entry needs an access key, and a repeated key fails with
    // the entry's raw text.
    for (QAction* a : w.Outils1->actions()) {
        if (a->isSeparator())
            continue;
        const QString key = QKeySequence::mnemonic(a->text()).toString();
        QVERIFY2(!key.isEmpty(), qPrintable(a->text()));
        QVERIFY2(!outilsKeys.contains(key), qPrintable(a->text()));
        outilsKeys << key;
    }
    // The button shows the action's caption as it stands: no underline on it.
    QCOMPARE(w.Button1->text(), QStringLiteral("Forcer énumération USB"));
    QCOMPARE(w.Fichier1->actions(), QList<QAction*>{w.ActAppClose});

    const QList<QAction*> help = w.Aide1->actions();
    // Five entries: help index, separator, readme, separator, about.
    QCOMPARE(help.size(), 5);
    QCOMPARE(help[0], w.ActAppHelpIndex);
    QVERIFY(help[1]->isSeparator());
    QCOMPARE(help[2], w.ActAppReadme);
    QVERIFY(help[3]->isSeparator());
    QCOMPARE(help[4], w.ActAppAbout);

    QVERIFY(!w.ActAppHelpIndex->isEnabled()); // no handler
    for (QAction* a : {w.ActAppClose, w.ActAppReadme, w.ActAppAbout, w.ActForceUSBEnum})
        QVERIFY(a->isEnabled());

    // The button runs its action: the device list is emptied.
    QSignalSpy triggered(w.ActForceUSBEnum, &QAction::triggered);
    // A stale entry is added first so that emptying the list can be observed.
    w.lbHidDevices->addItem(QStringLiteral("stale line"));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QCOMPARE(triggered.size(), 1);
    QCOMPARE(w.lbHidDevices->count(), 0);

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The window lives on the stack, so closing is checked by visibility rather than by
    // destruction.
    w.ActAppClose->trigger();
    QVERIFY(!w.isVisible());
}

// Qt's own texts (buttons, dialogs, key names) come from its French catalogue.
void TestMainWindow::qtTextsAreFrench() {
    TfmMain w; // loads the catalogue
    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QCOMPARE(ShownCaption(box.button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Annuler"));
    QCOMPARE(ShownCaption(box.button(QDialogButtonBox::Save)->text()),
             QStringLiteral("Enregistrer"));
    // Key names come from the catalogue too, so Escape's native text is French.
    QCOMPARE(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText),
             QStringLiteral("Échap"));
    // A later call still reports success once the catalogue has been loaded.
    QVERIFY(InstallFrenchTranslations()); // found, and loaded once only
}

// The menu bar, its menus, the hints and the tool windows read in the main
// window's face.
void TestMainWindow::oneFaceEverywhere() {
    TfmMain w;
    const QFont face = w.ClientArea->font();
    QCOMPARE(w.menuBar()->font(), face);
    for (QMenu* menu : {w.Fichier1, w.Outils1, w.Aide1})
        QCOMPARE(menu->font(), face);
    // QToolTip's font is application-wide, so the window's setting applies to every tooltip.
    QCOMPARE(QToolTip::font(), face);
    // The journal window exists once its action has been triggered, and JournalWindow hands it
    // back.
    w.ActToolsJournal->trigger();
    QWidget* journal = w.JournalWindow();
    QVERIFY(journal != nullptr);
    QCOMPARE(journal->font(), face);
    // Every child of the journal must share the face's family. A failure names the control.
    for (const QWidget* control : journal->findChildren<QWidget*>())
        QVERIFY2(control->font().family() == face.family(), qPrintable(control->objectName()));
    // Both tool windows are closed so that none are left over when the window is destroyed.
    journal->close();
    w.ActToolsQualify->trigger();
    QCOMPARE(w.QualifyWindow()->font(), face);
    w.QualifyWindow()->close();
}

// The menus open from the keyboard, and F5 lists the devices again.
void TestMainWindow::keysReachTheirActions() {
    TfmMain w;
    w.show();
    // Waits for the window to be active, not merely exposed, since key events go to the active
    // window.
    QVERIFY(QTest::qWaitForWindowActive(&w));

    QSignalSpy refreshed(w.ActForceUSBEnum, &QAction::triggered);
    w.lbHidDevices->addItem(QStringLiteral("stale line"));
    // F5 is sent to the list widget, not the window, so the shortcut must fire while a child holds
    // focus.
    QTest::keyClick(w.lbHidDevices, Qt::Key_F5);
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(w.lbHidDevices->count(), 0);
    QCOMPARE(w.ActForceUSBEnum->shortcut(), QKeySequence(Qt::Key_F5));

    // F10 activates the menu bar with its first menu, "Fichier", highlighted.
    QTest::keyClick(&w, Qt::Key_F10);
    QVERIFY(
        QTest::qWaitFor([&] { return w.menuBar()->activeAction() == w.Fichier1->menuAction(); }));
    QTest::keyClick(w.menuBar(), Qt::Key_Escape);
    // The wait accepts either no active action or a hidden "Fichier" menu, for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(w.menuBar()->activeAction() == nullptr || !w.Fichier1->isVisible(),
                             10000);

    for (QMenu* menu : {w.Fichier1, w.Outils1, w.Aide1}) {
        const QKeySequence key = QKeySequence::mnemonic(menu->title());
        // Each menu's title mnemonic, sent to the window, must open that menu.
        QTest::keySequence(&w, key);
        QVERIFY2(QTest::qWaitFor([&] { return menu->isVisible(); }, 10000),
                 qPrintable(menu->title()));
        // Each menu is closed and waited for before the next key, so only one is open at a time.
        menu->close();
        QVERIFY(QTest::qWaitFor([&] { return !menu->isVisible(); }, 10000));
    }
}

// The tag packs the byte index in its high byte and the bit in its low byte: channel 9 is byte 1,
// bit 1, so 0x0101, and channel 255 is 0x1F07. groupIndex is tag+1, distinct for each button.
// Positions run 16 across on a 24-pixel pitch and 16 down on a 16-pixel pitch from (4,4). For
// channel 255 that gives (4+15*24, 4+15*16) = (364,244).
void TestMainWindow::buttons_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("groupIndex");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("channel 0") << 0 << 0x0000 << 1 << QPoint(4, 4);
    QTest::newRow("channel 9") << 9 << 0x0101 << 0x0102 << QPoint(220, 4);
    QTest::newRow("channel 255") << 255 << 0x1F07 << 0x1F08 << QPoint(364, 244);
}

void TestMainWindow::buttons() {
    QFETCH(int, n);
    QFETCH(int, tag);
    QFETCH(int, groupIndex);
    QFETCH(QPoint, pos);
    TfmMain w;
    TSpeedButton* b = Button(w, n);
    QVERIFY(b != nullptr);
    QCOMPARE(b->Tag(), tag);
    QCOMPARE(b->GroupIndex(), groupIndex);
    QCOMPARE(b->geometry(), QRect(pos, QSize(24, 16)));
    QCOMPARE(b->parentWidget(), w.pnlButtons);
    QCOMPARE(b->text(), QString::number(n));
    // Compared as the family string that was set, in lower case, not as the family the font
    // resolved to.
    QCOMPARE(b->font().family(), QStringLiteral("tahoma"));
    QCOMPARE(b->font().pointSize(), 7);
    QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    QVERIFY(b->AllowAllUp());
    QVERIFY(!b->Down());
    QVERIFY(b->isEnabled()); // created enabled; the first state update decides
}

void TestMainWindow::componentsInCreationOrder() {
    TfmMain w;
    QStringList buttons;
    QStringList leds;
    int firstButton = -1;
    // Components() keeps creation order, which the index comparisons below rely on.
    const QList<QObject*>& components = w.Components();
    for (int i = 0; i < components.size(); ++i) {
        const QString name = components[i]->objectName();
        if (name.startsWith(QLatin1String("Btn_"))) {
            if (firstButton < 0)
                firstButton = i;
            buttons << name;
        } else if (name.startsWith(QLatin1String("Led_"))) {
            // Fails if any LED is created before all 256 buttons exist.
            QVERIFY(buttons.size() == 256); // the LEDs come after the buttons
            leds << name;
        }
    }
    QVERIFY(components.contains(w.lbHidDevices));
    // The status bar must be created before the first button.
    QVERIFY(components.indexOf(w.sbMain) < firstButton);
    QCOMPARE(buttons.size(), 256);
    QCOMPARE(leds.size(), 256);
    for (int n = 0; n < 256; ++n) {
        QCOMPARE(buttons[n], QStringLiteral("Btn_%1").arg(n));
        QCOMPARE(leds[n], QStringLiteral("Led_%1").arg(n));
    }
}

// Each line holds 16 bytes in hex, and only 32 data bytes carry channels, so the third and fourth
// lines stay zero here. Channel 7 is bit 7 of byte 0, so 0x80, and with channel 0 it gives 0x81.
// Channel 255 is the last byte of the second line.
void TestMainWindow::dump_data() {
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all off") << QList<int>{} << Dump(kZeros, kZeros, kZeros, kZeros);
    QTest::newRow("channel 0") << QList<int>{0}
                               << Dump("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ", kZeros,
                                       kZeros, kZeros);
    QTest::newRow("channel 7") << QList<int>{7}
                               << Dump("80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ", kZeros,
                                       kZeros, kZeros);
    QTest::newRow("channels 0 and 7")
        << QList<int>{0, 7}
        << Dump("81 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ", kZeros, kZeros, kZeros);
    QTest::newRow("channel 8") << QList<int>{8}
                               << Dump("00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ", kZeros,
                                       kZeros, kZeros);
    QTest::newRow("channel 255") << QList<int>{255}
                                 << Dump(kZeros, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 ",
                                         kZeros, kZeros);
    // Channels 1, 3, 5 and 7 give byte 0 = 0xAA, and channels 9 to 15 give byte 1 bits 1 to 7 =
    // 0xFE. This checks the hex is printed in upper case.
    QTest::newRow("upper-case hex")
        << QList<int>{1, 3, 5, 7, 9, 10, 11, 12, 13, 14, 15}
        << Dump("AA FE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ", kZeros, kZeros, kZeros);
}

void TestMainWindow::dump() {
    QFETCH(QList<int>, channels);
    QFETCH(QString, expected);
    TfmMain w;
    // Detection enables the grid so that the clicks register.
    Detect(w, true);
    for (int n : channels)
        QTest::mouseClick(Button(w, n), Qt::LeftButton);
    // 4 lines of 48 characters plus 3 separators is 195.
    QCOMPARE(expected.size(), 195);
    QCOMPARE(TfmMain::OutputReportText(), expected);
    QVERIFY(!expected.contains(QLatin1Char('\n')));
    // The all-off row has no click, so the label still shows its design caption and is not
    // compared.
    if (!channels.isEmpty()) // shown on four lines (without the last line's trailing space)
        QCOMPARE(w.lblOuts->text(), QString(expected).replace('\r', '\n').chopped(1));
}

void TestMainWindow::clicksSetAndClearBits() {
    TfmMain w;
    Detect(w, true);
    QTest::mouseClick(Button(w, 0), Qt::LeftButton);
    QVERIFY(Button(w, 0)->Down());
    QCOMPARE(OutputReport.Data[0], BYTE{0x01});

    QTest::mouseClick(Button(w, 255), Qt::LeftButton);
    QCOMPARE(OutputReport.Data[31], BYTE{0x80});
    QVERIFY(Button(w, 0)->Down()); // each button latches on its own

    QTest::mouseClick(Button(w, 2), Qt::LeftButton);
    // Channel 2 sets bit 2 of byte 0, 0x04, and ORed with channel 0's 0x01 it gives 0x05.
    QCOMPARE(OutputReport.Data[0], BYTE{0x05});

    QTest::mouseClick(Button(w, 0), Qt::LeftButton); // second click: up, bit cleared
    QVERIFY(!Button(w, 0)->Down());
    QCOMPARE(OutputReport.Data[0], BYTE{0x04});
    QTest::mouseClick(Button(w, 2), Qt::LeftButton);
    QCOMPARE(OutputReport.Data[0], BYTE{0x00});
    // The report ID and bytes 32 to 63 stay zero, since no channel maps there.
    QCOMPARE(OutputReport.ReportID, BYTE{0});
    for (int i = 32; i < 64; ++i)
        QCOMPARE(OutputReport.Data[i], BYTE{0});

    // A sender that is not a command button changes nothing.
    w.BtnClick(w.Button1);
    QCOMPARE(OutputReport.Data[31], BYTE{0x80});
}

void TestMainWindow::buttonsFollowDetection() {
    TfmMain w;
    Detect(w, true);
    QTest::mouseClick(Button(w, 17), Qt::LeftButton);
    // Channel 17 is byte 2, bit 1.
    QCOMPARE(OutputReport.Data[2], BYTE{0x02});

    // Shown without an interface: the first state update disables the grid.
    DeviceDetected = false;
    // Showing the window runs a state update, which reads the flag already cleared above.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int n = 0; n < 256; ++n)
        QVERIFY(!Button(w, n)->isEnabled());
    // The state text is the resource string that the end of this test compares with its French
    // wording.
    QCOMPARE(w.lblDeviceState->text(), LoadStr(64955));
    QCOMPARE(Role(w.lblDeviceState, QPalette::Window), QColor(255, 0, 0));
    QCOMPARE(w.lbHidDevices->count(), 0);

    QTest::mouseClick(Button(w, 3), Qt::LeftButton); // disabled: nothing happens
    QVERIFY(!Button(w, 3)->Down());
    QCOMPARE(OutputReport.Data[0], BYTE{0x00});
    // The pressed button and its bit survive the grid being disabled.
    QVERIFY(Button(w, 17)->Down()); // kept while disabled
    QCOMPARE(OutputReport.Data[2], BYTE{0x02});

    Detect(w, true);
    for (int n = 0; n < 256; ++n)
        QVERIFY(Button(w, n)->isEnabled());
    QVERIFY(Button(w, 17)->Down());
    QCOMPARE(w.lblDeviceState->text(), QStringLiteral("Interface USB 256 voies détectée"));
    QCOMPARE(Role(w.lblDeviceState, QPalette::Window), QColor(0, 255, 0));
    QCOMPARE(LoadStr(64955), QStringLiteral("Interface USB 256 voies non détectée"));
}

// LEDs sit on a 16-pixel pitch from (6,6): channel 17 is row 1, column 1, so (22,22), and channel
// 255 is at (6+15*16, 6+15*16). The hint shows "Out #n", then "[byte].[bit]". The tag uses the
// same packing as the buttons.
void TestMainWindow::leds_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("byteIndex");
    QTest::addColumn<int>("value"); // a data byte that lights it alone
    QTest::newRow("channel 0") << 0 << QPoint(6, 6) << "Out #0\r[0].[0]" << 0x0000 << 0 << 0x01;
    QTest::newRow("channel 17") << 17 << QPoint(22, 22) << "Out #17\r[2].[1]" << 0x0201 << 2
                                << 0x02;
    QTest::newRow("channel 255") << 255 << QPoint(246, 246) << "Out #255\r[31].[7]" << 0x1F07 << 31
                                 << 0x80;
}

void TestMainWindow::leds() {
    QFETCH(int, n);
    QFETCH(QPoint, pos);
    QFETCH(QString, hint);
    QFETCH(int, tag);
    QFETCH(int, byteIndex);
    QFETCH(int, value);
    TfmMain w;
    ToxLed* led = Led(w, n);
    QVERIFY(led != nullptr);
    QCOMPARE(led->parentWidget(), w.pnlLeds);
    QCOMPARE(led->geometry(), QRect(pos, QSize(13, 13)));
    QCOMPARE(led->Hint(), hint);
    QVERIFY(led->ShowHint());
    QCOMPARE(led->Tag(), tag);
    QCOMPARE(led->LedOffColor(), TColor{0x400000});
    // The pixel checks read the off colour as navy and the on colour as aqua (0,255,255), so
    // TColor holds red in its low byte.
    QCOMPARE(led->LedOnColor(), TColor{0xFFFF00});
    QCOMPARE(led->BGColor(), TColor{0x400000});
    QCOMPARE(led->BorderMargin(), 2);
    QCOMPARE(led->Border(), btRaised);
    QVERIFY(!led->LedOn());

    Detect(w, true);
    BYTE data[64] = {};
    data[byteIndex] = static_cast<BYTE>(value);
    // No sender, report ID 0, and a full 64-byte report.
    w.HidCtl1DeviceData(nullptr, 0, data, 64);
    QVERIFY(led->LedOn());
    QCOMPARE(LitLeds(w), 1);
    // Pixel (6,6) is the centre of the 13-by-13 LED's buffer.
    QCOMPARE(led->Buffer().pixel(6, 6), qRgb(0, 255, 255));
}

void TestMainWindow::dataEvents() {
    TfmMain w;
    BYTE all[64];
    std::fill(std::begin(all), std::end(all), BYTE{0xFF});

    // While no device is detected, neither the LEDs nor the input report change.
    w.HidCtl1DeviceData(nullptr, 0, all, 64); // not detected: ignored
    QCOMPARE(LitLeds(w), 0);
    QCOMPARE(InputReport.Data[0], BYTE{0});

    Detect(w, true);
    BYTE upper[64] = {};
    std::fill(upper + 32, upper + 64, BYTE{0xFF});
    w.HidCtl1DeviceData(nullptr, 0, upper, 64);
    QCOMPARE(LitLeds(w), 0); // bytes 32..63 carry no channel
    QCOMPARE(InputReport.Data[40], BYTE{0xFF});

    // The report is applied despite ID 0x42, yet the stored report ID stays 0.
    w.HidCtl1DeviceData(nullptr, 0x42, all, 64); // any report ID
    QCOMPARE(LitLeds(w), 256);
    QCOMPARE(InputReport.ReportID, BYTE{0});

    // Only byte 0 is set, to 0x05, which lights channels 0 and 2. The other bytes are zero.
    BYTE five[64] = {0x05};
    w.HidCtl1DeviceData(nullptr, 0, five, 64);
    QCOMPARE(LitLeds(w), 2);
    QVERIFY(Led(w, 0)->LedOn());
    QVERIFY(Led(w, 2)->LedOn());

    Detect(w, false); // the LEDs keep the last report
    w.HidCtl1DeviceData(nullptr, 0, all, 64);
    QCOMPARE(LitLeds(w), 2);
}

void TestMainWindow::shortReportCopiesOnlyItsBytes() {
    TfmMain w;
    Detect(w, true);
    BYTE all[64];
    std::fill(std::begin(all), std::end(all), BYTE{0xFF});
    // Everything is lit first, so the bytes a short report leaves alone can be seen.
    w.HidCtl1DeviceData(nullptr, 0, all, 64);

    // Exactly two bytes delivered, on the heap: a read past them is caught
    // by the address sanitizer.
    const auto two = std::make_unique<BYTE[]>(2);
    // make_unique value-initialises both bytes to zero. Only they are copied, so bytes 2 to 63
    // keep 0xFF.
    w.HidCtl1DeviceData(nullptr, 0, two.get(), 2);
    QCOMPARE(InputReport.Data[0], BYTE{0});
    QCOMPARE(InputReport.Data[1], BYTE{0});
    for (int i = 2; i < 64; ++i)
        QCOMPARE(InputReport.Data[i], BYTE{0xFF});
    // Bytes 0 and 1 carry channels 0 to 15, so 16 go dark and 240 stay lit.
    QCOMPARE(LitLeds(w), 256 - 16);

    // More than 64 announced: only the 64 the record holds are taken.
    std::vector<BYTE> big(100, 0x00);
    w.HidCtl1DeviceData(nullptr, 0, big.data(), static_cast<WORD>(big.size()));
    // The first 32 bytes taken are zero, so every LED goes dark.
    QCOMPARE(LitLeds(w), 0);

    w.HidCtl1DeviceData(nullptr, 0, nullptr, 0); // nothing delivered: nothing changes
    QCOMPARE(LitLeds(w), 0);
}

void TestMainWindow::identicalReportsDoNotRedraw() {
    TfmMain w;
    Detect(w, true);
    // 0x0F and 0xF0 light channels 0 to 3 and 12 to 15, eight LEDs in all.
    BYTE data[64] = {0x0F, 0xF0};
    auto painted = [&w] {
        int sum = 0;
        for (int n = 0; n < 256; ++n)
            sum += Led(w, n)->PaintCount();
        return sum;
    };
    const int before = painted();
    w.HidCtl1DeviceData(nullptr, 0, data, 64);
    QCOMPARE(painted(), before + 8); // the eight LEDs that changed
    w.HidCtl1DeviceData(nullptr, 0, data, 64);
    // An identical second report adds no paints at all.
    QCOMPARE(painted(), before + 8);
}

// Reports faster than the display: the screen ends showing the last one.
void TestMainWindow::screenShowsTheLastOfManyReports() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Detect(w, true); // after the scan that showing the window runs
    BYTE data[64] = {};
    // 500 reports alternate between all channels on and all off, in bytes 0 to 31.
    for (int i = 0; i < 500; ++i) {
        std::fill(std::begin(data), std::begin(data) + 32, BYTE(i % 2 ? 0xFF : 0x00));
        w.HidCtl1DeviceData(nullptr, 0, data, 64);
        // Events are processed every ninth report, on reports 0, 9, 18 and so on.
        if (i % 9 == 0)
            QCoreApplication::processEvents(); // frames may come between reports
    }
    for (int k = 0; k < 32; ++k)
        data[k] = static_cast<BYTE>(k * 37 + 11); // lit and dark LEDs on every row
    w.HidCtl1DeviceData(nullptr, 0, data, 64);
    // Shown at the next frame; the wait only bounds a fault, whatever the load.
    QTRY_VERIFY_WITH_TIMEOUT(ScreenShowsLeds(w, data), 30000);
    // Clears the global flag so no later window starts out detected.
    Detect(w, false);
}

// QTEST_MAIN creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(TestMainWindow)
#include "mainwindow_test.moc"
