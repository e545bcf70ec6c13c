// TSpeedButton: latching alone, latching as a group, and as a plain button.
#include "app/TSpeedButton.h"

#include <QtTest>

class TestSpeedButton : public QObject {
    Q_OBJECT

private slots:
    void groupReleasesTheOthers();
    void allowAllUpDecidesWhetherTheLastCanRise();
    void groupIndexZeroDoesNotLatch();
};

// A latched button releases the others of its group index only; the other group's button stays
// down throughout.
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

// With AllowAllUp off, clicking the only down button of a group leaves it down; turning it on lets
// that click release it.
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

// Group index zero is the default and gives a plain button: it emits clicked, does not latch, and
// takes no focus.
void TestSpeedButton::groupIndexZeroDoesNotLatch() {
    TSpeedButton b;
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    QVERIFY(!b.Down());
    QCOMPARE(b.focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(TestSpeedButton)
#include "tst_speedbutton.moc"
