// ToxLed: the pixels of its off-screen image, its repaint rule and its bounds.
#include "controls/oxLed.h"

#include <QToolTip>
#include <QtTest>

#include <functional>
#include <map>

namespace {

using PixelMap = QStringList;

// One letter per pixel, so the expected images read as pictures.
const std::map<QChar, QRgb>& Palette() {
    // The map is built once, on the first call, and shared by every comparison. Compare looks
    // letters up with at(), so an expected picture may use only these eight letters; any other
    // letter throws std::out_of_range instead of failing the check.
    static const std::map<QChar, QRgb> colours = {
        {'W', qRgb(255, 255, 255)}, {'G', qRgb(128, 128, 128)}, {'s', qRgb(192, 192, 192)},
        {'g', qRgb(0, 128, 0)},     {'l', qRgb(0, 255, 0)},     {'r', qRgb(255, 0, 0)},
        {'n', qRgb(0, 0, 64)},      {'a', qRgb(0, 255, 255)},
    };
    return colours;
}

// Empty when the image matches, else where and how it differs first.
QString Compare(const QImage& image, const PixelMap& expected) {
    // Sizes are checked before any pixel so that expected[y][x] below stays inside the picture.
    // The width is taken from the first row, so every row of a picture must be as long as the
    // first. The message gives the image's size, not the expected one.
    if (image.height() != expected.size() || image.width() != expected.first().size())
        return QStringLiteral("size %1x%2").arg(image.width()).arg(image.height());
    // Rows are scanned top to bottom and each row left to right, and the scan stops at the first
    // mismatch. For example, a red single border checked against kFresh reports (0,0) only.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QChar letter = expected[y][x];
            // qRgb sets alpha to 255, so an image pixel matches its letter only if it is opaque
            // and has exactly that colour.
            if (image.pixel(x, y) != Palette().at(letter))
                return QStringLiteral("pixel (%1,%2) is %3, expected '%4'")
                    .arg(x)
                    .arg(y)
                    .arg(QColor(image.pixel(x, y)).name())
                    .arg(letter);
        }
    // An empty string means the image matches, which is why every check compares the result with
    // QString().
    return {};
}

// The default 13x13 control after one Paint. Top and left edges are white and bottom and right
// edges grey, so the top-right corner is grey and the bottom-left corner is white. A silver field
// surrounds a dark-green lamp that runs from column and row 3 to 9. With margin 3, the lamp is 13
// - 2*3 = 7 pixels wide, and the margin is counted from the outer edge, border pixel included.
const PixelMap kFresh = {
    "WWWWWWWWWWWWG", "WsssssssssssG", "WsssssssssssG", "WssgggggggssG", "WssgggggggssG",
    "WssgggggggssG", "WssgggggggssG", "WssgggggggssG", "WssgggggggssG", "WssgggggggssG",
    "WsssssssssssG", "WsssssssssssG", "WGGGGGGGGGGGG",
};

} // namespace

// QtTest runs the private slots in their declared order, and each slot ending in _data supplies
// the rows for the slot of the same name.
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
};

// Checks the default properties, and then the image that a single explicit Paint draws with them.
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
    // Creation does not paint, so the buffer is checked only after this explicit call.
    led.Paint();
    QCOMPARE(Compare(led.Buffer(), kFresh), QString());
}

void TestOxLed::pixels_data() {
    QTest::addColumn<std::function<void(ToxLed&)>>("setUp");
    QTest::addColumn<PixelMap>("expected");

    // Lighting the lamp changes only the 7x7 square, from 'g' to 'l'. The border and the field are
    // unchanged.
    QTest::newRow("lit") << std::function<void(ToxLed&)>([](ToxLed& l) { l.SetLedOn(true); })
                         << PixelMap{
                                "WWWWWWWWWWWWG", "WsssssssssssG", "WsssssssssssG", "WsslllllllssG",
                                "WsslllllllssG", "WsslllllllssG", "WsslllllllssG", "WsslllllllssG",
                                "WsslllllllssG", "WsslllllllssG", "WsssssssssssG", "WsssssssssssG",
                                "WGGGGGGGGGGGG",
                            };
    // A single border is a one-pixel frame in BorderColor on all four sides, and it replaces both
    // the white and the grey edges.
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
    // Lowered swaps the raised colours: grey on top and left, white on bottom and right, so now
    // the top-right corner is white and the bottom-left corner grey.
    QTest::newRow("lowered")
        << std::function<void(ToxLed&)>([](ToxLed& l) { l.SetBorder(btLowered); })
        << PixelMap{
               "GGGGGGGGGGGGW", "GsssssssssssW", "GsssssssssssW", "GssgggggggssW", "GssgggggggssW",
               "GssgggggggssW", "GssgggggggssW", "GssgggggggssW", "GssgggggggssW", "GssgggggggssW",
               "GsssssssssssW", "GsssssssssssW", "GWWWWWWWWWWWW",
           };
    // With no border, the field reaches the edge. The lamp stays at columns 3 to 9, which shows
    // that the margin does not shift when the border goes.
    QTest::newRow("none") << std::function<void(ToxLed&)>([](ToxLed& l) { l.SetBorder(btNone); })
                          << PixelMap{
                                 "sssssssssssss", "sssssssssssss", "sssssssssssss", "sssgggggggsss",
                                 "sssgggggggsss", "sssgggggggsss", "sssgggggggsss", "sssgggggggsss",
                                 "sssgggggggsss", "sssgggggggsss", "sssssssssssss", "sssssssssssss",
                                 "sssssssssssss",
                             };
    // The acknowledgement grid's settings: navy, aqua, margin 2 (a 9x9 square).
    QTest::newRow("grid lit") << std::function<void(ToxLed&)>([](ToxLed& l) {
        // The off colour equals the field colour here, so only the lit lamp stands out. 0x400000
        // is expected to appear as 'n', qRgb(0,0,64), so in these colour values the low byte is
        // red and the high byte is blue. With margin 2 the lamp covers columns and rows 2 to 10,
        // which leaves a one-pixel navy ring inside the border.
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

void TestOxLed::pixels() {
    QFETCH(std::function<void(ToxLed&)>, setUp);
    QFETCH(PixelMap, expected);
    // Each row gets a fresh control, so no row's settings leak into the next.
    ToxLed led;
    setUp(led); // property writes paint at once
    QCOMPARE(Compare(led.Buffer(), expected), QString());
}

// The lamp need not be square. At 20x10 with margin 3 it covers columns 3 to 16 (20 - 6 = 14 wide)
// and rows 3 to 6 (10 - 6 = 4 tall).
void TestOxLed::resizeFollowsTheNewEdges() {
    ToxLed led;
    led.Paint();
    led.resize(20, 10);
    // The size is checked before the second Paint: the buffer takes the new size at resize time,
    // not at the next paint.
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

// Both move and SetBounds replace the buffer with a new image whose pixels read white, even when
// the size stays the same. Neither call paints.
void TestOxLed::everyBoundsChangeReplacesTheImage() {
    ToxLed led;
    led.SetBounds(0, 0, 13, 13);
    led.Paint();
    QCOMPARE(Compare(led.Buffer(), kFresh), QString());
    // This count is taken after the first Paint, so the explicit Paint further down is the only
    // one that may be added to it.
    const int painted = led.PaintCount();

    led.move(5, 7); // position only: a new, blank image all the same
    QCOMPARE(led.Buffer().size(), QSize(13, 13));
    // (6,6) lies inside the lamp, which would read 'g' once painted. White here shows that the
    // image is new and unpainted.
    QCOMPARE(led.Buffer().pixel(6, 6), qRgb(255, 255, 255));
    led.Paint();
    QCOMPARE(Compare(led.Buffer(), kFresh), QString());

    led.SetBounds(5, 7, 13, 13); // the same bounds again: replaced too
    QCOMPARE(led.Buffer().pixel(6, 6), qRgb(255, 255, 255));
    // Exactly one paint since the snapshot, namely the explicit Paint call. Neither move nor this
    // SetBounds added one.
    QCOMPARE(led.PaintCount(), painted + 1); // bounds changes do not paint

    led.SetBounds(1, 1, 4, 3);
    // Only the size is checked here. No paint is attempted at a size smaller than twice the
    // margin.
    QCOMPARE(led.Buffer().size(), QSize(4, 3));
}

// Each row pairs a write of the property's default value, as freshControl lists them, with a write
// of a different value.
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

// For each of the seven properties, writing the current value does not paint. The first differing
// write paints once, and repeating that write does not paint again.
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
    // The control is never given a parent or shown. It still accepts property writes and a Paint
    // into its buffer.
    ToxLed led;
    QVERIFY(led.parentWidget() == nullptr);
    led.SetLedOn(true);
    led.SetBorder(btLowered);
    led.Paint();
    QVERIFY(!led.isVisible());
    // (6,6) lies in the lamp square (columns and rows 3 to 9 at margin 3), so lime shows that the
    // lit lamp was drawn even though the control is hidden.
    QCOMPARE(led.Buffer().pixel(6, 6), qRgb(0, 255, 0));
}

void TestOxLed::shownControlCopiesItsImage() {
    QWidget parent;
    parent.resize(40, 40);
    auto* led = new ToxLed(&parent);
    // The bounds place the 13x13 control inside the 40x40 parent, so all of it is on screen.
    led->SetBounds(10, 10, 13, 13);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // The write comes after exposure, so the property write's own paint is what is grabbed. No
    // explicit Paint call is made.
    led->SetLedOn(true);
    // grab renders the widget through its paint path. Converting to RGB32 makes the comparisons
    // below independent of the pixmap format that grab returns.
    const QImage onScreen = led->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(onScreen.size(), QSize(13, 13));
    // The image the widget paints must equal the buffer pixel for pixel.
    QCOMPARE(onScreen, led->Buffer());
    QCOMPARE(onScreen.pixel(6, 6), qRgb(0, 255, 0));
}

void TestOxLed::hintShowsOnTwoLines() {
    QWidget parent;
    parent.resize(40, 40);
    auto* led = new ToxLed(&parent);
    // The stored hint separates its two lines with a carriage return.
    led->SetHint(QStringLiteral("Out #9\r[1].[1]"));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Sends a synthetic tooltip help event at local point (5,5), with the matching global
    // position, straight to the control, much as a hover would.
    auto ask = [led] {
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), led->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(led, &help);
    };
    ask(); // ShowHint is off by default
    // With ShowHint off, the event brings up no tooltip at all.
    QVERIFY(!QToolTip::isVisible());
    led->SetShowHint(true);
    ask();
    // QTRY_VERIFY polls because the tooltip may appear only after the event loop runs.
    QTRY_VERIFY(QToolTip::isVisible());
    // The shown text has a newline where the stored hint has a carriage return, while Hint() below
    // still returns the stored form unchanged.
    QCOMPARE(QToolTip::text(), QStringLiteral("Out #9\n[1].[1]"));
    QCOMPARE(led->Hint(), QStringLiteral("Out #9\r[1].[1]"));
    // QToolTip is application-wide, so the tip is hidden before the parent widget goes away.
    QToolTip::hideText();
}

// QTEST_MAIN supplies main and the application object. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestOxLed)
#include "tst_oxled.moc"
