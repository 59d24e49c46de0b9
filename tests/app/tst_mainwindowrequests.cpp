/*
 * Drives a real MainWindow and records what it asks for when its buttons are pressed. It also
 * checks how a write shows its progress bar in the status bar, how long status texts stay, and the
 * About and Open dialogs. RequestLog turns each emitted request into a string in emission order.
 * BlockedWorker stands in for a worker thread that is still running, and FinishedRun for one that
 * has ended with its results queued for the window. initTestCase prepares the test environment
 * once and fixes the port list to COM1 and COM3. init resets the environment and builds a fresh
 * window and log for each test. makeWritable brings the window into the state in which
 * pbSaveFirmware can be pressed.
 */
#include "mainwindow.h"
#include "windowtesting.h"

#include "devicedescription.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

// Records the window's requests in the order they are emitted.
class RequestLog : public QObject
{
    Q_OBJECT

public:
    explicit RequestLog(MainWindow *window)
    {
        connect(window, &MainWindow::setDeviceSetting, this,
                [this](int type, int baud, uint8_t addr, bool tcp, const QString &ip,
                       const QString &port) {
                    entries << QString("setDeviceSetting(%1,%2,%3,%4,%5,%6)")
                                   .arg(type)
                                   .arg(baud)
                                   .arg(addr)
                                   .arg(tcp ? "tcp" : "serial", ip, port);
                });
        connect(window, &MainWindow::writefile, this,
                [this](const QString &file) { entries << "writefile(" + file + ")"; });
        connect(window, &MainWindow::rstdev, this, [this] { entries << "rstdev"; });
        connect(window, &MainWindow::getDevDescript, this, [this] { entries << "getDevDescript"; });
        connect(window, &MainWindow::startConnect, this, [this] { entries << "startConnect"; });
    }

    // Only the names, without the values.
    QStringList names() const
    {
        QStringList result;
        for (const QString &entry : entries)
            result << entry.section('(', 0, 0);
        return result;
    }

    QStringList entries;
};

// A worker thread that runs until the test lets it finish.
class BlockedWorker : public QThread
{
public:
    // Finishing in the destructor means a test that fails before calling finish() still does not
    // destroy a QThread that is still running.
    ~BlockedWorker() override { finish(); }
    void finish()
    {
        // The permit is only given to a started thread; wait() on a thread that never started
        // returns at once.
        if (isRunning())
            release.release();
        wait();
    }

protected:
    // Blocks the thread until finish() releases the semaphore, so isRunning() stays true for as
    // long as the test needs it.
    void run() override { release.acquire(); }

private:
    QSemaphore release;
};

// A worker run that has ended with its results still queued for the window,
// emitted from its own thread like the real worker's.
class FinishedRun : public QThread
{
    Q_OBJECT

public:
    // The signal passes a pointer to this member, so the FinishedRun object must outlive the
    // window's handling of the queued call; each test keeps it as a local until after the press.
    DeviceDescription description;

signals:
    void setDevDescript(DeviceDescription *DevDesc);
    void setEndOperation(QString mess);

protected:
    // Both signals are emitted from the worker thread, so connections to the window in the main
    // thread are queued and reach it only when that thread processes events.
    void run() override
    {
        emit setDevDescript(&description);
        emit setEndOperation("Operation completed successfully");
    }
};

// The requests of the three buttons, the progress bar of a write, the status
// messages and the two message boxes.
class TestMainWindowRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestIsSettingsOperationStart_data();
    void requestIsSettingsOperationStart();
    void sendsTheLinkSettingsOfThePress_data();
    void sendsTheLinkSettingsOfThePress();
    void writeNamesTheImageBesideTheDescription_data();
    void writeNamesTheImageBesideTheDescription();
    void warnsWhenNoNewDescriptionHasArrived();
    void progressBarFollowsTheWrite();
    void statusBarKeepsItsHeightDuringAWrite_data();
    void statusBarKeepsItsHeightDuringAWrite();
    void errorTextHidesTheBarForItsTime();
    void noNewRunWhileTheWorkerRuns();
    void queuedResultsAreTakenBeforeANewRun_data();
    void queuedResultsAreTakenBeforeANewRun();
    void queuedDescriptionOfAnotherTypeStopsTheWrite();
    void statusMessagesShowForFourSeconds_data();
    void statusMessagesShowForFourSeconds();
    void aboutBoxNamesVersionAndDate();
    void openDialogChoosesTheFile();
    void cancelledOpenDialogChangesNothing();

private:
    // Looks the widget up by object name and type, giving null if there is none.
    template <typename T> T *widget(const char *name) const { return window->findChild<T *>(name); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    // Lists every progress bar under the window, wherever it sits; tests use it to count the write
    // bars alive.
    QList<QProgressBar *> bars() const { return window->findChildren<QProgressBar *>(); }
    void makeWritable();
    void showWindow();

    WindowTestEnvironment environment;
    // Destroyed after log in cleanup, so the log's connections to the window are removed before
    // the window goes.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RequestLog> log;
};

void TestMainWindowRequests::initTestCase()
{
    QVERIFY(environment.setUp());
    // Every window built in this test gets the same two ports, whatever serial ports the machine
    // has.
    MainWindow::setPortLister([] { return QStringList{"COM1", "COM3"}; });
}

void TestMainWindowRequests::init()
{
    environment.reset();
    window = std::make_unique<MainWindow>();
    log = std::make_unique<RequestLog>(window.get());
}

void TestMainWindowRequests::cleanup()
{
    log.reset();
    window.reset();
}

// A valid firmware pair and a device of its type: pbSaveFirmware enabled.
void TestMainWindowRequests::makeWritable()
{
    // A failed QVERIFY returns from makeWritable only; QTest still records the failure against the
    // calling test.
    QVERIFY(writeDescription(environment.path("fw.dbf"), FirmwareFields()));
    QVERIFY(writeImage(environment.path("fw.cbf")));
    widget<QLineEdit>("leFirmware")->setText(environment.path("fw.dbf"));
    QTest::mouseClick(button("pbFileUpdate"), Qt::LeftButton);
    DeviceDescription device;
    // A default description is of the firmware's type, which is why the button becomes enabled.
    window->DevDescript(&device);
    QVERIFY(button("pbSaveFirmware")->isEnabled());
}

void TestMainWindowRequests::showWindow()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainWindowRequests::requestIsSettingsOperationStart_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("operation");

    QTest::newRow("read the description") << "pbDevUpdate"
                                          << "getDevDescript";
    QTest::newRow("restart") << "pbRestart"
                             << "rstdev";
    QTest::newRow("write the firmware") << "pbSaveFirmware"
                                        << "writefile";
}

void TestMainWindowRequests::requestIsSettingsOperationStart()
{
    QFETCH(QString, button);
    QFETCH(QString, operation);

    makeWritable();
    // pbRestart is offered after a write; its request does not depend on that.
    window->findChild<QPushButton *>(button)->click();
    // Each press emits the link settings first, then its own operation, and startConnect last.
    QCOMPARE(log->names(), (QStringList{"setDeviceSetting", operation, "startConnect"}));
}

void TestMainWindowRequests::sendsTheLinkSettingsOfThePress_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected");

    // A deviceType of -1 skips the description, and an empty rate leaves the link widgets as the
    // window restored them.
    QTest::newRow("before any description")
        << -1 << false << "" << 0 << ""
        << "setDeviceSetting(3,57600,1,serial,192.168.1.10,COM1)";
    QTest::newRow("type of the last description")
        << 200 << false << "" << 0 << ""
        << "setDeviceSetting(200,57600,1,serial,192.168.1.10,COM1)";
    QTest::newRow("serial link") << 4 << false << "4800" << 17 << "COM3"
                                 << "setDeviceSetting(4,4800,17,serial,127.0.0.7,COM3)";
    // The serial rate and port are sent even when TCP is chosen.
    QTest::newRow("TCP link still sends the serial values")
        << 4 << true << "115200" << 240 << "COM3"
        << "setDeviceSetting(4,115200,240,tcp,127.0.0.7,COM3)";
}

void TestMainWindowRequests::sendsTheLinkSettingsOfThePress()
{
    QFETCH(int, deviceType);
    QFETCH(bool, tcp);
    QFETCH(QString, rate);
    QFETCH(int, address);
    QFETCH(QString, port);
    QFETCH(QString, expected);

    if (deviceType >= 0) {
        DeviceDescription device;
        device.type = deviceType;
        window->DevDescript(&device);
    }
    if (!rate.isEmpty()) {
        widget<QRadioButton>("rbtTCP_IP")->setChecked(tcp);
        widget<QComboBox>("cbxBaud")->setCurrentText(rate);
        widget<QSpinBox>("spbNetAdr")->setValue(address);
        widget<QComboBox>("cbxCom")->setCurrentText(port);
        widget<QLineEdit>("leTCP_IP")->setText("127.0.0.7");
    }
    // pbRestart is pressed without makeWritable, so the first entry is this press's
    // setDeviceSetting.
    button("pbRestart")->click();
    QCOMPARE(log->entries.value(0), expected);

    // A second press reads the widgets again.
    widget<QSpinBox>("spbNetAdr")->setValue(5);
    button("pbDevUpdate")->click();
    // The first press logged three entries, so entry 3 is the second setDeviceSetting. Its third
    // comma field is the address: "setDeviceSetting(3,57600,5,…)" gives "5".
    QCOMPARE(log->entries.value(3).section(',', 2, 2), QString("5"));
}

void TestMainWindowRequests::writeNamesTheImageBesideTheDescription_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("image");

    // "@" stands for the current directory. The image name drops everything from the first dot of
    // the file name and adds ".cbf", so "fw.rev.dbf" gives "fw.cbf" and "fw" gives "fw.cbf"; a
    // relative path is resolved against the current directory.
    QTest::newRow("several dots") << "@/fw.rev.dbf"
                                  << "@/fw.cbf";
    QTest::newRow("no dot") << "@/fw"
                            << "@/fw.cbf";
    QTest::newRow("relative path") << "sub/fw.rev.dbf"
                                   << "@/sub/fw.cbf";
}

void TestMainWindowRequests::writeNamesTheImageBesideTheDescription()
{
    QFETCH(QString, typed);
    QFETCH(QString, image);

    const QString dir = QDir::currentPath();
    makeWritable();
    // The press takes the text as it is then, without checking it again.
    widget<QLineEdit>("leFirmware")->setText(typed.replace("@", dir));
    button("pbSaveFirmware")->click();
    // Entry 0 is setDeviceSetting, so the write request is entry 1.
    QCOMPARE(log->entries.value(1), "writefile(" + image.replace("@", dir) + ")");
}

void TestMainWindowRequests::warnsWhenNoNewDescriptionHasArrived()
{
    makeWritable();
    // Asks for a new description that never arrives, which makes the next save press warn instead
    // of writing.
    button("pbDevUpdate")->click();
    log->entries.clear();
    // The button keeps the last comparison's state until the press compares again.
    QVERIFY(button("pbSaveFirmware")->isEnabled());

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton *> buttons;
    // The callback gets each modal widget while it is open; it copies the box's contents for the
    // checks after the press returns.
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons();
        }
    });
    button("pbSaveFirmware")->click();

    QCOMPARE(title, QString("Warning"));
    QCOMPARE(text, QString("Not run write firmare"));
    QCOMPARE(icon, QMessageBox::Warning);
    // A single button only; nothing emitted, no bar created, and the press leaves the save button
    // disabled.
    QCOMPARE(buttons.size(), 1);
    QVERIFY(log->entries.isEmpty());
    QVERIFY(bars().isEmpty());
    QVERIFY(!button("pbSaveFirmware")->isEnabled());
    // The choices are stored before the comparison.
    QCOMPARE(QSettings().value("Port/Rate").toInt(), 57600);
}

void TestMainWindowRequests::progressBarFollowsTheWrite()
{
    makeWritable();
    button("pbSaveFirmware")->click();
    QCOMPARE(bars().size(), 1);
    QPointer<QProgressBar> bar = bars().first();
    QVERIFY(widget<QStatusBar>("statusBar")->isAncestorOf(bar));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    // With minimum 0, -1 is QProgressBar's reset value (minimum minus one), so the bar shows no
    // progress until the first writeProgress.
    QCOMPARE(bar->value(), -1);

    emit window->writeProgress(42);
    QCOMPARE(bar->value(), 42);
    QVERIFY(button("pbRestart")->isHidden());

    window->EndOperation("Operation completed successfully");
    // The QPointer turns null once the bar is deleted, which shows that EndOperation removes the
    // bar rather than hiding it.
    QVERIFY(bar.isNull());
    QCOMPARE(widget<QStatusBar>("statusBar")->currentMessage(),
             QString("Operation completed successfully"));
    QVERIFY(!button("pbRestart")->isHidden());

    // Progress after the end reaches no bar; the next write gets a fresh one.
    emit window->writeProgress(70);
    button("pbSaveFirmware")->click();
    QCOMPARE(bars().size(), 1);
    // The new bar starts reset again; the progress of 70 sent after the end was not kept.
    QCOMPARE(bars().first()->value(), -1);
    window->EndOperation("No communication with the device");
    QVERIFY(bars().isEmpty());
    QVERIFY(!button("pbRestart")->isHidden());
}

void TestMainWindowRequests::statusBarKeepsItsHeightDuringAWrite_data()
{
    QTest::addColumn<qreal>("fontScale");
    QTest::newRow("default font") << 1.0;
    // The default font as at 120 dpi instead of 96.
    QTest::newRow("larger font") << 1.25;
    QTest::newRow("smaller font") << 0.75;
}

// The form has a fixed size: a status bar that grew would cut off its bottom row.
void TestMainWindowRequests::statusBarKeepsItsHeightDuringAWrite()
{
    QFETCH(qreal, fontScale);

    QFont font = window->font();
    font.setPointSizeF(font.pointSizeF() * fontScale);
    window->setFont(font);
    makeWritable();
    showWindow();
    auto *status = widget<QStatusBar>("statusBar");
    auto *form = widget<QWidget>("centralWidget");
    // Snapshots the status bar, the form and the visible parts of the bottom row's buttons, so a
    // status bar that grew would change at least one rectangle.
    const auto layout = [&] {
        // The window lays itself out again once the events posted by the change are taken.
        QCoreApplication::processEvents();
        return QList<QRect>{status->geometry(), form->geometry(),
                            button("pbHelp")->visibleRegion().boundingRect(),
                            button("pbSaveFirmware")->visibleRegion().boundingRect()};
    };
    const QList<QRect> before = layout();
    // The bottom row has to be visible at the start, or comparing its visible region later would
    // prove nothing.
    QVERIFY(!before[2].isEmpty());

    button("pbSaveFirmware")->click();
    QCOMPARE(bars().size(), 1);
    QCOMPARE(layout(), before);
    QProgressBar *bar = bars().first();
    QVERIFY(bar->isVisible());
    // The bar sits inside the status bar's own area, not outside it.
    QVERIFY(status->rect().contains(bar->geometry()));

    // An error text hides the bar; the layout must still stay the same.
    window->SetErrMsg("Modbus: timeout");
    QVERIFY(!bar->isVisible());
    QCOMPARE(layout(), before);
}

void TestMainWindowRequests::errorTextHidesTheBarForItsTime()
{
    makeWritable();
    // isVisible is only meaningful on a shown window.
    showWindow();
    button("pbSaveFirmware")->click();
    QPointer<QProgressBar> bar = bars().value(0);
    QVERIFY(bar);
    emit window->writeProgress(42);
    QVERIFY(bar->isVisible());

    window->SetErrMsg("Modbus: timeout");
    QVERIFY(!bar->isVisible());
    // What the status bar does when the text's time is up.
    widget<QStatusBar>("statusBar")->clearMessage();
    QVERIFY(bar->isVisible());
    // Hiding keeps the bar and its value: it comes back at 42 rather than reset.
    QCOMPARE(bar->value(), 42);
}

void TestMainWindowRequests::noNewRunWhileTheWorkerRuns()
{
    makeWritable();
    button("pbSaveFirmware")->click();
    QCOMPARE(bars().size(), 1);
    log->entries.clear();

    BlockedWorker worker;
    // The window is given a thread that is still running, so it must treat a run as in progress.
    window->setWorker(&worker);
    worker.start();

    button("pbSaveFirmware")->click();
    // The save press does nothing while the worker runs: no second bar and no request.
    QCOMPARE(bars().size(), 1);
    QVERIFY(log->entries.isEmpty());

    button("pbRestart")->click();
    button("pbDevUpdate")->click();
    // Restart and read still send their settings and operation, but no startConnect until the
    // worker has ended.
    QCOMPARE(log->names(),
             (QStringList{"setDeviceSetting", "rstdev", "setDeviceSetting", "getDevDescript"}));

    worker.finish();
    log->entries.clear();
    button("pbRestart")->click();
    QCOMPARE(log->names(), (QStringList{"setDeviceSetting", "rstdev", "startConnect"}));
}

void TestMainWindowRequests::queuedResultsAreTakenBeforeANewRun_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("write") << "pbSaveFirmware";
    QTest::newRow("restart") << "pbRestart";
    QTest::newRow("read the description") << "pbDevUpdate";
}

void TestMainWindowRequests::queuedResultsAreTakenBeforeANewRun()
{
    QFETCH(QString, button);

    makeWritable();
    this->button("pbSaveFirmware")->click();
    QPointer<QProgressBar> firstBar = bars().value(0);
    QVERIFY(firstBar);

    // Connected as the program connects the worker: by signature, the
    // description's pointer queued as a plain value.
    FinishedRun run;
    run.description.serial = 77;
    QVERIFY(connect(&run, SIGNAL(setDevDescript(DeviceDescription *)), window.get(),
                    SLOT(DevDescript(DeviceDescription *))));
    QVERIFY(
        connect(&run, SIGNAL(setEndOperation(QString)), window.get(), SLOT(EndOperation(QString))));
    window->setWorker(&run);
    run.start();
    // Waiting for the thread makes sure both signals are already queued before the press.
    QVERIFY(run.wait(10000));

    QString serialAtStart;
    bool firstBarGoneAtStart = false;
    int barsAtStart = -1;
    // Records the window's state at the moment the new run starts, after the press has taken the
    // queued results.
    connect(window.get(), &MainWindow::startConnect, this, [&] {
        serialAtStart = widget<QLabel>("lblSerial")->text();
        firstBarGoneAtStart = firstBar.isNull();
        barsAtStart = bars().size();
    });
    window->findChild<QPushButton *>(button)->click();

    QCOMPARE(serialAtStart, QString("77"));
    QVERIFY(firstBarGoneAtStart);
    // The queued EndOperation deleted the first bar; only a write press then creates a new one.
    QCOMPARE(barsAtStart, button == "pbSaveFirmware" ? 1 : 0);
}

void TestMainWindowRequests::queuedDescriptionOfAnotherTypeStopsTheWrite()
{
    makeWritable();
    FinishedRun run;
    // A type other than the firmware's, delivered only as a queued call.
    run.description.type = 4;
    QVERIFY(connect(&run, SIGNAL(setDevDescript(DeviceDescription *)), window.get(),
                    SLOT(DevDescript(DeviceDescription *))));
    run.start();
    QVERIFY(run.wait(10000));

    button("pbSaveFirmware")->click();
    // The press takes the queued description first, then refuses the write: nothing emitted, no
    // bar, button disabled.
    QCOMPARE(widget<QLabel>("lblTypeDev")->text(), QString("Quelm 4"));
    QCOMPARE(log->names(), QStringList());
    QVERIFY(bars().isEmpty());
    QVERIFY(!button("pbSaveFirmware")->isEnabled());
}

void TestMainWindowRequests::statusMessagesShowForFourSeconds_data()
{
    QTest::addColumn<bool>("end");
    QTest::newRow("error message") << false;
    QTest::newRow("end of a write") << true;
}

void TestMainWindowRequests::statusMessagesShowForFourSeconds()
{
    QFETCH(bool, end);

    auto *status = widget<QStatusBar>("statusBar");
    const QString message = end ? "Operation completed successfully" : "Modbus: timeout";
    // An earlier text is on the bar first, so the checked text has to replace it and its time
    // counts from its own showing.
    window->SetErrMsg("Could not open port");

    // Looks at the text 300 ms before and after the 4000 ms, beyond the 5 % by
    // which Qt may shift the status bar's coarse timer. Timers that are due
    // together fire in the order of their due times, so a busy machine may
    // delay the looks but cannot move them across the text's end.
    const QString notLooked = "not looked";
    QString shortlyBefore = notLooked, shortlyAfter = notLooked;
    // Parent of both timers; it is destroyed when the test returns, so a lambda capturing these
    // locals cannot fire after a failed or timed-out check.
    QObject looks;
    // The first timer starts before the text is shown and the second after it, so the text's 4000
    // ms falls between the two looks.
    QTimer::singleShot(3700, Qt::PreciseTimer, &looks,
                       [&] { shortlyBefore = status->currentMessage(); });
    if (end)
        window->EndOperation(message);
    else
        window->SetErrMsg(message);
    QTimer::singleShot(4300, Qt::PreciseTimer, &looks,
                       [&] { shortlyAfter = status->currentMessage(); });
    QCOMPARE(status->currentMessage(), message);

    // Waits for the later look, with room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(shortlyAfter != notLooked, 15000);
    QCOMPARE(shortlyBefore, message);
    QCOMPARE(shortlyAfter, QString());
}

void TestMainWindowRequests::aboutBoxNamesVersionAndDate()
{
    QString title, text;
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
        }
    });
    QTest::mouseClick(button("pbHelp"), Qt::LeftButton);
    QCOMPARE(title, QString("About the program"));
    // The About box names the program's version and its date.
    QCOMPARE(text, QString("The version of the program: 2.0 from 26.08.2017"));
}

void TestMainWindowRequests::openDialogChoosesTheFile()
{
    QVERIFY(writeDescription(environment.path("fw.dbf"), FirmwareFields()));
    QVERIFY(writeImage(environment.path("fw.cbf")));

    QString title;
    QStringList filters;
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            // As a user types it: selectFile() leaves the name field alone once the
            // field has the focus, which a busy machine may give it first.
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->setText(environment.path("fw.dbf"));
            // Accepts through the slot, as if the user had confirmed the typed name.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    QTest::mouseClick(button("pbOpen"), Qt::LeftButton);

    QCOMPARE(title, QString("Open firmware"));
    QCOMPARE(filters, QStringList{"Firmware (*.dbf)"});
    QCOMPARE(widget<QLineEdit>("leFirmware")->text(), environment.path("fw.dbf"));
    // The choice is checked at once.
    QCOMPARE(widget<QLabel>("lblTypeFirm")->text(), QString("Quelm 3"));
}

void TestMainWindowRequests::cancelledOpenDialogChangesNothing()
{
    makeWritable();
    bool asked = false;
    // The callback only notes that a file dialog appeared and chooses nothing in it.
    ModalWatcher watcher([&asked](QWidget *modal) { asked = qobject_cast<QFileDialog *>(modal); });
    QTest::mouseClick(button("pbOpen"), Qt::LeftButton);
    QVERIFY(asked);
    QCOMPARE(widget<QLineEdit>("leFirmware")->text(), environment.path("fw.dbf"));
    QCOMPARE(widget<QLabel>("lblTypeFirm")->text(), QString("Quelm 3"));
    // The earlier path, its check and the enabled button are all unchanged.
    QVERIFY(button("pbSaveFirmware")->isEnabled());
}

QTEST_MAIN(TestMainWindowRequests)
#include "tst_mainwindowrequests.moc"
