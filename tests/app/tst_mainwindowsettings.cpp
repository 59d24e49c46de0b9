/*
 * Checks which choices MainWindow takes from QSettings when it is built, and which it writes back
 * when pbSaveFirmware is pressed. The port list comes from a lister that returns the member ports
 * at the moment a window asks for it, so each test can set the list before building its window.
 * init resets the environment before every test and restores the two default ports.
 * cleanupTestCase removes the lister, which refers to this test object. Each test builds its own
 * windows on the stack, so a window is gone before the next test starts.
 */
#include "mainwindow.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <memory>

// The choices restored from the settings store when the window is built, and
// written back when pbSaveFirmware is pressed.
class TestMainWindowSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void emptyStoreGivesTheDefaults();
    void restoresStoredChoices_data();
    void restoresStoredChoices();
    void choosesTheStoredPort_data();
    void choosesTheStoredPort();
    void savedChoicesComeBackInANewWindow();

private:
    template <typename T> static T *widget(const MainWindow &window, const char *name)
    {
        return window.findChild<T *>(name);
    }

    WindowTestEnvironment environment;
    QStringList ports;
};

void TestMainWindowSettings::initTestCase()
{
    QVERIFY(environment.setUp());
    // The lambda captures this and reads ports at call time, so a change to ports before building
    // a window changes what that window lists.
    MainWindow::setPortLister([this] { return ports; });
}

void TestMainWindowSettings::init()
{
    environment.reset();
    ports = QStringList{"COM1", "COM3"};
}

void TestMainWindowSettings::cleanupTestCase()
{
    MainWindow::setPortLister(nullptr);
}

void TestMainWindowSettings::emptyStoreGivesTheDefaults()
{
    MainWindow window;
    QCOMPARE(widget<QLineEdit>(window, "leFirmware")->text(), QString());
    QVERIFY(!widget<QRadioButton>(window, "rbtTCP_IP")->isChecked());
    QVERIFY(!widget<QComboBox>(window, "cbxCom")->isHidden());
    QVERIFY(!widget<QComboBox>(window, "cbxBaud")->isHidden());
    // Serial mode is the default, so the address field is hidden and the serial widgets are shown.
    QVERIFY(widget<QLineEdit>(window, "leTCP_IP")->isHidden());
    QCOMPARE(widget<QComboBox>(window, "cbxBaud")->currentText(), QString("57600"));
    QCOMPARE(widget<QSpinBox>(window, "spbNetAdr")->value(), 1);
    QCOMPARE(widget<QLineEdit>(window, "leTCP_IP")->text(), QString("192.168.1.10"));
    // The default text has fewer digits than the mask, so unfilled optional positions show as
    // blanks: "1" then two blanks, "10" then one.
    QCOMPARE(widget<QLineEdit>(window, "leTCP_IP")->displayText(), QString("192.168.1  .10 "));
    // "Com1" is spelled differently from every listed port.
    QCOMPARE(widget<QComboBox>(window, "cbxCom")->count(), 2);
    QCOMPARE(widget<QComboBox>(window, "cbxCom")->currentText(), QString("COM1"));
    // Nothing is written before pbSaveFirmware is pressed.
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestMainWindowSettings::restoresStoredChoices_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("shown");

    QTest::newRow("offered rate") << "Port/Rate" << QVariant(9600) << "cbxBaud" << QVariant("9600");
    // A stored rate not in the list leaves the form's own selection, "115200", not the window's
    // default "57600".
    QTest::newRow("rate not offered keeps the form's")
        << "Port/Rate" << QVariant(250000) << "cbxBaud" << QVariant("115200");
    QTest::newRow("unit address") << "Port/NetAdr" << QVariant(17) << "spbNetAdr" << QVariant(17);
    // The spin box's range of 1 to 240 clamps stored addresses: 300 becomes 240 and 0 becomes 1.
    QTest::newRow("unit address above 240")
        << "Port/NetAdr" << QVariant(300) << "spbNetAdr" << QVariant(240);
    QTest::newRow("unit address 0") << "Port/NetAdr" << QVariant(0) << "spbNetAdr" << QVariant(1);
    QTest::newRow("address") << "Port/IPAdr" << QVariant("127.0.0.5") << "leTCP_IP"
                             << QVariant("127.0.0.5");
    QTest::newRow("firmware path") << "Firmware/Path" << QVariant("/nowhere/fw.dbf") << "leFirmware"
                                   << QVariant("/nowhere/fw.dbf");
}

void TestMainWindowSettings::restoresStoredChoices()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, name);
    QFETCH(QVariant, shown);

    QSettings().setValue(key, stored);
    MainWindow window;
    QWidget *target = window.findChild<QWidget *>(name);
    QVERIFY(target);
    // Reads the shown value in the way that fits the widget type; the remaining rows are line
    // edits.
    if (auto *combo = qobject_cast<QComboBox *>(target))
        QCOMPARE(combo->currentText(), shown.toString());
    else if (auto *spin = qobject_cast<QSpinBox *>(target))
        QCOMPARE(spin->value(), shown.toInt());
    else
        QCOMPARE(qobject_cast<QLineEdit *>(target)->text(), shown.toString());

    // A restored path is not examined until the user asks for a check.
    QVERIFY(widget<QLabel>(window, "lblTypeFirm")->text().isEmpty());
    // The stored path alone does not enable a write.
    QVERIFY(!widget<QPushButton>(window, "pbSaveFirmware")->isEnabled());
}

void TestMainWindowSettings::choosesTheStoredPort_data()
{
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("chosen");

    // The stored name must match a listed port exactly, case included; without a match the first
    // listed port is chosen.
    QTest::newRow("listed port") << QStringList{"COM1", "COM3"} << QVariant("COM3") << "COM3";
    QTest::newRow("listed port between others")
        << QStringList{"COM1", "COM3", "COM4"} << QVariant("COM3") << "COM3";
    // Nothing stored: the name "Com1", spelled as it is.
    QTest::newRow("nothing stored, Com1 listed")
        << QStringList{"COM1", "Com1", "COM3"} << QVariant() << "Com1";
    QTest::newRow("nothing stored, Com1 not listed")
        << QStringList{"COM3", "COM1"} << QVariant() << "COM3";
    QTest::newRow("names differ in case")
        << QStringList{"COM1", "COM3"} << QVariant("com3") << "COM1";
    QTest::newRow("port gone") << QStringList{"ttyUSB0", "ttyS0"} << QVariant("COM3") << "ttyUSB0";
    // With no ports the combo box is empty, so its current text is empty.
    QTest::newRow("no ports") << QStringList{} << QVariant("COM3") << "";
}

void TestMainWindowSettings::choosesTheStoredPort()
{
    QFETCH(QStringList, available);
    QFETCH(QVariant, stored);
    QFETCH(QString, chosen);

    ports = available;
    if (stored.isValid())
        QSettings().setValue("Port/Name", stored);
    MainWindow window;
    auto *combo = widget<QComboBox>(window, "cbxCom");
    // The ports are shown in the lister's order, without sorting.
    QCOMPARE(combo->count(), available.size());
    for (int i = 0; i < available.size(); ++i)
        QCOMPARE(combo->itemText(i), available[i]);
    QCOMPARE(combo->currentText(), chosen);
}

void TestMainWindowSettings::savedChoicesComeBackInANewWindow()
{
    {
        QSettings settings;
        settings.setValue("Port/TCPEn", true);
    }
    QSize size(820, 430);
    {
        // Destroyed at the end of this block, before the stored values are read below.
        MainWindow window;
        // A stored TCP choice shows the address and hides the serial widgets.
        QVERIFY(widget<QRadioButton>(window, "rbtTCP_IP")->isChecked());
        QVERIFY(!widget<QLineEdit>(window, "leTCP_IP")->isHidden());
        QVERIFY(widget<QComboBox>(window, "cbxBaud")->isHidden());
        QVERIFY(widget<QComboBox>(window, "cbxCom")->isHidden());

        window.resize(size);
        // A firmware and a device of the same type, so that the button can be pressed.
        QVERIFY(writeDescription(environment.path("fw.dbf"), FirmwareFields()));
        QVERIFY(writeImage(environment.path("fw.cbf")));
        widget<QLineEdit>(window, "leFirmware")->setText(environment.path("fw.dbf"));
        QTest::mouseClick(widget<QPushButton>(window, "pbFileUpdate"), Qt::LeftButton);
        DeviceDescription device;
        window.DevDescript(&device);

        // The serial choices are set while hidden in TCP mode; they are still stored on the press.
        widget<QComboBox>(window, "cbxCom")->setCurrentText("COM3");
        widget<QComboBox>(window, "cbxBaud")->setCurrentText("19200");
        widget<QLineEdit>(window, "leTCP_IP")->setText("127.0.0.9");
        widget<QSpinBox>(window, "spbNetAdr")->setValue(33);
        // Nothing is stored before the press.
        QVERIFY(!QSettings().contains("Port/Rate"));
        QTest::mouseClick(widget<QPushButton>(window, "pbSaveFirmware"), Qt::LeftButton);
    }

    QSettings settings;
    QCOMPARE(settings.value("Port/TCPEn").toBool(), true);
    QCOMPARE(settings.value("Port/Name").toString(), QString("COM3"));
    QCOMPARE(settings.value("Port/Rate").toInt(), 19200);
    QCOMPARE(settings.value("Port/IPAdr").toString(), QString("127.0.0.9"));
    QCOMPARE(settings.value("Port/NetAdr").toInt(), 33);
    // The stored geometry is what gives the restored window the earlier size of 820 by 430.
    QVERIFY(settings.contains("Geometry"));

    MainWindow restored;
    QCOMPARE(restored.size(), size);
    QCOMPARE(widget<QLineEdit>(restored, "leFirmware")->text(), environment.path("fw.dbf"));
    QVERIFY(widget<QRadioButton>(restored, "rbtTCP_IP")->isChecked());
    QCOMPARE(widget<QComboBox>(restored, "cbxCom")->currentText(), QString("COM3"));
    QCOMPARE(widget<QComboBox>(restored, "cbxBaud")->currentText(), QString("19200"));
    QCOMPARE(widget<QLineEdit>(restored, "leTCP_IP")->text(), QString("127.0.0.9"));
    QCOMPARE(widget<QSpinBox>(restored, "spbNetAdr")->value(), 33);
}

QTEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindowsettings.moc"
