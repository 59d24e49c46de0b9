/*
 * Checks the main window as a plain object, without a worker behind it: descriptions reach it by
 * direct calls to its DevDescript slot, and firmware files are checked by typing a path and
 * clicking the update button, as a user would. Each test function gets a freshly reset environment
 * and a new window, so labels, colours and the write button carry nothing over from an earlier
 * function. The comparison tests first load a firmware pair, then deliver one or two device
 * descriptions, and read back label texts and colours and whether writing is enabled.
 */
#include "mainwindow.h"
#include "windowtesting.h"

#include "devicedescription.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

// QTest::addColumn and QFETCH need these types registered with the meta-type system; without the
// declarations the data-driven tests below do not compile.
Q_DECLARE_METATYPE(FirmwareFields)
Q_DECLARE_METATYPE(DeviceDescription)

namespace {

// The colours the window is expected to give a compared pair: black when it matches, red when type
// or CPU differ, dark red when a version pair does not pass its rule.
const QColor black(0, 0, 0);
const QColor red(255, 0, 0);
const QColor darkRed(127, 0, 0);

// Only type, CPU and the three versions are set; every other field keeps what a
// default-constructed DeviceDescription holds.
DeviceDescription device(int type, uint cpu, Version hard, Version boot, Version soft)
{
    DeviceDescription d;
    d.type = type;
    d.cpu = cpu;
    d.hard = hard;
    d.boot = boot;
    d.soft = soft;
    return d;
}

// A device that differs from the default firmware fields in every pair.
DeviceDescription contrary()
{
    // Type 4 and CPU 9 against the file's 3 and 1, board and boot 7.7 against 1.0 and 1.2, and
    // application 9.9 of 31.12.2099, so no component of the file's 2.5 of 26.08.2017 is greater
    // and the application pair turns dark red too.
    return device(4, 9, makeVersion(7, 7), makeVersion(7, 7), makeVersion(9, 9, 31, 12, 2099));
}

} // namespace

// The window's state after construction, the file check and the comparison of
// the two descriptions.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offersTheSignaturesTheWorkerIsWiredBy();
    void startsWithNothingToCompare();
    void comparesEachPair_data();
    void comparesEachPair();
    void showsTheDevicesDescription();
    void descriptionBeforeAnyFileKeepsWriteDisabled();
    void failedFileCheckAfterAFullComparison();
    void copiesTheDescriptionWhenItArrives();
    void checksTheFirmwarePair_data();
    void checksTheFirmwarePair();
    void togglingTheLinkSwapsItsWidgets();

private:
    template <typename T> T *widget(const char *name) const { return window->findChild<T *>(name); }
    QLabel *label(const char *name) const { return widget<QLabel>(name); }
    void checkFile(const QString &path);
    bool loadFirmware(const FirmwareFields &fields);

    WindowTestEnvironment environment;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(environment.setUp());
    // The lister is static and must be set before init builds the first window, so that the port
    // list is the same on every machine.
    MainWindow::setPortLister([] { return QStringList{"COM1"}; });
}

void TestMainWindow::init()
{
    // Reset comes before construction so that the window reads the restored settings store and not
    // what an earlier test left.
    environment.reset();
    window = std::make_unique<MainWindow>();
}

void TestMainWindow::cleanup()
{
    // The window is destroyed after each test function, so no two windows exist at once.
    window.reset();
}

void TestMainWindow::checkFile(const QString &path)
{
    widget<QLineEdit>("leFirmware")->setText(path);
    QTest::mouseClick(widget<QPushButton>("pbFileUpdate"), Qt::LeftButton);
}

// Image and description share the base name fw, which is what the window needs to accept the pair;
// acceptance is judged by the type label being filled, since a rejected check leaves it empty.
bool TestMainWindow::loadFirmware(const FirmwareFields &fields)
{
    if (!writeDescription(environment.path("fw.dbf"), fields) ||
        !writeImage(environment.path("fw.cbf")))
        return false;
    checkFile(environment.path("fw.dbf"));
    return !label("lblTypeFirm")->text().isEmpty();
}

void TestMainWindow::offersTheSignaturesTheWorkerIsWiredBy()
{
    struct Method
    {
        const char *signature;
        QMetaMethod::MethodType type;
        QMetaMethod::Access access;
    };
    // Start-up connects window and worker by these texts.
    const Method methods[] = {
        {"startConnect()", QMetaMethod::Signal, QMetaMethod::Public},
        {"setDeviceSetting(int,int,uint8_t,bool,QString,QString)", QMetaMethod::Signal,
         QMetaMethod::Public},
        {"writefile(QString)", QMetaMethod::Signal, QMetaMethod::Public},
        {"rstdev()", QMetaMethod::Signal, QMetaMethod::Public},
        {"writeProgress(int)", QMetaMethod::Signal, QMetaMethod::Public},
        {"getDevDescript()", QMetaMethod::Signal, QMetaMethod::Public},
        {"SetErrMsg(QString)", QMetaMethod::Slot, QMetaMethod::Public},
        {"EndOperation(QString)", QMetaMethod::Slot, QMetaMethod::Public},
        {"DevDescript(DeviceDescription*)", QMetaMethod::Slot, QMetaMethod::Public},
        {"on_pbOpen_clicked()", QMetaMethod::Slot, QMetaMethod::Private},
        {"on_pbFileUpdate_clicked()", QMetaMethod::Slot, QMetaMethod::Private},
        {"on_pbHelp_clicked()", QMetaMethod::Slot, QMetaMethod::Private},
        {"on_pbSaveFirmware_clicked()", QMetaMethod::Slot, QMetaMethod::Private},
        {"on_pbRestart_clicked()", QMetaMethod::Slot, QMetaMethod::Private},
        {"on_rbtTCP_IP_toggled(bool)", QMetaMethod::Slot, QMetaMethod::Private},
        {"on_pbDevUpdate_clicked()", QMetaMethod::Slot, QMetaMethod::Private},
    };
    const QMetaObject &meta = MainWindow::staticMetaObject;
    // methodOffset skips what MainWindow inherits, so the count catches any added or removed
    // method of its own, and indexing from it checks the declaration order as well as the names.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), int(std::size(methods)));
    for (int i = 0; i < int(std::size(methods)); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(methods[i].signature));
        QCOMPARE(method.methodType(), methods[i].type);
        QCOMPARE(method.access(), methods[i].access);
    }
}

void TestMainWindow::startsWithNothingToCompare()
{
    // Before any file or device, writing stays disabled and the restart button hidden.
    QVERIFY(!widget<QPushButton>("pbSaveFirmware")->isEnabled());
    QVERIFY(widget<QPushButton>("pbRestart")->isHidden());
    for (const char *name :
         {"lblTypeFirm", "lblCpuFirm", "lblBoardVersFirm", "lblBootVersFirm", "lblAppVersFirm",
          "lblTypeDev", "lblCpuDev", "lblBoardVersDev", "lblBootVersDev", "lblAppVersDev",
          "lblManufacturer", "lblSerial", "lblDate"}) {
        QVERIFY2(label(name)->text().isEmpty(), name);
        // No colour of its own yet: the palette's groups still differ.
        QVERIFY2(!labelColor(label(name)).isValid(), name);
    }
    QCOMPARE(window->objectName(), QString("MainWindow"));
    // No progress bar exists until an operation creates one.
    QVERIFY(window->findChildren<QProgressBar *>().isEmpty());
}

void TestMainWindow::comparesEachPair_data()
{
    QTest::addColumn<FirmwareFields>("file");
    QTest::addColumn<DeviceDescription>("dev");
    QTest::addColumn<QColor>("type");
    QTest::addColumn<QColor>("cpu");
    QTest::addColumn<QColor>("board");
    QTest::addColumn<QColor>("boot");
    QTest::addColumn<QColor>("app");
    QTest::addColumn<bool>("writable");

    // The file: type 3, CPU 1, board 1.0, boot 1.2, application 2.5 of 26.08.2017.
    const FirmwareFields file;
    const Version hard = makeVersion(1, 0);
    const Version boot = makeVersion(1, 2);
    const Version older = makeVersion(2, 4, 26, 8, 2017);

    // The device's application 2.4 is older than the file's 2.5 of the same date, so every pair is
    // black and writing is allowed.
    QTest::newRow("all equal, file newer") << file << device(3, 1, hard, boot, older) << black
                                           << black << black << black << black << true;
    QTest::newRow("same type, other CPU") << file << device(3, 2, hard, boot, older) << black << red
                                          << black << black << black << true;
    // A type mismatch alone disables writing; board 1.1 against 1.0 gives dark red.
    QTest::newRow("other type") << file << device(4, 1, makeVersion(1, 1), boot, older) << red
                                << black << darkRed << black << black << false;
    // Board pairs compare major and minor only, so a different date still gives black.
    QTest::newRow("board dates do not count")
        << file << device(3, 1, makeVersion(1, 0, 5, 6, 2018), boot, older) << black << black
        << black << black << black << true;
    QTest::newRow("boot major differs") << file << device(3, 1, hard, makeVersion(2, 2), older)
                                        << black << black << black << darkRed << black << true;
    // Equal application versions count as not newer, so the pair turns dark red.
    QTest::newRow("equal application versions")
        << file << device(3, 1, hard, boot, makeVersion(2, 5, 26, 8, 2017)) << black << black
        << black << black << darkRed << true;
    // File 1.0 of 15.03.2017 against device 2.0 of 10.03.2017: day 15 is greater than day 10, so
    // the file counts as newer although its major 1 is smaller.
    FirmwareFields dayRule = file;
    dayRule.soft = "1.0";
    dayRule.date = "15.03.2017";
    QTest::newRow("a greater day counts as newer")
        << dayRule << device(3, 1, hard, boot, makeVersion(2, 0, 10, 3, 2017)) << black << black
        << black << black << black << true;
    // File 1.0 of 10.03.2017 against device 2.0 of 15.03.2017: major 1 < 2, minor, year and month
    // equal, day 10 < 15, so no component is greater; writing stays enabled because it follows the
    // type, not the version colours.
    FirmwareFields older2017 = file;
    older2017.soft = "1.0";
    older2017.date = "10.03.2017";
    QTest::newRow("file older in every part")
        << older2017 << device(3, 1, hard, boot, makeVersion(2, 0, 15, 3, 2017)) << black << black
        << black << black << darkRed << true;
}

void TestMainWindow::comparesEachPair()
{
    QFETCH(FirmwareFields, file);
    QFETCH(DeviceDescription, dev);
    QFETCH(QColor, type);
    QFETCH(QColor, cpu);
    QFETCH(QColor, board);
    QFETCH(QColor, boot);
    QFETCH(QColor, app);
    QFETCH(bool, writable);

    QVERIFY(loadFirmware(file));
    // A first device that differs everywhere, so that every pair is coloured
    // again by the second and black is a colour given, not the palette's.
    DeviceDescription first = contrary();
    // Delivering the contrary device first proves the two checks below: after the second delivery
    // a black label can only come from the comparison, not from an untouched palette.
    window->DevDescript(&first);
    QCOMPARE(labelColor(label("lblTypeDev")), red);
    QCOMPARE(labelColor(label("lblAppVersFirm")), darkRed);

    window->DevDescript(&dev);
    const QPair<const char *, QColor> expected[] = {
        {"lblTypeFirm", type},     {"lblTypeDev", type},        {"lblCpuFirm", cpu},
        {"lblCpuDev", cpu},        {"lblBoardVersFirm", board}, {"lblBoardVersDev", board},
        {"lblBootVersFirm", boot}, {"lblBootVersDev", boot},    {"lblAppVersFirm", app},
        {"lblAppVersDev", app}};
    // The failure message names the label and the colour it actually has.
    for (const auto &pair : expected)
        QVERIFY2(
            labelColor(label(pair.first)) == pair.second,
            qPrintable(QString("%1: %2").arg(pair.first, labelColor(label(pair.first)).name())));
    QCOMPARE(widget<QPushButton>("pbSaveFirmware")->isEnabled(), writable);
}

void TestMainWindow::showsTheDevicesDescription()
{
    DeviceDescription dev = device(3, 5, makeVersion(1, 2, 5, 6, 2018), makeVersion(1, 0),
                                   makeVersion(2, 5, 26, 8, 2017));
    dev.serial = -1; // all 32 bits set
    // Packs 05.06.2018 by the PackedDate layout: 18 << 9 is 9216, 6 << 5 is 192, plus day 5 makes
    // the word 9413.
    dev.dateOfManufacture = PackedDate(quint16((18 << 9) | (6 << 5) | 5));
    window->DevDescript(&dev);

    QCOMPARE(label("lblTypeDev")->text(), QString("Quelm 3"));
    // CPU 5 is not one the window names, so it shows this text as spelled.
    QCOMPARE(label("lblCpuDev")->text(), QString("uncknown"));
    QCOMPARE(label("lblBoardVersDev")->text(), QString("V1.2"));
    QCOMPARE(label("lblBootVersDev")->text(), QString("V1.0"));
    QCOMPARE(label("lblAppVersDev")->text(), QString("V2.5 - 26.08.2017"));
    QCOMPARE(label("lblManufacturer")->text(), QString("QUORVENTA"));
    QCOMPARE(label("lblSerial")->text(), QString("-1"));
    QCOMPARE(label("lblDate")->text(), QString("05.06.2018"));

    DeviceDescription second = contrary();
    second.serial = 1234;
    second.manufacturer = 7;
    window->DevDescript(&second);
    QCOMPARE(label("lblTypeDev")->text(), QString("Quelm 4"));
    QCOMPARE(label("lblSerial")->text(), QString("1234"));
    // Manufacturer 7 is not known, while the default value of the first description showed
    // QUORVENTA.
    QCOMPARE(label("lblManufacturer")->text(), QString("uncknown"));
    // The contrary device keeps its manufacture date as constructed, which the window shows as the
    // unset date.
    QCOMPARE(label("lblDate")->text(), QString("00.00.0000"));
}

void TestMainWindow::descriptionBeforeAnyFileKeepsWriteDisabled()
{
    DeviceDescription dev = contrary();
    window->DevDescript(&dev);

    // A device shown before any file still gets its labels filled.
    QCOMPARE(label("lblTypeDev")->text(), QString("Quelm 4"));
    // With no file, type and CPU are set to black rather than left uncoloured.
    for (const char *name : {"lblTypeFirm", "lblTypeDev", "lblCpuFirm", "lblCpuDev"})
        QCOMPARE(labelColor(label(name)), black);
    // Versions are compared only when both sides are present.
    QVERIFY(!labelColor(label("lblAppVersDev")).isValid());
    QVERIFY(!widget<QPushButton>("pbSaveFirmware")->isEnabled());
}

void TestMainWindow::failedFileCheckAfterAFullComparison()
{
    QVERIFY(loadFirmware(FirmwareFields()));
    DeviceDescription dev = contrary();
    window->DevDescript(&dev);
    QCOMPARE(labelColor(label("lblBoardVersDev")), darkRed);
    QCOMPARE(labelColor(label("lblCpuDev")), red);

    // Without the image the same description no longer forms a valid pair.
    QVERIFY(QFile::remove(environment.path("fw.cbf")));
    checkFile(environment.path("fw.dbf"));

    for (const char *name :
         {"lblTypeFirm", "lblCpuFirm", "lblBoardVersFirm", "lblBootVersFirm", "lblAppVersFirm"})
        QVERIFY2(label(name)->text().isEmpty(), name);
    QCOMPARE(label("lblTypeDev")->text(), QString("Quelm 4"));
    // The failed check clears the file labels and resets type and CPU to black, but the version
    // colours of the earlier comparison stay as they were.
    for (const char *name : {"lblTypeFirm", "lblTypeDev", "lblCpuFirm", "lblCpuDev"})
        QCOMPARE(labelColor(label(name)), black);
    QCOMPARE(labelColor(label("lblBoardVersDev")), darkRed);
    QCOMPARE(labelColor(label("lblAppVersDev")), darkRed);
    QVERIFY(!widget<QPushButton>("pbSaveFirmware")->isEnabled());
}

void TestMainWindow::copiesTheDescriptionWhenItArrives()
{
    QVERIFY(loadFirmware(FirmwareFields()));
    DeviceDescription dev = device(3, 1, makeVersion(1, 0), makeVersion(1, 2), makeVersion(1, 0));
    window->DevDescript(&dev);
    QVERIFY(widget<QPushButton>("pbSaveFirmware")->isEnabled());

    // The worker reuses its record; what the window shows and compares is the
    // copy it took on delivery.
    dev = contrary();
    // The re-check compares again; had the window kept the pointer, it would now see type 4,
    // colour the type red and disable writing.
    checkFile(environment.path("fw.dbf"));
    QVERIFY(widget<QPushButton>("pbSaveFirmware")->isEnabled());
    QCOMPARE(labelColor(label("lblTypeDev")), black);
    QCOMPARE(label("lblTypeDev")->text(), QString("Quelm 3"));
}

void TestMainWindow::checksTheFirmwarePair_data()
{
    // A row gives the description and image paths inside the environment (empty means not
    // written), a key to leave out of the description, and the path typed into the field.
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("omitKey");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");

    QTest::newRow("complete pair") << "a/board.dbf"
                                   << ""
                                   << "a/board.cbf"
                                   << "@/a/board.dbf" << true;
    // The image name takes the part before the first dot, so board.new.dbf pairs with board.cbf.
    QTest::newRow("several dots") << "a/board.new.dbf"
                                  << ""
                                  << "a/board.cbf"
                                  << "@/a/board.new.dbf" << true;
    // For the same reason board.new.cbf is not taken as the image of board.new.dbf.
    QTest::newRow("image named after the whole base") << "a/board.new.dbf"
                                                      << ""
                                                      << "a/board.new.cbf"
                                                      << "@/a/board.new.dbf" << false;
    // A name without a dot is its own base.
    QTest::newRow("no dot") << "a/board"
                            << ""
                            << "a/board.cbf"
                            << "@/a/board" << true;
    // A relative path is resolved against the current folder, which these rows take to be the
    // environment's.
    QTest::newRow("relative path") << "a/board.dbf"
                                   << ""
                                   << "a/board.cbf"
                                   << "a/board.dbf" << true;
    QTest::newRow("image elsewhere") << "a/board.dbf"
                                     << ""
                                     << "b/board.cbf"
                                     << "@/a/board.dbf" << false;
    QTest::newRow("missing image") << "a/board.dbf"
                                   << ""
                                   << ""
                                   << "@/a/board.dbf" << false;
    QTest::newRow("missing description") << ""
                                         << ""
                                         << "a/board.cbf"
                                         << "@/a/board.dbf" << false;
    // Leaving out the soft/date key makes the description incomplete, which rejects the pair.
    QTest::newRow("incomplete description") << "a/board.dbf"
                                            << "soft/date"
                                            << "a/board.cbf"
                                            << "@/a/board.dbf" << false;
    QTest::newRow("empty path") << ""
                                << ""
                                << ""
                                << "" << false;
}

void TestMainWindow::checksTheFirmwarePair()
{
    QFETCH(QString, description);
    QFETCH(QString, omitKey);
    QFETCH(QString, image);
    QFETCH(QString, typed);
    QFETCH(bool, valid);

    // Start from a valid file of another type, so that the check under test
    // has labels to fill or clear.
    FirmwareFields previous;
    // A previous file of type 4 fills the labels, so a failed check must visibly clear them and a
    // valid one replace Quelm 4 with Quelm 3.
    previous.type = 4;
    QVERIFY(loadFirmware(previous));
    QCOMPARE(label("lblTypeFirm")->text(), QString("Quelm 4"));

    if (!description.isEmpty())
        QVERIFY(writeDescription(environment.path(description), FirmwareFields(), omitKey));
    if (!image.isEmpty())
        QVERIFY(writeImage(environment.path(image)));
    // Each @ in typed is replaced by the current folder before the path is entered.
    checkFile(typed.replace("@", QDir::currentPath()));

    // The field's text colour marks the verdict: the application's own colour on a valid pair, red
    // on an invalid one.
    const QColor text = widget<QLineEdit>("leFirmware")->palette().color(QPalette::Text);
    if (valid) {
        QCOMPARE(text, QGuiApplication::palette().color(QPalette::Text));
        QCOMPARE(label("lblTypeFirm")->text(), QString("Quelm 3"));
        QCOMPARE(label("lblCpuFirm")->text(), QString("uncknown"));
        QCOMPARE(label("lblBoardVersFirm")->text(), QString("V1.0"));
        QCOMPARE(label("lblBootVersFirm")->text(), QString("V1.2"));
        QCOMPARE(label("lblAppVersFirm")->text(), QString("V2.5 - 26.08.2017"));
    } else {
        QCOMPARE(text, red);
        for (const char *name :
             {"lblTypeFirm", "lblCpuFirm", "lblBoardVersFirm", "lblBootVersFirm", "lblAppVersFirm"})
            QVERIFY2(label(name)->text().isEmpty(), name);
    }

    // A device of the file's type may be written to exactly when the pair is valid.
    DeviceDescription dev;
    // A default-constructed description is enough here, as the existing comment above assumes it
    // matches the file's type.
    window->DevDescript(&dev);
    QCOMPARE(widget<QPushButton>("pbSaveFirmware")->isEnabled(), valid);
}

void TestMainWindow::togglingTheLinkSwapsItsWidgets()
{
    auto *tcp = widget<QRadioButton>("rbtTCP_IP");
    // The window starts on the serial link, with the address field hidden.
    QVERIFY(!tcp->isChecked());
    QVERIFY(widget<QLineEdit>("leTCP_IP")->isHidden());

    // Each click flips the link: TCP shows the address field and hides baud rate and port; the
    // network address stays visible on both links.
    for (bool checked : {true, false, true}) {
        QTest::mouseClick(tcp, Qt::LeftButton);
        QCOMPARE(tcp->isChecked(), checked);
        QCOMPARE(widget<QLineEdit>("leTCP_IP")->isHidden(), !checked);
        QCOMPARE(widget<QComboBox>("cbxBaud")->isHidden(), checked);
        QCOMPARE(widget<QComboBox>("cbxCom")->isHidden(), checked);
        QVERIFY(!widget<QSpinBox>("spbNetAdr")->isHidden());
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
