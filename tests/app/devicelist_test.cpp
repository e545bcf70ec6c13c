// The device list and the recognition of the interface among the devices.
#include "tests/app/app_bench.h"

#include "app/uUsb.h"
#include "hid/HidDevice.h"

#include <QListWidget>
#include <QtTest>

using namespace kestrine::test;

// Each test gets a new bench from init and loses it in cleanup, so a device plugged in one test is
// never listed in the next.
class TestDeviceList : public QObject {
    Q_OBJECT

private slots:
    void init() { bench = std::make_unique<AppBench>(); }
    void cleanup() { bench.reset(); }

    void recognition_data();
    void recognition();
    void equalLinesCollapse_data();
    void equalLinesCollapse();
    void lastRecognisedInterfaceIsHeld();
    void deviceTextStaysText();
    void deviceLinesCannotBeForged();

private:
    std::unique_ptr<AppBench> bench;
};

// Each row gives a candidate device and whether it should be taken for the interface. Going by the
// rows, the candidate needs the interface's vendor and product IDs and a product string that holds
// the word unbroken, in any letter case, anywhere in the string and without an accent. A change of
// either ID alone is enough to refuse it.
void TestDeviceList::recognition_data() {
    QTest::addColumn<DeviceDesc>("candidate");
    QTest::addColumn<bool>("recognised");
    QTest::newRow("the interface") << Interface() << true;
    QTest::newRow("word in capitals") << IdsOnly(QStringLiteral("INTERFACE QUIVANE 256")) << true;
    QTest::newRow("word inside") << IdsOnly(QStringLiteral("xquivanex")) << true;
    QTest::newRow("product ID 0002")
        << OtherDevice(QStringLiteral("Quivane 256 canaux"), 0x1234, 0x0002) << false;
    QTest::newRow("other vendor") << OtherDevice(QStringLiteral("Quivane 256 canaux"), 0x1235,
                                                 0x0001)
                                  << false;
    QTest::newRow("without the word") << IdsOnly(QStringLiteral("Interface 256 canaux")) << false;
    QTest::newRow("word broken") << IdsOnly(QStringLiteral("quiv ane")) << false;
    QTest::newRow("accented letter") << IdsOnly(QStringLiteral("quivâne")) << false;
    // A copy of the interface whose product string could not be read must be refused, even though
    // its IDs match.
    DeviceDesc unreadable = Interface();
    unreadable.product.reset();
    QTest::newRow("no product string") << unreadable << false;
}

// A device with the interface's IDs is listed first and held while nothing
// better is known; a recognised interface listed after it takes its place.
void TestDeviceList::recognition() {
    QFETCH(DeviceDesc, candidate);
    QFETCH(bool, recognised);
    // A device with only the interface's IDs is plugged before the candidate. A refused candidate
    // therefore leaves something held, and the row checks that this first device stays held.
    const DeviceDesc first = IdsOnly();
    const SimDeviceId placeholder = bench->Plug(first);
    const SimDeviceId id = bench->Plug(candidate);
    bench->Start();

    // The list shows a missing product string as an empty name, so the expected line is built from
    // a copy with an empty string in its place.
    DeviceDesc listed = candidate;
    if (!listed.product)
        listed.product = QString(); // listed with an empty name
    QCOMPARE(bench->Lines(), (QStringList{LineOf(first), LineOf(listed)}));
    // For "word broken" the expected value is the placeholder's id. For "word inside" it is the
    // candidate's id, because a recognised device listed later replaces the placeholder.
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(recognised ? id : placeholder));
    // Every row expects DeviceDetected to be set, whether the candidate or the placeholder ends up
    // held.
    QVERIFY(DeviceDetected);
    // The bench's inconsistency report must be empty, and its text is printed if it is not.
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
}

// Each row lists the devices to plug and the number of list lines expected. Names that differ only
// in letter case share one line, but a different version or product ID keeps a second line.
void TestDeviceList::equalLinesCollapse_data() {
    QTest::addColumn<QList<DeviceDesc>>("devices");
    QTest::addColumn<int>("lines");
    const DeviceDesc mouse = OtherDevice(QStringLiteral("Souris optique"));
    QTest::newRow("identical") << QList<DeviceDesc>{mouse, mouse} << 1;
    QTest::newRow("letter case only")
        << QList<DeviceDesc>{mouse, OtherDevice(QStringLiteral("SOURIS Optique"))} << 1;
    QTest::newRow("other version") << QList<DeviceDesc>{mouse,
                                                        [&] {
                                                            // The copy changes only the version, so the Ver
                                                            // field is the only difference between the two
                                                            // lines.
                                                            DeviceDesc newer = mouse;
                                                            newer.version = 0x0200;
                                                            return newer;
                                                        }()}
                                   << 2;
    QTest::newRow("other product ID")
        << QList<DeviceDesc>{mouse, OtherDevice(QStringLiteral("Souris optique"), 0x046D, 0xC52C)}
        << 2;
}

void TestDeviceList::equalLinesCollapse() {
    QFETCH(QList<DeviceDesc>, devices);
    QFETCH(int, lines);
    for (const DeviceDesc& device : devices)
        bench->Plug(device);
    bench->Start();
    QCOMPARE(bench->Lines().size(), lines);
    // When lines merge, the first device's text is kept: in "letter case only" the capitalised
    // name never appears.
    QCOMPARE(bench->Lines().first(), LineOf(devices.first())); // the first one's text
}

// Two devices that both count as the interface give a single line with the same text, and the one
// plugged last is held.
void TestDeviceList::lastRecognisedInterfaceIsHeld() {
    bench->Plug(Interface());
    const SimDeviceId second = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    QCOMPARE(bench->Lines(), QStringList{LineOf(Interface())});
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(second));
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
    // A forced re-enumeration must not move the hold back to the first interface.
    w.ActForceUSBEnum->trigger();
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(second));
    QVERIFY2(bench->Inconsistency().isEmpty(), qPrintable(bench->Inconsistency()));
}

void TestDeviceList::deviceTextStaysText() {
    // The name mixes tags, an entity and a %1 placeholder. The line must start with it unchanged
    // and then " - ", so neither markup handling nor argument substitution touched it.
    const DeviceDesc marked = OtherDevice(QStringLiteral("<b>Gras</b> &amp; <i>%1</i>"));
    bench->Plug(marked);
    TfmMain& w = bench->Start();
    QCOMPARE(bench->Lines(), QStringList{LineOf(marked)});
    QVERIFY(bench->Lines().first().startsWith(QStringLiteral("<b>Gras</b> &amp; <i>%1</i> - ")));
    // A list item has no rich-text mode; its display text is the raw string.
    QCOMPARE(w.lbHidDevices->item(0)->data(Qt::DisplayRole).toString(), LineOf(marked));
}

// A product string may try to fake a list entry after a line break, or turn
// the identifiers after it round with a right-to-left override: each device
// keeps one line, its escapes visible. The string itself is kept as read, so
// the interface is still recognised by it.
void TestDeviceList::deviceLinesCannotBeForged() {
    // The product string ends with a line break followed by text laid out like a complete list
    // line.
    const DeviceDesc forged = OtherDevice(
        QStringLiteral("Souris\nQuivane 256 canaux - VID=1234, PID=0001, Size=000C, Ver=0100"));
    // U+202E, the right-to-left override, at the end of the name would reverse the identifiers
    // that follow it on the line.
    const DeviceDesc reversed = OtherDevice(QStringLiteral("Clavier ") + QChar(0x202E));
    DeviceDesc tabbed = Interface();
    // The tabbed device keeps the interface's IDs, so it should still be recognised through its
    // unescaped string.
    tabbed.product = QStringLiteral("Quivane\t256 canaux");
    bench->Plug(forged);
    bench->Plug(reversed);
    const SimDeviceId id = bench->Plug(tabbed);
    bench->Start();

    // shownAs builds the expected line from the device with only its product part replaced by the
    // escaped text.
    auto shownAs = [](DeviceDesc desc, const QString& shown) {
        desc.product = shown;
        return LineOf(desc);
    };
    QCOMPARE(bench->Lines(),
             (QStringList{shownAs(forged, QStringLiteral("Souris\\nQuivane 256 canaux - VID=1234, "
                                                         "PID=0001, Size=000C, Ver=0100")),
                          shownAs(reversed, QStringLiteral("Clavier \\u202E")),
                          shownAs(tabbed, QStringLiteral("Quivane\\t256 canaux"))}));
    QCOMPARE(bench->HeldId(), std::optional<SimDeviceId>(id));
}

QTEST_MAIN(TestDeviceList)
#include "devicelist_test.moc"
