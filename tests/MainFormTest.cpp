// The editor's window, driven with real clicks and keys on the offscreen platform.
#include "app/FrameGrid.h"
#include "app/MainUnit.h"

#include <QPushButton>
#include <QTest>

using namespace morvane::app;

class TMainFormTest : public QObject {
    Q_OBJECT
private slots:
    void StartState() {
        TMainForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Startup/shutdown animation editor"));
        QVERIFY(form.bOpen->isEnabled());
        QVERIFY(!form.bSavePCA->isEnabled());
        QCOMPARE(form.dgImageList->RowCount(), 1);
    }
};

QTEST_MAIN(TMainFormTest)
#include "MainFormTest.moc"
