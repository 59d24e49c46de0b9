#include "mainwindow.h"
#include "netthread.h"
#include "startup.h"
#include "warningrecorder.h"
#include "windowtesting.h"

#include "devicedescription.h"
#include "devicesimulator.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// The device of these tests; no other test listens there.
const char DeviceAddress[] = "127.0.0.62";
// Not the simulator's default unit, so that a request only reaches it with the
// address it was given.
constexpr quint8 Unit = 9;

// Gives the tests the receiver counts that QObject keeps to itself.
class WindowProbe : public MainWindow
{
public:
    using QObject::receivers;
};

class WorkerProbe : public NetThread
{
public:
    using QObject::receivers;
};

} // namespace

// The connections between window and worker that the program makes at
// start-up: each exists once, requests reach the worker at once, and results
// reach the window queued into its thread.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachSignalHasOneReceiver_data();
    void eachSignalHasOneReceiver();
    void resultsArriveQueuedInTheWindowsThread();
    void requestsReachTheWorker_data();
    void requestsReachTheWorker();

private:
    WindowTestEnvironment environment;
    std::unique_ptr<WorkerProbe> worker;
    std::unique_ptr<WindowProbe> window;
};

void TestStartup::initTestCase()
{
    QVERIFY(environment.setUp());
    MainWindow::setPortLister([] { return QStringList{"COM1"}; });
    WarningRecorder::install();
}

void TestStartup::init()
{
    environment.reset();
    worker = std::make_unique<WorkerProbe>();
    window = std::make_unique<WindowProbe>();
    window->setWorker(worker.get());
    connectWindowAndWorker(window.get(), worker.get());
}

void TestStartup::cleanup()
{
    // Torn down as the program does: the run ends before its window goes.
    QVERIFY(worker->wait(30000));
    window.reset();
    worker.reset();
    const QStringList seen = WarningRecorder::take();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
}

void TestStartup::eachSignalHasOneReceiver_data()
{
    QTest::addColumn<bool>("fromWindow");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<int>("receivers");

    QTest::newRow("start") << true << QByteArray(SIGNAL(startConnect())) << 1;
    QTest::newRow("link settings")
        << true << QByteArray(SIGNAL(setDeviceSetting(int, int, uint8_t, bool, QString, QString)))
        << 1;
    QTest::newRow("write") << true << QByteArray(SIGNAL(writefile(QString))) << 1;
    QTest::newRow("restart") << true << QByteArray(SIGNAL(rstdev())) << 1;
    QTest::newRow("read the description") << true << QByteArray(SIGNAL(getDevDescript())) << 1;
    // Joined to a bar only while a write runs.
    QTest::newRow("progress to the bar") << true << QByteArray(SIGNAL(writeProgress(int))) << 0;
    QTest::newRow("error text") << false << QByteArray(SIGNAL(ErrMsg(QString))) << 1;
    QTest::newRow("progress") << false << QByteArray(SIGNAL(setProgress(int))) << 1;
    QTest::newRow("end of a write") << false << QByteArray(SIGNAL(setEndOperation(QString))) << 1;
    QTest::newRow("description") << false << QByteArray(SIGNAL(setDevDescript(DeviceDescription *)))
                                 << 1;
    QTest::newRow("working is not wired") << false << QByteArray(SIGNAL(working(bool))) << 0;
}

void TestStartup::eachSignalHasOneReceiver()
{
    QFETCH(bool, fromWindow);
    QFETCH(QByteArray, signal);
    QFETCH(int, receivers);

    const int count =
        fromWindow ? window->receivers(signal.constData()) : worker->receivers(signal.constData());
    QCOMPARE(count, receivers);
}

void TestStartup::resultsArriveQueuedInTheWindowsThread()
{
    auto *status = window->findChild<QStatusBar *>("statusBar");
    QStringList messages;
    QList<QThread *> threads;
    connect(status, &QStatusBar::messageChanged, this, [&](const QString &message) {
        threads << QThread::currentThread();
        if (!message.isEmpty())
            messages << message;
    });
    QList<int> progress;
    connect(window.get(), &MainWindow::writeProgress, this, [&](int percent) {
        threads << QThread::currentThread();
        progress << percent;
    });

    // Emitted from a thread of their own, as the worker's run emits them.
    DeviceDescription description;
    description.serial = 4711;
    std::unique_ptr<QThread> run(QThread::create([&] {
        emit worker->ErrMsg("Timeout");
        emit worker->setProgress(42);
        emit worker->setDevDescript(&description);
        emit worker->setEndOperation("Operation completed successfully");
    }));
    run->start();
    QVERIFY(run->wait(10000));
    // Nothing has reached the window from the other thread directly.
    QVERIFY(messages.isEmpty());
    QVERIFY(progress.isEmpty());
    QVERIFY(window->findChild<QLabel *>("lblSerial")->text().isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QPushButton *>("pbRestart")->isHidden(), 10000);
    QCOMPARE(messages, (QStringList{"Timeout", "Operation completed successfully"}));
    QCOMPARE(progress, QList<int>{42});
    QCOMPARE(window->findChild<QLabel *>("lblSerial")->text(), QString("4711"));
    QCOMPARE(window->findChild<QLabel *>("lblTypeDev")->text(), QString("Quelm 3"));
    for (QThread *thread : threads)
        QCOMPARE(thread, QThread::currentThread());
}

void TestStartup::requestsReachTheWorker_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("requests");

    QTest::newRow("read the description") << "read" << QStringList{"17"};
    QTest::newRow("write") << "write" << QStringList{"16 ee70", "16 ee80", "3 ee70", "16 ee72"};
    QTest::newRow("restart") << "restart"
                             << QStringList{"16 ee76", "16 ee76", "16 ee76", "16 ee76"};
}

void TestStartup::requestsReachTheWorker()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, requests);

    devsim::DeviceSimulator device;
    device.setUnit(Unit);
    QString error;
    QVERIFY2(device.listenTcp(QHostAddress(DeviceAddress), 502, &error), qPrintable(error));
    const QByteArray image("quelm");
    QFile file(environment.path("fw.cbf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(image), image.size());
    file.close();

    // The window's request, signal by signal, without its buttons.
    emit window->setDeviceSetting(3, 57600, Unit, true, DeviceAddress, "COM1");
    if (operation == "read")
        emit window->getDevDescript();
    else if (operation == "write")
        emit window->writefile(file.fileName());
    else
        emit window->rstdev();
    emit window->startConnect();
    // The run reports nothing the window needs here; its requests are in the log.
    QVERIFY(worker->wait(20000));

    QStringList seen;
    for (const QJsonObject &entry : device.log()) {
        QString line = QString::number(entry.value("function").toInt());
        if (entry.contains("start"))
            line += " " + QString::number(entry.value("start").toInt(), 16);
        seen << line;
    }
    QCOMPARE(seen, requests);
    if (operation == "write")
        QCOMPARE(device.completedImage(), image);
    if (operation == "restart")
        QCOMPARE(device.restarts(), 1);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
