#include "mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <optional>

// The program's own main, compiled into this test under this name.
int runProgram(int argc, char *argv[]);

// The program as it starts: its main builds the application, the translation,
// the identity and the window; these checks run in its event loop once the
// window is shown, and then end the loop. Their verdict is the test's exit
// status, whatever the program's main returns.
class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void takesItsIdentity();
    void restoresTheStoreItsIdentityNames();
    void showsOneWindowInRussian_data();
    void showsOneWindowInRussian();

private:
    MainWindow *window = nullptr;
};

void TestMain::initTestCase()
{
    QList<MainWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<MainWindow *>(widget))
            windows << found;
    }
    QCOMPARE(windows.size(), 1);
    window = windows.first();
}

void TestMain::takesItsIdentity()
{
    QCOMPARE(QCoreApplication::organizationName(), QString("QUORVENTA"));
    QCOMPARE(QCoreApplication::organizationDomain(), QString("quorventa.com"));
    QCOMPARE(QCoreApplication::applicationName(), QString("QuelmLoader"));
}

// The identity names the store before the window reads it.
void TestMain::restoresTheStoreItsIdentityNames()
{
    QCOMPARE(window->findChild<QSpinBox *>("spbNetAdr")->value(), 17);
    QCOMPARE(window->findChild<QComboBox *>("cbxBaud")->currentText(), QString("9600"));
}

void TestMain::showsOneWindowInRussian_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("caption") << "label"
                             << "Прошивка:";
    QTest::newRow("device caption") << "label_24"
                                    << "Производитель:";
    QTest::newRow("button") << "pbSaveFirmware"
                            << "Записать прошивку";
}

void TestMain::showsOneWindowInRussian()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    QVERIFY(window->isVisible());
    QWidget *widget = window->findChild<QWidget *>(name);
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else
        QFAIL("no such label or button");
}

namespace {

// The checks' own result; empty until they have run.
std::optional<int> checksResult;

// Runs while the application is being built, before main goes on: the checks
// wait for its event loop.
void scheduleChecks()
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        TestMain checks;
        checksResult = QTest::qExec(&checks, QCoreApplication::arguments());
        QCoreApplication::quit();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleChecks)

int main(int argc, char *argv[])
{
    // A settings store and a working folder of the test's own, under the names
    // the program gives itself; a serial port that every machine lists.
    QTemporaryDir config, work;
    if (!config.isValid() || !work.isValid() || !QDir(config.path()).mkpath("QUORVENTA") ||
        !QDir::setCurrent(work.path()))
        return 1;
    QFile store(config.filePath("QUORVENTA/QuelmLoader.conf"));
    if (!store.open(QIODevice::WriteOnly) || store.write("[Port]\nNetAdr=17\nRate=9600\n") < 0)
        return 1;
    store.close();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    MainWindow::setPortLister([] { return QStringList{"COM1"}; });

    runProgram(argc, argv);
    if (!checksResult) {
        std::fputs("FAIL: the program ended without running its event loop\n", stderr);
        return 1;
    }
    return *checksResult;
}

#include "tst_main.moc"
