// The about box: the program's version information, closing by OK or Enter
// but never by Escape, and the thanks line starting over at each opening.
#include "app/TRichTextLabel.h"
#include "app/TScrollText.h"
#include "app/TVersionInfoReader.h"
#include "app/frmAbout.h"
#include "app/frmMain.h"
#include "app/uVersionRes.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QWindow>
#include <QtTest>

#include <functional>

namespace {

// Runs `inspect` on the modal box once its loop is running.
void WhenModal(std::function<void(TfmAbout*)> inspect) {
    QTimer::singleShot(0, [inspect] {
        auto* box = qobject_cast<TfmAbout*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        inspect(box);
    });
}

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void versionStringsFromTheProgramsBlock();
    void fileWithoutVersionInfoReadsEmpty();
    void layout();
    void dialogBorder();
    void escapeIsNotAnswered();
    void enterAndCloseBoxClose();
    void thanksLineStartsOverAtEachOpening();
};

void TestAbout::initTestCase() {
    RegisterProgramVersion();
}

void TestAbout::versionStringsFromTheProgramsBlock() {
    TfmAbout box;
    QCOMPARE(box.lblVersion->text(), QStringLiteral("1.0.0.0"));
    QCOMPARE(box.lblCopyright->text(), QStringLiteral("© 2026 Kestrine Instruments"));
    QCOMPARE(box.lblComments->text(), QStringLiteral("Freeware"));
    QVERIFY(box.lblCopyright->width() >=
            box.lblCopyright->fontMetrics().horizontalAdvance(box.lblCopyright->text()));

    const TVersionInfoReader& info = box.VersionInfo1;
    QCOMPARE(info.Language(), WORD{0x040C});
    QCOMPARE(info.CodePage(), WORD{1252});
    QCOMPARE(info.FixedFileVersion(), QStringLiteral("1.0.0.0"));
    QCOMPARE(info.FileDescription(), QStringLiteral("Kestrine Tool"));
    QCOMPARE(info.ProductName(), QStringLiteral("Kestrine"));
    QCOMPARE(info.Value(QStringLiteral("InternalName")), QStringLiteral("Kestrine"));
    QCOMPARE(info.Value(QStringLiteral("OriginalFilename")), QStringLiteral("Kestrine"));
}

void TestAbout::fileWithoutVersionInfoReadsEmpty() {
    const TVersionInfoReader info(QStringLiteral("/nowhere/unknown-program"));
    QVERIFY(!info.HasInfo());
    QCOMPARE(info.FileVersion(), QString());
    QCOMPARE(info.FixedFileVersion(), QString());
}

void TestAbout::layout() {
    TfmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.windowTitle(), QStringLiteral("A propos..."));
    QCOMPARE(box.size(), QSize(305, 193));
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QCOMPARE(box.font().family(), QStringLiteral("Arial"));
    QVERIFY(box.btnOK->isDefault());
    QCOMPARE(box.btnOK->geometry(), QRect(216, 160, 81, 25));
    QCOMPARE(box.btnOK->text(), QStringLiteral("OK"));
    QCOMPARE(box.findChild<QWidget*>(QStringLiteral("GradientFill1"))->geometry(),
             QRect(0, 0, 305, 193));
    QCOMPARE(box.ScrollText1->geometry(), QRect(8, 160, 200, 25));
    QCOMPARE(box.ScrollText1->Text(), QStringLiteral("A la communauté du logiciel libre"));
    QCOMPARE(box.ScrollText1->Delay(), 100);
    QCOMPARE(box.Label2->text(), QStringLiteral("Outil de test simplifié pour liaison USB / HID"));
    QVERIFY(!box.ProgramIcon->pixmap().isNull());
    QVERIFY(!box.Image1->pixmap().isNull());
    QCOMPARE(box.Image1->pixmap().size(), QSize(12, 12));
    QVERIFY(!box.lblInitStatus->isVisible()); // never shown
    QCOMPARE(box.lblInitStatus->text(), QStringLiteral("Initialisation en cours..."));
    // The title is our own formatted text.
    QCOMPARE(box.RichTextLabel1->textFormat(), Qt::RichText);
    QTextDocument title;
    title.setHtml(box.RichTextLabel1->text());
    QCOMPARE(title.toPlainText(), QStringLiteral("Kestrine256"));
}

// A title and a close box only: no minimise or maximise button and no icon
// (on Windows no system menu either), whatever a window manager would add
// by default; also as the main window opens it, and as its native window is
// shown.
void TestAbout::dialogBorder() {
    auto check = [](const TfmAbout* box) {
        const Qt::WindowFlags flags = box->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        for (Qt::WindowType unwanted :
             {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
              Qt::WindowContextHelpButtonHint, Qt::WindowFullscreenButtonHint})
            QVERIFY(!flags.testFlag(unwanted));
#ifdef Q_OS_WIN
        // Elsewhere Qt keeps the system menu with the close box.
        QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
#endif
        // Where a window manager shows an icon all the same, it shows nothing.
        const QImage icon = box->windowIcon().pixmap(16, 16).toImage();
        QVERIFY(!icon.isNull());
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
    };
    TfmAbout alone;
    check(&alone);

    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The native window is shown as a modal dialog of the main window (X11:
    // WM_TRANSIENT_FOR, _NET_WM_STATE_MODAL), with a title and a close box
    // only: without the system menu either, which Qt adds to the close box on
    // X11 and which becomes MWM's menu decoration. Read while it is shown,
    // compared once it is closed.
    bool seen = false;
    const QWindow* transientParent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::WindowFlags shown;
    WhenModal([&](TfmAbout* box) {
        box->btnOK->click(); // first, so that a failure below ends the modal loop
        check(box);
        QVERIFY(box->windowHandle() != nullptr);
        transientParent = box->windowHandle()->transientParent();
        modality = box->windowHandle()->modality();
        shown = box->windowHandle()->flags();
        seen = true;
    });
    w.ActAppAbout->trigger();
    QVERIFY(seen);
    QCOMPARE(transientParent, w.windowHandle());
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(shown & Qt::WindowType_Mask, Qt::Dialog);
    QCOMPARE(shown & ~Qt::WindowType_Mask,
             Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void TestAbout::escapeIsNotAnswered() {
    TfmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.activateWindow();
    QSignalSpy finished(&box, &QDialog::finished);
    QTest::keyClick(&box, Qt::Key_Escape);
    QTest::keyClick(box.btnOK, Qt::Key_Escape);
    QVERIFY(box.isVisible());
    QCOMPARE(finished.size(), 0);
    QVERIFY(box.ScrollText1->Active());
}

void TestAbout::enterAndCloseBoxClose() {
    {
        TfmAbout box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::keyClick(&box, Qt::Key_Return);
        QVERIFY(!box.isVisible());
        QCOMPARE(box.result(), int(QDialog::Accepted));
        QVERIFY(!box.ScrollText1->Active()); // stopped on closing
    }
    {
        TfmAbout box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.close(); // the window's close box
        QVERIFY(!box.isVisible());
        QVERIFY(!box.ScrollText1->Active());
    }
}

void TestAbout::thanksLineStartsOverAtEachOpening() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QPointer<TfmAbout> first;
    int startPosition = -1;
    int movedTo = -1;
    WhenModal([&](TfmAbout* box) {
        first = box;
        QCOMPARE(box->parentWidget(), &w);
        startPosition = box->ScrollText1->Position();
        QCOMPARE(startPosition, box->ScrollText1->StartPosition());
        QTRY_VERIFY_WITH_TIMEOUT(box->ScrollText1->Position() <= startPosition - 2, 20000);
        movedTo = box->ScrollText1->Position();
        box->btnOK->click();
    });
    w.ActAppAbout->trigger();
    QVERIFY(first.isNull()); // freed once closed
    QVERIFY(movedTo < startPosition);

    int secondStart = -1;
    WhenModal([&](TfmAbout* box) {
        secondStart = box->ScrollText1->Position();
        box->btnOK->click();
    });
    w.ActAppAbout->trigger();
    QCOMPARE(secondStart, startPosition);
}

QTEST_MAIN(TestAbout)
#include "about_test.moc"
