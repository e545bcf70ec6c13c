// TSpeedButton: latching alone, latching as a group, and as a plain button;
// its frame, raised when up and sunken when down, enabled or not.
#include "app/TSpeedButton.h"

#include <QtTest>

class TestSpeedButton : public QObject {
    Q_OBJECT

private slots:
    void groupReleasesTheOthers();
    void allowAllUpDecidesWhetherTheLastCanRise();
    void groupIndexZeroDoesNotLatch();
    void frameShowsTheState_data();
    void frameShowsTheState();
};

namespace {

int Grey(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

// A command button as the grid has it, drawn up or down.
QImage Drawn(bool down, bool enabled) {
    QWidget panel;
    TSpeedButton button(&panel);
    button.setGeometry(0, 0, 24, 16);
    button.setText(QStringLiteral("255"));
    button.SetGroupIndex(1);
    button.SetAllowAllUp(true);
    button.SetDown(down);
    button.setEnabled(enabled);
    return button.grab().toImage();
}

} // namespace

void TestSpeedButton::groupReleasesTheOthers() {
    QWidget panel;
    TSpeedButton a(&panel), b(&panel), other(&panel);
    a.SetGroupIndex(5);
    b.SetGroupIndex(5);
    other.SetGroupIndex(6);
    QTest::mouseClick(&other, Qt::LeftButton);
    QTest::mouseClick(&a, Qt::LeftButton);
    QVERIFY(a.Down());
    QTest::mouseClick(&b, Qt::LeftButton);
    QVERIFY(b.Down());
    QVERIFY(!a.Down());    // same group: released
    QVERIFY(other.Down()); // another group: untouched
    b.SetDown(false);
    a.SetDown(true);
    QVERIFY(!b.Down());
}

void TestSpeedButton::allowAllUpDecidesWhetherTheLastCanRise() {
    QWidget panel;
    TSpeedButton b(&panel);
    b.SetGroupIndex(1);
    QTest::mouseClick(&b, Qt::LeftButton);
    QTest::mouseClick(&b, Qt::LeftButton);
    QVERIFY(b.Down()); // one of the group stays down
    b.SetAllowAllUp(true);
    QTest::mouseClick(&b, Qt::LeftButton);
    QVERIFY(!b.Down());
}

void TestSpeedButton::groupIndexZeroDoesNotLatch() {
    TSpeedButton b;
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    QVERIFY(!b.Down());
    QCOMPARE(b.focusPolicy(), Qt::NoFocus);
}

void TestSpeedButton::frameShowsTheState_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled") << false;
}

// Up: light top-left edges and dark bottom-right ones around a light face;
// down: the other way round around a clearly darker face. The corners of the
// face lie clear of the caption.
void TestSpeedButton::frameShowsTheState() {
    QFETCH(bool, enabled);
    const QImage up = Drawn(false, enabled);
    const QImage down = Drawn(true, enabled);
    QCOMPARE(up.size(), QSize(24, 16));

    QVERIFY(Grey(up, 1, 1) > Grey(up, 22, 14) + 80);     // raised
    QVERIFY(Grey(down, 22, 14) > Grey(down, 1, 1) + 80); // sunken
    QVERIFY(Grey(up, 0, 8) > Grey(up, 23, 8));
    QVERIFY(Grey(down, 0, 8) < Grey(down, 23, 8));
    for (const QPoint face : {QPoint(2, 13), QPoint(21, 2)})
        QVERIFY2(Grey(up, face.x(), face.y()) >= Grey(down, face.x(), face.y()) + 40,
                 "the face of a down button is darker");
}

QTEST_MAIN(TestSpeedButton)
#include "speedbutton_test.moc"
