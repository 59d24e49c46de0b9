#include "mainwindow.h"
#include "netthread.h"
#include "startup.h"
#include "warningrecorder.h"
#include "windowtesting.h"

#include "devicesimulator.h"
#include "faultrule.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// The simulated device listens here; nothing listens on the other address.
const char DeviceAddress[] = "127.0.0.61";
const char NoDeviceAddress[] = "127.0.0.63";
// Not the simulator's default unit, so that only requests that carry the
// window's unit address are answered.
constexpr int Unit = 7;
// A run of these tests takes well under a second, even on a busy machine.
constexpr int RunBoundMs = 20000;

const QColor black(0, 0, 0);
const QColor red(255, 0, 0);
const QColor darkRed(127, 0, 0);

QByteArray imageBytes(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 7 + seed) & 0xFF));
    return bytes;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Stops the worker inside its first emission of one signal, in its own
// thread, until the test lets it go on: the run is then certain to be active
// while the test presses buttons.
struct RunHold
{
    QSemaphore reached;
    QSemaphore gate;
    bool held = false; // touched by the worker thread only
    QMetaObject::Connection connection;

    void stop()
    {
        if (held)
            return;
        held = true;
        reached.release();
        gate.acquire();
    }
};

// Answers every modal dialog as its user would and keeps its text: a dialog
// that nobody closes would stop the test program for good.
class DialogGuard
{
public:
    DialogGuard()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            auto *box = qobject_cast<QMessageBox *>(modal);
            shown << (box ? box->text() : modal->windowTitle());
            closeModal(modal);
        });
        timer.start();
    }

    // The texts of the dialogs shown since the last call.
    QStringList take()
    {
        QStringList taken;
        taken.swap(shown);
        return taken;
    }

private:
    QTimer timer;
    QStringList shown;
};

} // namespace

// The whole program: the window and the worker wired as at start-up, driven
// through the window's buttons against a simulated device on the loopback
// network.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readFillsAndColoursTheDeviceLabels();
    void writeBeforeTheNewDescriptionArrivesIsRefused();
    void writeShowsItsProgressUntilItEnds();
    void secondPressDuringTheWriteChangesNothing();
    void pressDuringADescriptionReadAddsNoBar();
    void statusBarShowsTheWorkersTexts_data();
    void statusBarShowsTheWorkersTexts();
    void writeTakesTheImageOfTheEditedPath_data();
    void writeTakesTheImageOfTheEditedPath();
    void restartSendsTheGuardWords_data();
    void restartSendsTheGuardWords();

private:
    template <typename T> T *widget(const char *name) const { return window->findChild<T *>(name); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QString text(const char *label) const { return widget<QLabel>(label)->text(); }
    QList<QProgressBar *> bars() const { return window->findChildren<QProgressBar *>(); }

    // Builds the program as main does, the translation first when asked for,
    // with the TCP link to the simulated device chosen in the form.
    bool startProgram(bool russian = false);
    // A firmware pair in the work folder, checked by the window.
    bool loadFirmware(const QByteArray &image);
    // Holds the next run at its first emission of `signal`.
    template <typename Signal> void holdRunAt(Signal signal)
    {
        RunHold *h = hold.get();
        h->connection = QObject::connect(worker.get(), signal, [h] { h->stop(); });
    }
    // Waits until `count` runs have ended and returns how many have. A worker
    // that has emitted its last finished has nothing more to deliver, so a run
    // that never started ends the wait at once instead of at the bound.
    int awaitRunEnds(int count);
    // Waits until the run stops at its hold; false, at once, if the worker is
    // not running.
    bool awaitHold();
    // The requests the device saw: "17", "16 ee70", "3 ee70", ...
    QStringList requests() const;

    WindowTestEnvironment environment;
    std::unique_ptr<devsim::DeviceSimulator> device;
    std::unique_ptr<NetThread> worker;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RunHold> hold;
    // Runs that have ended, counted in this thread after their results.
    int runsEnded = 0;
    // Every text the status bar has shown, in order.
    QStringList messages;
    DialogGuard dialogs;
};

void TestProgram::initTestCase()
{
    QVERIFY(environment.setUp());
    MainWindow::setPortLister([] { return QStringList{"COM1"}; });
    // The offscreen platform says this of every message box it shows.
    WarningRecorder::install({"This plugin does not support propagateSizeHints()"});
}

void TestProgram::init()
{
    environment.reset();
    hold = std::make_unique<RunHold>();
    runsEnded = 0;
    messages.clear();
    device = std::make_unique<devsim::DeviceSimulator>();
    device->setUnit(Unit);
    QString error;
    QVERIFY2(device->listenTcp(QHostAddress(DeviceAddress), 502, &error), qPrintable(error));
}

void TestProgram::cleanup()
{
    if (worker) {
        QObject::disconnect(hold->connection);
        hold->gate.release();
        // An operation cannot be cancelled; the window outlives it, as in main.
        QVERIFY(worker->wait(30000));
    }
    window.reset();
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    translator.reset();
    worker.reset();
    device.reset();
    const QStringList seen = WarningRecorder::take();
    const QStringList boxes = dialogs.take();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
    QVERIFY2(boxes.isEmpty(), qPrintable("Dialogs nobody expected: " + boxes.join(", ")));
}

bool TestProgram::startProgram(bool russian)
{
    worker = std::make_unique<NetThread>();
    if (russian) {
        translator = std::make_unique<QTranslator>();
        if (!translator->load(":/ql_ru.qm") ||
            !QCoreApplication::installTranslator(translator.get()))
            return false;
    }
    window = std::make_unique<MainWindow>();
    window->setWorker(worker.get());
    connectWindowAndWorker(window.get(), worker.get());

    // Counted in the window's name, so that the end of a run that outlived its
    // test is dropped with that test's window.
    connect(worker.get(), &QThread::finished, window.get(), [this] { ++runsEnded; });
    connect(widget<QStatusBar>("statusBar"), &QStatusBar::messageChanged, window.get(),
            [this](const QString &message) {
                if (!message.isEmpty())
                    messages << message;
            });

    // The form's address is never a target: the loopback device is set first.
    widget<QRadioButton>("rbtTCP_IP")->setChecked(true);
    widget<QLineEdit>("leTCP_IP")->setText(DeviceAddress);
    widget<QSpinBox>("spbNetAdr")->setValue(Unit);
    return widget<QLineEdit>("leTCP_IP")->text() == DeviceAddress;
}

bool TestProgram::loadFirmware(const QByteArray &image)
{
    if (!writeDescription(environment.path("fw.dbf"), FirmwareFields()) ||
        !writeBytes(environment.path("fw.cbf"), image))
        return false;
    widget<QLineEdit>("leFirmware")->setText(environment.path("fw.dbf"));
    button("pbFileUpdate")->click();
    return !text("lblTypeFirm").isEmpty();
}

int TestProgram::awaitRunEnds(int count)
{
    // wait(0) holds only once the thread has emitted finished, so the end of
    // its run is queued here by then. isRunning() would not do: it turns false
    // before finished is emitted, and the count could be read too early.
    if (QTest::qWaitFor([&] { return runsEnded >= count || worker->wait(0); }, RunBoundMs))
        QCoreApplication::sendPostedEvents();
    return runsEnded;
}

bool TestProgram::awaitHold()
{
    return QTest::qWaitFor([&] { return hold->reached.available() > 0 || !worker->isRunning(); },
                           RunBoundMs) &&
           hold->reached.available() > 0;
}

QStringList TestProgram::requests() const
{
    QStringList lines;
    for (const QJsonObject &entry : device->log()) {
        QString line = QString::number(entry.value("function").toInt());
        if (entry.contains("start"))
            line += " " + QString::number(entry.value("start").toInt(), 16);
        lines << line;
    }
    return lines;
}

void TestProgram::readFillsAndColoursTheDeviceLabels()
{
    QVERIFY(device->setDescription(QByteArray::fromHex("02041a23" // application 2.4, 26.08.2017
                                                       "01006120" // board 1.0, 01.03.2016
                                                       "01030000" // boot 1.3
                                                       "02000000" // CPU 2
                                                       "40e20100" // serial number 123456
                                                       "6f22"     // made 15.03.2017
                                                       "0000"     // not used
                                                       "16"       // maker 22
                                                       "03")));   // device type 3
    QVERIFY(startProgram());
    // Type 3, CPU 1, board 1.0, boot 1.2, application 2.5 of 26.08.2017.
    QVERIFY(loadFirmware("image"));

    button("pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(1), 1);

    QCOMPARE(text("lblTypeDev"), QString("Quelm 3"));
    QCOMPARE(text("lblCpuDev"), QString("uncknown"));
    QCOMPARE(text("lblBoardVersDev"), QString("V1.0"));
    QCOMPARE(text("lblBootVersDev"), QString("V1.3"));
    QCOMPARE(text("lblAppVersDev"), QString("V2.4 - 26.08.2017"));
    QCOMPARE(text("lblManufacturer"), QString("QUORVENTA"));
    QCOMPARE(text("lblSerial"), QString("123456"));
    QCOMPARE(text("lblDate"), QString("15.03.2017"));

    const QList<QPair<const char *, QColor>> colours = {
        {"lblTypeFirm", black},       {"lblTypeDev", black},       {"lblCpuFirm", red},
        {"lblCpuDev", red},           {"lblBoardVersFirm", black}, {"lblBoardVersDev", black},
        {"lblBootVersFirm", darkRed}, {"lblBootVersDev", darkRed}, {"lblAppVersFirm", black},
        {"lblAppVersDev", black}};
    for (const auto &colour : colours)
        QVERIFY2(labelColor(widget<QLabel>(colour.first)) == colour.second, colour.first);
    QVERIFY(button("pbSaveFirmware")->isEnabled());
    QCOMPARE(requests(), QStringList{"17"});
    QVERIFY(messages.isEmpty());
}

void TestProgram::writeBeforeTheNewDescriptionArrivesIsRefused()
{
    QVERIFY(startProgram());
    QVERIFY(loadFirmware("image"));
    button("pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(1), 1);
    QVERIFY(button("pbSaveFirmware")->isEnabled());

    // The new description cannot have been delivered between the two presses.
    button("pbDevUpdate")->click();
    button("pbSaveFirmware")->click();
    QCOMPARE(dialogs.take(), QStringList{"Not run write firmare"});
    QVERIFY(bars().isEmpty());

    QCOMPARE(awaitRunEnds(2), 2);
    QCOMPARE(requests(), (QStringList{"17", "17"}));
    // The description that came after all allows the next write.
    QVERIFY(button("pbSaveFirmware")->isEnabled());
}

void TestProgram::writeShowsItsProgressUntilItEnds()
{
    // Blocks of 128, 128 and 44 bytes.
    const QByteArray image = imageBytes(300, 1);
    QVERIFY(startProgram());
    QVERIFY(loadFirmware(image));
    button("pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(1), 1);

    holdRunAt(&NetThread::setProgress);
    button("pbSaveFirmware")->click();
    QCOMPARE(bars().size(), 1);
    QPointer<QProgressBar> bar = bars().first();
    QList<int> values;
    connect(bar, &QProgressBar::valueChanged, this, [&values](int value) { values << value; });

    QVERIFY(awaitHold());
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 42, 10000);
    QCOMPARE(bars().size(), 1);
    QVERIFY(button("pbRestart")->isHidden());

    hold->gate.release();
    QCOMPARE(awaitRunEnds(2), 2);
    QVERIFY(bar.isNull());
    QVERIFY(bars().isEmpty());
    QCOMPARE(values, (QList<int>{42, 85, 100}));
    QCOMPARE(widget<QStatusBar>("statusBar")->currentMessage(),
             QString("Operation completed successfully"));
    QVERIFY(!button("pbRestart")->isHidden());
    QCOMPARE(device->completedImage(), image);
}

void TestProgram::secondPressDuringTheWriteChangesNothing()
{
    const QByteArray image = imageBytes(300, 2);
    QVERIFY(startProgram());
    QVERIFY(loadFirmware(image));
    QVERIFY(writeDescription(environment.path("other.dbf"), FirmwareFields()));
    QVERIFY(writeBytes(environment.path("other.cbf"), "other image"));
    button("pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(1), 1);

    holdRunAt(&NetThread::setProgress);
    button("pbSaveFirmware")->click();
    QVERIFY(awaitHold());

    // A whole new write, to another file, address and unit.
    widget<QLineEdit>("leFirmware")->setText(environment.path("other.dbf"));
    widget<QLineEdit>("leTCP_IP")->setText(NoDeviceAddress);
    widget<QSpinBox>("spbNetAdr")->setValue(Unit + 1);
    button("pbSaveFirmware")->click();
    QVERIFY(worker->isRunning());
    QVERIFY(dialogs.take().isEmpty());
    QCOMPARE(bars().size(), 1);

    hold->gate.release();
    QCOMPARE(awaitRunEnds(2), 2);
    QVERIFY(bars().isEmpty());
    QCOMPARE(device->completedImage(), image);

    // The worker still holds the first write's request: starting it once more
    // writes the same image to the same device.
    emit window->startConnect();
    QCOMPARE(awaitRunEnds(3), 3);
    QCOMPARE(requests().count("16 ee72"), 2);
    QCOMPARE(device->completedImage(), image);
    // The same text again is no change of the status bar; an error would be.
    QCOMPARE(messages, QStringList{"Operation completed successfully"});
}

void TestProgram::pressDuringADescriptionReadAddsNoBar()
{
    QVERIFY(startProgram());
    QVERIFY(loadFirmware("image"));

    holdRunAt(&NetThread::setDevDescript);
    button("pbDevUpdate")->click();
    QVERIFY(awaitHold());
    // The description reaches the window while the read still runs.
    QTRY_VERIFY_WITH_TIMEOUT(button("pbSaveFirmware")->isEnabled(), 10000);

    button("pbSaveFirmware")->click();
    QVERIFY(worker->isRunning());
    QVERIFY(dialogs.take().isEmpty());
    QVERIFY(bars().isEmpty());

    hold->gate.release();
    QCOMPARE(awaitRunEnds(1), 1);
    QCOMPARE(requests(), QStringList{"17"});
}

void TestProgram::statusBarShowsTheWorkersTexts_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("write done") << "none" << false
                                << QStringList{"Operation completed successfully"};
    QTest::newRow("device does not answer")
        << "no reply" << false << QStringList{"Timeout", "No communication with the device"};
    QTest::newRow("no device at the address")
        << "no device" << false << QStringList{"Could not open port"};
    QTest::newRow("image gone after the check")
        << "image gone" << false
        << QStringList{"Cannot open the firmware image @. Recording is not done."};
    QTest::newRow("CRC never matches")
        << "crc" << false
        << QStringList{
               "The number of communication errors has been exceeded. Recording is interrupted."};
    // The link's own error texts are never translated.
    QTest::newRow("write done, Russian")
        << "none" << true << QStringList{"Операция успешно завершена"};
    QTest::newRow("device does not answer, Russian")
        << "no reply" << true << QStringList{"Timeout", "Нет связи с устройством"};
    QTest::newRow("image gone after the check, Russian")
        << "image gone" << true
        << QStringList{"Не удалось открыть образ прошивки @. Запись не выполнена."};
    QTest::newRow("CRC never matches, Russian")
        << "crc" << true << QStringList{"Превышено число ошибок связи. Запись прервана."};
}

void TestProgram::statusBarShowsTheWorkersTexts()
{
    QFETCH(QString, trouble);
    QFETCH(bool, russian);
    QFETCH(QStringList, shown);

    QVERIFY(startProgram(russian));
    QVERIFY(loadFirmware("image"));
    button("pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(1), 1);
    QVERIFY(button("pbSaveFirmware")->isEnabled());

    const bool write = trouble != "no device";
    if (trouble == "no reply") {
        devsim::FaultRule rule;
        rule.noReply = true;
        device->addFault(rule);
    } else if (trouble == "crc") {
        device->setCrcMismatch(0, -1);
    } else if (trouble == "image gone") {
        QVERIFY(QFile::remove(environment.path("fw.cbf")));
    } else if (trouble == "no device") {
        widget<QLineEdit>("leTCP_IP")->setText(NoDeviceAddress);
    }

    button(write ? "pbSaveFirmware" : "pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(2), 2);
    shown.replaceInStrings("@", environment.path("fw.cbf"));
    QCOMPARE(messages, shown);
    // Each text replaced the one before it.
    QCOMPARE(widget<QStatusBar>("statusBar")->currentMessage(), shown.last());
    QVERIFY(bars().isEmpty());
    QCOMPARE(button("pbRestart")->isHidden(), !write);
    if (trouble == "image gone")
        QCOMPARE(requests(), QStringList{"17"});
    if (trouble != "none")
        QVERIFY(device->completedImage().isEmpty());
}

void TestProgram::writeTakesTheImageOfTheEditedPath_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("image");

    QTest::newRow("edited after the check") << "@/other/fw2.dbf"
                                            << "other/fw2.cbf";
    QTest::newRow("relative to the current folder") << "sub/fw3.rev.dbf"
                                                    << "sub/fw3.cbf";
}

void TestProgram::writeTakesTheImageOfTheEditedPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, image);

    QVERIFY(startProgram());
    QVERIFY(loadFirmware("checked image"));
    button("pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(1), 1);

    // The work folder is the current one; a relative path is taken against it.
    QCOMPARE(QDir::currentPath(), QFileInfo(environment.path(".")).canonicalFilePath());
    const QByteArray bytes = imageBytes(200, 3);
    QVERIFY(writeBytes(environment.path(image), bytes));
    widget<QLineEdit>("leFirmware")->setText(typed.replace("@", QDir::currentPath()));
    button("pbSaveFirmware")->click();
    QCOMPARE(awaitRunEnds(2), 2);

    QCOMPARE(messages, QStringList{"Operation completed successfully"});
    QCOMPARE(device->completedImage(), bytes);
}

void TestProgram::restartSendsTheGuardWords_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QStringList>("restartWrites");
    QTest::addColumn<int>("restarts");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("unit of the write")
        << Unit << QStringList{"7:5155", "7:454c", "7:4d21", "7:0000"} << 1 << QStringList();
    // The press sends its own settings: the device does not answer another unit,
    // so the first guard word fails after its two attempts.
    QTest::newRow("unit changed after the write")
        << Unit + 1 << QStringList{"8:5155", "8:5155"} << 0 << QStringList{"Timeout"};
}

void TestProgram::restartSendsTheGuardWords()
{
    QFETCH(int, unit);
    QFETCH(QStringList, restartWrites);
    QFETCH(int, restarts);
    QFETCH(QStringList, shown);

    QVERIFY(startProgram());
    QVERIFY(loadFirmware("image"));
    button("pbDevUpdate")->click();
    QCOMPARE(awaitRunEnds(1), 1);
    button("pbSaveFirmware")->click();
    QCOMPARE(awaitRunEnds(2), 2);
    QVERIFY(!button("pbRestart")->isHidden());

    widget<QSpinBox>("spbNetAdr")->setValue(unit);
    messages.clear();
    button("pbRestart")->click();
    QCOMPARE(awaitRunEnds(3), 3);

    QStringList seen;
    for (const QJsonObject &entry : device->log()) {
        if (entry.value("start").toInt() == 0xEE76)
            seen << QString("%1:%2")
                        .arg(entry.value("unit").toInt())
                        .arg(entry.value("data").toString());
    }
    QCOMPARE(seen, restartWrites);
    QCOMPARE(device->restarts(), restarts);
    QCOMPARE(messages, shown);
}

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
