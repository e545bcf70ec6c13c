// ToxLed: the pixels of its off-screen image, its repaint rule and its bounds,
// and what the screen shows of it: painted by its parent, at most once per
// display frame, from cached looks.
#include "controls/TFramePacer.h"
#include "controls/oxLed.h"

#include <QScreen>
#include <QToolTip>
#include <QtTest>

#include <functional>
#include <map>

namespace {

using PixelMap = QStringList;

// One letter per pixel, so the expected images read as pictures.
const std::map<QChar, QRgb>& Palette() {
    // One colour per letter used in the expected pixel maps. The static map is built on first use
    // and shared after that.
    static const std::map<QChar, QRgb> colours = {
        {'W', qRgb(255, 255, 255)}, {'G', qRgb(128, 128, 128)}, {'s', qRgb(192, 192, 192)},
        {'g', qRgb(0, 128, 0)},     {'l', qRgb(0, 255, 0)},     {'r', qRgb(255, 0, 0)},
        {'n', qRgb(0, 0, 64)},      {'a', qRgb(0, 255, 255)},
    };
    return colours;
}

// Empty when the image matches, else where and how it differs first.
QString Compare(const QImage& image, const PixelMap& expected) {
    // The width comes from the first row, so `expected` must not be empty. A size mismatch stops
    // the comparison before any pixel is read.
    if (image.height() != expected.size() || image.width() != expected.first().size())
        return QStringLiteral("size %1x%2").arg(image.width()).arg(image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QChar letter = expected[y][x];
            // at() throws for a letter missing from the palette.
            if (image.pixel(x, y) != Palette().at(letter))
                return QStringLiteral("pixel (%1,%2) is %3, expected '%4'")
                    .arg(x)
                    .arg(y)
                    .arg(QColor(image.pixel(x, y)).name())
                    .arg(letter);
        }
    // An empty string means a match, so QCOMPARE against QString() prints this message when there
    // is a difference.
    return {};
}

// What the screen holds of `area` of the top-level `window`: the pixels last
// painted and flushed, not a fresh rendering.
QImage OnScreen(QWidget& window, const QRect& area) {
    // The area is relative to the window. It is converted to RGB32, the format the other images
    // here are also converted to for comparison.
    return window.screen()
        ->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The image of a new LED of the given size, changed by `setUp`, lit or not:
// drawn without any cache.
using SetUp = std::function<void(ToxLed&)>;
// A parentless LED painted directly, so the result does not depend on any screen or cached look.
QImage FreshImage(QSize size, const SetUp& setUp, bool lit) {
    ToxLed led;
    led.SetBounds(0, 0, size.width(), size.height());
    setUp(led);
    led.SetLedOn(lit);
    led.Paint(); // a new image is blank until painted
    return led.Buffer();
}

// A shown top-level widget of a plain colour, as a parent of LEDs.
class Surface : public QWidget {
public:
    // An opaque colour, checked wherever no LED covers the surface.
    static constexpr QRgb kColour = 0xFF102030;
    Surface() {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(kColour));
        setPalette(palette);
        setAutoFillBackground(true);
        resize(60, 40);
    }
    // False when the window is not exposed in time. Callers QVERIFY the result.
    bool Show() {
        show();
        return QTest::qWaitForWindowExposed(this);
    }
};

// The default 13×13 LED, unlit and raised: white on the top and left edges, grey on the bottom and
// right, silver inside. The 7×7 green lamp starts 3 pixels from each edge, the border margin
// counted from the outer edge.
const PixelMap kFresh = {
    "WWWWWWWWWWWWG", "WsssssssssssG", "WsssssssssssG", "WssgggggggssG", "WssgggggggssG",
    "WssgggggggssG", "WssgggggggssG", "WssgggggggssG", "WssgggggggssG", "WssgggggggssG",
    "WsssssssssssG", "WsssssssssssG", "WGGGGGGGGGGGG",
};

} // namespace

class TestOxLed : public QObject {
    Q_OBJECT

private slots:
    void freshControl();
    void pixels_data();
    void pixels();
    void resizeFollowsTheNewEdges();
    void everyBoundsChangeReplacesTheImage();
    void repaintsOnlyOnChange_data();
    void repaintsOnlyOnChange();
    void withoutParentNothingFails();
    void shownControlCopiesItsImage();
    void hintShowsOnTwoLines();
    void screenShowsTheLastOfManyChanges();
    void looksFollowEachChange_data();
    void looksFollowEachChange();
    void parentRepaintsWhereTheLedWas_data();
    void parentRepaintsWhereTheLedWas();
    void ledWithoutParentPaintsItself();
    void parentGoneBeforeTheFrame();
};

// The defaults of a new LED.
void TestOxLed::freshControl() {
    ToxLed led;
    QCOMPARE(led.size(), QSize(13, 13));
    QCOMPARE(led.Buffer().size(), QSize(13, 13));
    QCOMPARE(led.Border(), btRaised);
    QCOMPARE(led.BorderMargin(), 3);
    QCOMPARE(led.BGColor(), TColor{0xC0C0C0});
    QCOMPARE(led.LedOnColor(), TColor{0x00FF00});
    QCOMPARE(led.LedOffColor(), TColor{0x008000});
    QCOMPARE(led.BorderColor(), TColor{0});
    QVERIFY(!led.LedOn());
    QCOMPARE(led.PaintCount(), 0); // creation does not paint
    led.Paint();
    // The first explicit Paint draws the default look.
    QCOMPARE(Compare(led.Buffer(), kFresh), QString());
}

// Each row gives property writes made on a new LED and the 13×13 image they must leave.
void TestOxLed::pixels_data() {
    QTest::addColumn<std::function<void(ToxLed&)>>("setUp");
    QTest::addColumn<PixelMap>("expected");

    QTest::newRow("lit") << std::function<void(ToxLed&)>([](ToxLed& l) { l.SetLedOn(true); })
                         << PixelMap{
                                "WWWWWWWWWWWWG", "WsssssssssssG", "WsssssssssssG", "WsslllllllssG",
                                "WsslllllllssG", "WsslllllllssG", "WsslllllllssG", "WsslllllllssG",
                                "WsslllllllssG", "WsslllllllssG", "WsssssssssssG", "WsssssssssssG",
                                "WGGGGGGGGGGGG",
                            };
    QTest::newRow("single red") << std::function<void(ToxLed&)>([](ToxLed& l) {
        l.SetBorderColor(clRed);
        l.SetBorder(btSingle);
    })
                                << PixelMap{
                                       "rrrrrrrrrrrrr", "rsssssssssssr", "rsssssssssssr",
                                       "rssgggggggssr", "rssgggggggssr", "rssgggggggssr",
                                       "rssgggggggssr", "rssgggggggssr", "rssgggggggssr",
                                       "rssgggggggssr", "rsssssssssssr", "rsssssssssssr",
                                       "rrrrrrrrrrrrr",
                                   };
    // Lowered mirrors raised: grey on the top and left, white on the bottom and right.
    QTest::newRow("lowered")
        << std::function<void(ToxLed&)>([](ToxLed& l) { l.SetBorder(btLowered); })
        << PixelMap{
               "GGGGGGGGGGGGW", "GsssssssssssW", "GsssssssssssW", "GssgggggggssW", "GssgggggggssW",
               "GssgggggggssW", "GssgggggggssW", "GssgggggggssW", "GssgggggggssW", "GssgggggggssW",
               "GsssssssssssW", "GsssssssssssW", "GWWWWWWWWWWWW",
           };
    // With no border, the background reaches the edges while the lamp stays 3 pixels in.
    QTest::newRow("none") << std::function<void(ToxLed&)>([](ToxLed& l) { l.SetBorder(btNone); })
                          << PixelMap{
                                 "sssssssssssss", "sssssssssssss", "sssssssssssss", "sssgggggggsss",
                                 "sssgggggggsss", "sssgggggggsss", "sssgggggggsss", "sssgggggggsss",
                                 "sssgggggggsss", "sssgggggggsss", "sssssssssssss", "sssssssssssss",
                                 "sssssssssssss",
                             };
    // The acknowledgement grid's settings: navy, aqua, margin 2 (a 9x9 square).
    QTest::newRow("grid lit") << std::function<void(ToxLed&)>([](ToxLed& l) {
        // TColor 0x400000 shows as (0, 0, 64), navy, so TColor keeps blue in its high byte. The
        // margin of 2 leaves a 13 − 4 = 9 pixel square.
        l.SetLedOffColor(0x400000);
        l.SetLedOnColor(clAqua);
        l.SetBGColor(0x400000);
        l.SetBorderMargin(2);
        l.SetLedOn(true);
    })
                              << PixelMap{
                                     "WWWWWWWWWWWWG", "WnnnnnnnnnnnG", "WnaaaaaaaaanG",
                                     "WnaaaaaaaaanG", "WnaaaaaaaaanG", "WnaaaaaaaaanG",
                                     "WnaaaaaaaaanG", "WnaaaaaaaaanG", "WnaaaaaaaaanG",
                                     "WnaaaaaaaaanG", "WnaaaaaaaaanG", "WnnnnnnnnnnnG",
                                     "WGGGGGGGGGGGG",
                                 };
}

// No Paint call here: the image must already be drawn by the property writes.
void TestOxLed::pixels() {
    QFETCH(std::function<void(ToxLed&)>, setUp);
    QFETCH(PixelMap, expected);
    ToxLed led;
    setUp(led); // property writes paint at once
    QCOMPARE(Compare(led.Buffer(), expected), QString());
}

// At 20×10 the lamp is 20 − 6 = 14 wide and 10 − 6 = 4 high, with the same margin of 3 on each
// side.
void TestOxLed::resizeFollowsTheNewEdges() {
    ToxLed led;
    led.Paint();
    led.resize(20, 10);
    QCOMPARE(led.Buffer().size(), QSize(20, 10));
    led.Paint();
    QCOMPARE(Compare(led.Buffer(),
                     PixelMap{
                         "WWWWWWWWWWWWWWWWWWWG",
                         "WssssssssssssssssssG",
                         "WssssssssssssssssssG",
                         "WssggggggggggggggssG",
                         "WssggggggggggggggssG",
                         "WssggggggggggggggssG",
                         "WssggggggggggggggssG",
                         "WssssssssssssssssssG",
                         "WssssssssssssssssssG",
                         "WGGGGGGGGGGGGGGGGGGG",
                     }),
             QString());
}

void TestOxLed::everyBoundsChangeReplacesTheImage() {
    ToxLed led;
    led.SetBounds(0, 0, 13, 13);
    led.Paint();
    QCOMPARE(Compare(led.Buffer(), kFresh), QString());
    const int painted = led.PaintCount();

    const int built = led.LookBuildCount();
    led.move(5, 7); // position only: a new, blank image all the same
    QCOMPARE(led.Buffer().size(), QSize(13, 13));
    // The centre is white right after the move, so the new image is blank until Paint.
    QCOMPARE(led.Buffer().pixel(6, 6), qRgb(255, 255, 255));
    led.Paint();
    QCOMPARE(Compare(led.Buffer(), kFresh), QString());
    // Moving keeps the cached looks: only the image is replaced.
    QCOMPARE(led.LookBuildCount(), built); // the looks did not change

    led.SetBounds(5, 7, 13, 13); // the same bounds again: replaced too
    QCOMPARE(led.Buffer().pixel(6, 6), qRgb(255, 255, 255));
    // Only the Paint after the move counted, so neither move nor SetBounds paints.
    QCOMPARE(led.PaintCount(), painted + 1); // bounds changes do not paint

    // At 4×3 the LED is smaller than twice the margin. Only the new image's size is checked.
    led.SetBounds(1, 1, 4, 3);
    QCOMPARE(led.Buffer().size(), QSize(4, 3));
}

// Each row writes a property's default value, then another value.
void TestOxLed::repaintsOnlyOnChange_data() {
    QTest::addColumn<std::function<void(ToxLed&)>>("writeSame");
    QTest::addColumn<std::function<void(ToxLed&)>>("writeOther");
    using F = std::function<void(ToxLed&)>;
    QTest::newRow("LedOn") << F([](ToxLed& l) { l.SetLedOn(false); })
                           << F([](ToxLed& l) { l.SetLedOn(true); });
    QTest::newRow("BGColor") << F([](ToxLed& l) { l.SetBGColor(0xC0C0C0); })
                             << F([](ToxLed& l) { l.SetBGColor(0x400000); });
    QTest::newRow("BorderColor") << F([](ToxLed& l) { l.SetBorderColor(0); })
                                 << F([](ToxLed& l) { l.SetBorderColor(clRed); });
    QTest::newRow("LedOnColor") << F([](ToxLed& l) { l.SetLedOnColor(0x00FF00); })
                                << F([](ToxLed& l) { l.SetLedOnColor(clAqua); });
    QTest::newRow("LedOffColor") << F([](ToxLed& l) { l.SetLedOffColor(0x008000); })
                                 << F([](ToxLed& l) { l.SetLedOffColor(clNavy); });
    QTest::newRow("Border") << F([](ToxLed& l) { l.SetBorder(btRaised); })
                            << F([](ToxLed& l) { l.SetBorder(btNone); });
    QTest::newRow("BorderMargin") << F([](ToxLed& l) { l.SetBorderMargin(3); })
                                  << F([](ToxLed& l) { l.SetBorderMargin(2); });
}

// Writing the current value paints nothing. A new value paints once, and writing it again adds no
// paint.
void TestOxLed::repaintsOnlyOnChange() {
    QFETCH(std::function<void(ToxLed&)>, writeSame);
    QFETCH(std::function<void(ToxLed&)>, writeOther);
    ToxLed led;
    writeSame(led);
    QCOMPARE(led.PaintCount(), 0);
    writeOther(led);
    QCOMPARE(led.PaintCount(), 1);
    writeOther(led);
    QCOMPARE(led.PaintCount(), 1);
}

void TestOxLed::withoutParentNothingFails() {
    ToxLed led;
    QVERIFY(led.parentWidget() == nullptr);
    led.SetLedOn(true);
    led.SetBorder(btLowered);
    led.Paint();
    QVERIFY(!led.isVisible());
    // Lit and hidden without a parent, the image still holds the green lamp at its centre.
    QCOMPARE(led.Buffer().pixel(6, 6), qRgb(0, 255, 0));
}

void TestOxLed::shownControlCopiesItsImage() {
    Surface parent;
    auto* led = new ToxLed(&parent);
    led->SetBounds(10, 10, 13, 13);
    QVERIFY(parent.Show());
    led->SetLedOn(true);
    // QTRY_ retries until the screen shows the image, since the copy to the screen waits for a
    // display frame.
    QTRY_COMPARE(OnScreen(parent, led->geometry()), led->Buffer());
    QCOMPARE(led->Buffer().pixel(6, 6), qRgb(0, 255, 0));
    // A rendering of the parent or of the LED alone shows it too.
    const QImage parentImage = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(parentImage.copy(led->geometry()), led->Buffer());
    QCOMPARE(led->grab().toImage().convertToFormat(QImage::Format_RGB32), led->Buffer());
}

void TestOxLed::hintShowsOnTwoLines() {
    QWidget parent;
    parent.resize(40, 40);
    auto* led = new ToxLed(&parent);
    // A carriage return in the hint becomes a line break in the tooltip, while Hint() keeps the
    // text as set.
    led->SetHint(QStringLiteral("Out #9\r[1].[1]"));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    auto ask = [led] {
        // A tooltip request at a point inside the LED, as the system sends when the mouse rests
        // there.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), led->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(led, &help);
    };
    ask(); // ShowHint is off by default
    QVERIFY(!QToolTip::isVisible());
    led->SetShowHint(true);
    ask();
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Out #9\n[1].[1]"));
    QCOMPARE(led->Hint(), QStringLiteral("Out #9\r[1].[1]"));
    QToolTip::hideText();
}

void TestOxLed::screenShowsTheLastOfManyChanges() {
    Surface parent;
    auto* odd = new ToxLed(&parent); // ends lit
    odd->SetBounds(2, 2, 13, 13);
    auto* even = new ToxLed(&parent); // ends where it started, dark
    even->SetBounds(20, 2, 13, 13);
    auto* late = new ToxLed(&parent); // changes once, after the others
    late->SetBounds(38, 2, 13, 13);
    QVERIFY(parent.Show());
    const int lookBuilds = odd->LookBuildCount();
    // 301 changes: odd ends lit (301 is odd). Even is last lit at i = 299 and dark for 300 and
    // 301.
    for (int i = 1; i <= 301; ++i) {
        odd->SetLedOn(i % 2 == 1);
        even->SetLedOn(i % 2 == 1 && i < 300);
        // Every 7th change lets events run, so paints and frames can fall between changes.
        if (i % 7 == 0)
            QCoreApplication::processEvents(); // frames may come between changes
    }
    late->SetLedOn(true);
    QVERIFY(odd->LedOn() && !even->LedOn() && late->LedOn());
    QTRY_COMPARE(OnScreen(parent, odd->geometry()), FreshImage(
                                                        {13, 13}, [](ToxLed&) {}, true));
    QTRY_COMPARE(OnScreen(parent, even->geometry()), FreshImage(
                                                         {13, 13}, [](ToxLed&) {}, false));
    QTRY_COMPARE(OnScreen(parent, late->geometry()), FreshImage(
                                                         {13, 13}, [](ToxLed&) {}, true));
    // The gaps between them are the parent's.
    QCOMPARE(OnScreen(parent, QRect(16, 8, 3, 1)).pixel(1, 0), Surface::kColour);
    // Switching between the two looks draws neither again.
    QCOMPARE(odd->LookBuildCount(), lookBuilds);
    // Far fewer copies onto the screen than changes.
    QVERIFY(odd->ScreenPaintCount() < odd->PaintCount());
}

// Each row is a change made on a shown LED and the size the LED has afterwards.
void TestOxLed::looksFollowEachChange_data() {
    QTest::addColumn<SetUp>("change");
    QTest::addColumn<QSize>("size");
    QTest::newRow("BGColor") << SetUp([](ToxLed& l) { l.SetBGColor(0x400000); }) << QSize(13, 13);
    QTest::newRow("BorderColor") << SetUp([](ToxLed& l) {
        l.SetBorder(btSingle);
        l.SetBorderColor(clRed);
    }) << QSize(13, 13);
    QTest::newRow("LedOnColor") << SetUp([](ToxLed& l) { l.SetLedOnColor(clAqua); })
                                << QSize(13, 13);
    QTest::newRow("LedOffColor") << SetUp([](ToxLed& l) { l.SetLedOffColor(clNavy); })
                                 << QSize(13, 13);
    QTest::newRow("Border") << SetUp([](ToxLed& l) { l.SetBorder(btLowered); }) << QSize(13, 13);
    QTest::newRow("BorderMargin") << SetUp([](ToxLed& l) { l.SetBorderMargin(1); })
                                  << QSize(13, 13);
    // Only the size changes: the position is kept.
    QTest::newRow("size") << SetUp([](ToxLed& l) { l.SetBounds(l.x(), l.y(), 20, 10); })
                          << QSize(20, 10);
}

void TestOxLed::looksFollowEachChange() {
    QFETCH(SetUp, change);
    QFETCH(QSize, size);
    Surface parent;
    auto* led = new ToxLed(&parent);
    led->SetBounds(5, 5, 13, 13);
    QVERIFY(parent.Show());
    const auto none = [](ToxLed&) {};
    // Both looks drawn, cached and shown before the change.
    led->SetLedOn(true);
    QTRY_COMPARE(OnScreen(parent, led->geometry()), FreshImage({13, 13}, none, true));
    led->SetLedOn(false);
    QTRY_COMPARE(OnScreen(parent, led->geometry()), FreshImage({13, 13}, none, false));
    // Both looks exist by now, so a rise after the change shows that it rebuilt them.
    const int built = led->LookBuildCount();

    change(*led);
    QTRY_COMPARE(OnScreen(parent, led->geometry()), FreshImage(size, change, false));
    led->SetLedOn(true);
    QTRY_COMPARE(OnScreen(parent, led->geometry()), FreshImage(size, change, true));
    // The LED's own image matches a fresh rendering, not only the screen.
    QCOMPARE(led->Buffer(), FreshImage(size, change, true));
    QVERIFY(led->LookBuildCount() > built);
}

// The pointer is passed by reference so the "destroyed" row can null it for the test body.
void TestOxLed::parentRepaintsWhereTheLedWas_data() {
    QTest::addColumn<std::function<void(ToxLed*&)>>("act");
    using F = std::function<void(ToxLed*&)>;
    QTest::newRow("moved") << F([](ToxLed*& l) { l->move(40, 20); });
    QTest::newRow("shrunk") << F([](ToxLed*& l) { l->SetBounds(l->x(), l->y(), 4, 4); });
    QTest::newRow("hidden") << F([](ToxLed*& l) { l->hide(); });
    QTest::newRow("destroyed") << F([](ToxLed*& l) {
        delete l;
        l = nullptr;
    });
}

// The parent paints its LEDs itself: where one no longer is, the parent's own
// background must come back.
void TestOxLed::parentRepaintsWhereTheLedWas() {
    QFETCH(std::function<void(ToxLed*&)>, act);
    Surface parent;
    auto* led = new ToxLed(&parent);
    led->SetBounds(5, 5, 13, 13);
    led->SetLedOn(true);
    QVERIFY(parent.Show());
    // (11, 11) is the LED's centre: 5 + 6.
    QTRY_COMPARE(OnScreen(parent, QRect(11, 11, 1, 1)).pixel(0, 0), qRgb(0, 255, 0));
    act(led);
    // Whatever the act, the parent's colour must come back where the lamp was.
    QTRY_COMPARE(OnScreen(parent, QRect(11, 11, 1, 1)).pixel(0, 0), Surface::kColour);
    // An LED still shown, after a move or a shrink, must show its image at its new geometry.
    if (led != nullptr && led->isVisible())
        QTRY_COMPARE(OnScreen(parent, led->geometry()), led->Buffer());
}

// A top-level LED has no parent to paint it, so it must draw on the screen itself and follow each
// change.
void TestOxLed::ledWithoutParentPaintsItself() {
    ToxLed led;
    led.show();
    QVERIFY(QTest::qWaitForWindowExposed(&led));
    led.SetLedOn(true);
    QTRY_COMPARE(OnScreen(led, led.rect()), FreshImage(
                                                {13, 13}, [](ToxLed&) {}, true));
    led.SetBorder(btNone);
    QTRY_COMPARE(OnScreen(led, led.rect()),
                 FreshImage(
                     {13, 13}, [](ToxLed& l) { l.SetBorder(btNone); }, true));
}

void TestOxLed::parentGoneBeforeTheFrame() {
    // Flushed first, so nothing queued by earlier tests counts as pending.
    TFramePacer::Instance().Flush();
    auto parent = std::make_unique<Surface>();
    auto* led = new ToxLed(parent.get());
    QVERIFY(parent->Show());
    led->SetLedOn(true);
    // A change on a shown LED queues work for the next frame.
    QVERIFY(TFramePacer::Instance().Pending());
    parent.reset(); // with the LED
    // The flush after the parent and its LED are gone must run without them and leave nothing
    // pending.
    TFramePacer::Instance().Flush();
    QVERIFY(!TFramePacer::Instance().Pending());
}

// Creates the application that the widgets and the screen grabs need, then runs every private slot
// above as a test.
QTEST_MAIN(TestOxLed)
#include "oxled_test.moc"
