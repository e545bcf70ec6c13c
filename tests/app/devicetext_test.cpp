// What the window shows of a device's own text: one line, control characters
// spelt out, bidirectional formatting made visible, everything else as read.
#include "app/uDeviceText.h"

#include <QtTest>

namespace {

// Builds the string one UTF-16 code unit at a time, so rows can hold NULs and unpaired surrogates
// as they are.
QString Units(std::initializer_list<char16_t> units) {
    QString text;
    for (char16_t unit : units)
        text += QChar(unit);
    return text;
}

// What may never reach the screen from a device: anything that breaks the
// line, changes the direction of the text around it, or is no character.
bool Disguises(QChar c) {
    // The set covers C0 controls, DEL with the C1 controls, the bidirectional embeddings,
    // overrides and isolates, the three direction marks, and the line and paragraph separators.
    // Surrogates are tested apart by the caller.
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C ||
           u == 0x2028 || u == 0x2029;
}

} // namespace

class TestDeviceText : public QObject {
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void noCodeUnitGetsThrough();
};

void TestDeviceText::shown_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Quivane 256 canaux")
                           << QStringLiteral("Quivane 256 canaux");
    QTest::newRow("accents and markup stay") << QStringLiteral("Périphériques <b>Ravel</b> & Cie")
                                             << QStringLiteral("Périphériques <b>Ravel</b> & Cie");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("a forged second line")
        << QStringLiteral("Souris\nQuivane - VID=1234, PID=0001, Size=000C, Ver=0100")
        << QStringLiteral("Souris\\nQuivane - VID=1234, PID=0001, Size=000C, Ver=0100");
    QTest::newRow("tab, carriage return, line feed")
        << QStringLiteral("a\tb\r\nc") << QStringLiteral("a\\tb\\r\\nc");
    QTest::newRow("escape sequence")
        << QStringLiteral("\x1B[2Jrouge") << QStringLiteral("\\x1B[2Jrouge");
    QTest::newRow("NUL inside") << Units({u'a', 0x0000, u'b'}) << QStringLiteral("a\\x00b");
    QTest::newRow("DEL") << Units({u'x', 0x007F}) << QStringLiteral("x\\x7F");
    QTest::newRow("C1: next line, CSI")
        << Units({u'a', 0x0085, u'b', 0x009B}) << QStringLiteral("a\\x85b\\x9B");
    QTest::newRow("right-to-left override")
        << Units({u'a', 0x202E, u'1', u'2', u'3', 0x202C}) << QStringLiteral("a\\u202E123\\u202C");
    QTest::newRow("embeddings and overrides")
        << Units({0x202A, 0x202B, 0x202C, 0x202D, 0x202E})
        << QStringLiteral("\\u202A\\u202B\\u202C\\u202D\\u202E");
    QTest::newRow("isolates") << Units({0x2066, 0x2067, 0x2068, 0x2069})
                              << QStringLiteral("\\u2066\\u2067\\u2068\\u2069");
    QTest::newRow("marks") << Units({0x200E, 0x200F, 0x061C})
                           << QStringLiteral("\\u200E\\u200F\\u061C");
    QTest::newRow("line and paragraph separators")
        << Units({u'a', 0x2028, u'b', 0x2029}) << QStringLiteral("a\\u2028b\\u2029");
    // Lone high and low surrogates are each spelt out, while a valid pair such as the emoji in the
    // next row passes unchanged.
    QTest::newRow("unpaired surrogates")
        << Units({0xD800, u'x', 0xDC00}) << QStringLiteral("\\uD800x\\uDC00");
    QTest::newRow("a character beyond the BMP stays")
        << QStringLiteral("ok \U0001F600") << QStringLiteral("ok \U0001F600");
    QTest::newRow("right-to-left letters stay")
        << QStringLiteral("\u05E2\u05DB\u05D1\u05E8 \u0641\u0623\u0631\u0629")
        << QStringLiteral("\u05E2\u05DB\u05D1\u05E8 \u0641\u0623\u0631\u0629");
    QTest::newRow("backslashes stay")
        << QStringLiteral("C:\\dev\\x41") << QStringLiteral("C:\\dev\\x41");
}

void TestDeviceText::shown() {
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    QCOMPARE(DeviceText(raw), shown);
}

// Every code unit alone: the ones that could disguise a line come out as
// printable ASCII, every other one unchanged.
void TestDeviceText::noCodeUnitGetsThrough() {
    // The counter is char32_t so that the loop can end after 0xFFFF; a 16-bit counter would wrap
    // round to 0 and never stop.
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c(static_cast<char16_t>(u));
        const QString shown = DeviceText(QString(c));
        // A disguising unit or a lone surrogate may come out only as printable ASCII from 0x20 to
        // 0x7E. A failure names the unit as U+ followed by four hex digits.
        if (Disguises(c) || c.isSurrogate()) {
            for (QChar out : shown)
                QVERIFY2(out.unicode() >= 0x20 && out.unicode() < 0x7F,
                         qPrintable(QStringLiteral("U+%1").arg(uint{u}, 4, 16, QLatin1Char('0'))));
        } else {
            // Any other unit must come back as the same single character.
            QCOMPARE(shown, QString(c));
        }
    }
}

QTEST_MAIN(TestDeviceText)
#include "devicetext_test.moc"
