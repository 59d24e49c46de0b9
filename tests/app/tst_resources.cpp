/*
 * Checks the resources compiled into the program and the Russian translation it loads from
 * ":/ql_ru.qm". Button images and the icon are read back through QImageReader, and translation
 * entries are looked up directly by context and source text. MainWindow objects are built before
 * or after the translator goes in, to see which texts the form ends up showing. Every test that
 * needs Russian installs it through installRussian, and cleanup takes that translator out again,
 * so each test starts with the untranslated texts.
 */
#include "mainwindow.h"
#include "windowtesting.h"

#include "devicenames.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTranslator>

#include <memory>

// The compiled-in resources, and the window under the compiled-in Russian
// translation.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void buttonImagesAreCompiledIn_data();
    void buttonImagesAreCompiledIn();
    void iconHoldsFourSizes();
    void translatesMessagesOutsideTheForm_data();
    void translatesMessagesOutsideTheForm();
    void formShowsTheTranslation();
    void captionLabelsInBothLanguages_data();
    void captionLabelsInBothLanguages();
    void aboutBoxKeepsVersionAndDate();
    void laterTranslatorChangesNoFormText();

private:
    bool installRussian();

    WindowTestEnvironment environment;
    std::unique_ptr<QTranslator> translator;
};

// Runs once. The port lister is replaced before any window is built, so every MainWindow made here
// lists only the single port COM1.
void TestResources::initTestCase()
{
    QVERIFY(environment.setUp());
    MainWindow::setPortLister([] { return QStringList{"COM1"}; });
}

// The translator is removed from the application before it is freed, so no later test looks texts
// up in it. It is null in tests that never installed one.
void TestResources::cleanup()
{
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    translator.reset();
}

// Both the load and the install must succeed. A false result makes the caller's QVERIFY fail the
// test. Each call creates a fresh translator and replaces the one held before.
bool TestResources::installRussian()
{
    translator = std::make_unique<QTranslator>();
    return translator->load(":/ql_ru.qm") && QCoreApplication::installTranslator(translator.get());
}

void TestResources::buttonImagesAreCompiledIn_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("open") << ":/images/open.png";
    QTest::newRow("refresh") << ":/images/refresh.png";
    QTest::newRow("settings") << ":/images/settings.png";
}

// The format is asked before reading, so an image stored in another format fails here rather than
// at the size checks. Each image must be 24 by 24 pixels, 32 bits deep and have an alpha channel.
void TestResources::buttonImagesAreCompiledIn()
{
    QFETCH(QString, path);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(24, 24));
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(image.depth(), 32);
}

void TestResources::iconHoldsFourSizes()
{
    QVERIFY(QFile::exists(":/images/quelmLoader.ico"));
    QImageReader reader(":/images/quelmLoader.ico");
    // canRead is false when no ICO plug-in is available. The test is then skipped rather than
    // failed.
    if (!reader.canRead())
        QSKIP("no ICO image plug-in");
    QCOMPARE(reader.imageCount(), 4);
    QList<int> sizes;
    // Each frame is selected with jumpToImage before it is read. The sizes are collected in the
    // order the file stores them, and every frame must be square and carry alpha.
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QCOMPARE(image.width(), image.height());
        QVERIFY(image.hasAlphaChannel());
        sizes << image.width();
    }
    QCOMPARE(sizes, (QList<int>{64, 32, 24, 16}));
}

// The last two rows test the fall-back. A source with no translation returns itself. "Warning" is
// translated under MainWindow, but looked up under NetThread it comes back unchanged, because
// entries are matched by context as well as by text.
void TestResources::translatesMessagesOutsideTheForm_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("russian");

    QTest::newRow("device type") << "Device ID"
                                 << "Quelm 4"
                                 << "Квелм 4";
    QTest::newRow("unknown device") << "Device ID"
                                    << "uncknown"
                                    << "Неизвестное";
    QTest::newRow("maker") << "Factory"
                           << "QUORVENTA"
                           << "Кворвента";
    QTest::newRow("unknown maker") << "Factory"
                                   << "uncknown"
                                   << "Неизвестный";
    QTest::newRow("unknown CPU") << "MCU"
                                 << "uncknown"
                                 << "Неизвестный";
    QTest::newRow("dialog caption") << "MainWindow"
                                    << "Open firmware"
                                    << "Открыть прошивку";
    QTest::newRow("dialog filter") << "MainWindow"
                                   << "Firmware (*.dbf)"
                                   << "Прошивки (*.dbf)";
    QTest::newRow("warning title") << "MainWindow"
                                   << "Warning"
                                   << "Предупреждение";
    QTest::newRow("warning") << "MainWindow"
                             << "Not run write firmare"
                             << "Запись прошивки не начата";
    QTest::newRow("write done") << "NetThread"
                                << "Operation completed successfully"
                                << "Операция успешно завершена";
    QTest::newRow("no link") << "NetThread"
                             << "No communication with the device"
                             << "Нет связи с устройством";
    QTest::newRow("too many errors")
        << "NetThread"
        << "The number of communication errors has been exceeded. Recording is interrupted."
        << "Превышено число ошибок связи. Запись прервана.";
    QTest::newRow("untranslated title") << "MainWindow"
                                        << "QuelmLoader"
                                        << "QuelmLoader";
    QTest::newRow("other context") << "NetThread"
                                   << "Warning"
                                   << "Warning";
}

// The lookup goes through the installed translator with the row's context. No window is involved,
// so this covers texts that appear outside the form.
void TestResources::translatesMessagesOutsideTheForm()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, russian);

    QVERIFY(installRussian());
    QCOMPARE(QCoreApplication::translate(context.toUtf8(), source.toUtf8()), russian);
}

void TestResources::formShowsTheTranslation()
{
    QVERIFY(installRussian());
    MainWindow window;
    // A missing widget, or one that is neither a label nor a button, gives a marker string. The
    // comparison then fails with a readable value instead of dereferencing null.
    auto text = [&window](const char *name) {
        QWidget *widget = window.findChild<QWidget *>(name);
        if (auto *label = qobject_cast<QLabel *>(widget))
            return label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            return button->text();
        return QString("no such widget");
    };

    QCOMPARE(text("label"), QString("Прошивка:"));
    QCOMPARE(text("label_2"), QString("Прибор:"));
    QCOMPARE(text("label_3"), QString("Тип устройства:"));
    QCOMPARE(text("label_19"), QString("Тип устройства:"));
    QCOMPARE(text("label_24"), QString("Производитель:"));
    QCOMPARE(text("label_26"), QString("Дата производства:"));
    QCOMPARE(text("lblSerialxx"), QString("Серийный номер:"));
    QCOMPARE(text("label_8"), QString("Сетевой адрес:"));
    QCOMPARE(text("pbSaveFirmware"), QString("Записать прошивку"));
    QCOMPARE(text("pbRestart"), QString("Перезапустить прибор"));
    // Untranslated texts show their source; "TCP/IP" is never translated.
    QCOMPARE(text("pbHelp"), QString("?"));
    QCOMPARE(window.windowTitle(), QString("QuelmLoader"));
    QCOMPARE(text("rbtTCP_IP"), QString("TCP/IP"));
    // The baud rates and the address input mask are compared under Russian too. Items 0 and 5 must
    // show the plain numbers 4800 and 115200.
    auto *rates = window.findChild<QComboBox *>("cbxBaud");
    QCOMPARE(rates->itemText(0), QString("4800"));
    QCOMPARE(rates->itemText(5), QString("115200"));
    QCOMPARE(window.findChild<QLineEdit *>("leTCP_IP")->inputMask(), QString("000.000.000.000"));

    // The device side names its type through the same translation.
    DeviceDescription device;
    // A default-constructed description is handed straight to the window's handler. The
    // device-side labels must then show type 3 and the maker in their translated names.
    window.DevDescript(&device);
    QCOMPARE(text("lblTypeDev"), QString("Квелм 3"));
    QCOMPARE(text("lblManufacturer"), QString("Кворвента"));
}

void TestResources::captionLabelsInBothLanguages_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");

    QTest::newRow("firmware side") << "label"
                                   << "Firmware:"
                                   << "Прошивка:";
    QTest::newRow("file type") << "label_3"
                               << "Type device:"
                               << "Тип устройства:";
    QTest::newRow("file CPU") << "label_4"
                              << "CPU:"
                              << "Процессор:";
    QTest::newRow("file board") << "label_5"
                                << "Board version:"
                                << "Версия платы:";
    QTest::newRow("file boot") << "label_6"
                               << "Boot version:"
                               << "Версия загрузчика:";
    QTest::newRow("file application") << "label_7"
                                      << "Application version:"
                                      << "Версия прошивки:";
    QTest::newRow("device side") << "label_2"
                                 << "Device:"
                                 << "Прибор:";
    QTest::newRow("unit address") << "label_8"
                                  << "Net adress:"
                                  << "Сетевой адрес:";
    QTest::newRow("device type") << "label_19"
                                 << "Type device:"
                                 << "Тип устройства:";
    QTest::newRow("device CPU") << "label_20"
                                << "CPU:"
                                << "Процессор:";
    QTest::newRow("device board") << "label_21"
                                  << "Board version:"
                                  << "Версия платы:";
    QTest::newRow("device boot") << "label_22"
                                 << "Boot version:"
                                 << "Версия загрузчика:";
    QTest::newRow("device application") << "label_23"
                                        << "Application version:"
                                        << "Версия прошивки:";
    QTest::newRow("maker") << "label_24"
                           << "Manufacturer:"
                           << "Производитель:";
    QTest::newRow("serial number") << "lblSerialxx"
                                   << "Serial number:"
                                   << "Серийный номер:";
    QTest::newRow("date of manufacture") << "label_26"
                                         << "Date of manufacture:"
                                         << "Дата производства:";
}

// English is checked first, with no translator installed.
void TestResources::captionLabelsInBothLanguages()
{
    QFETCH(QString, label);
    QFETCH(QString, english);
    QFETCH(QString, russian);

    {
        MainWindow window;
        auto *caption = window.findChild<QLabel *>(label);
        QVERIFY(caption);
        QCOMPARE(caption->text(), english);
    }
    QVERIFY(installRussian());
    MainWindow window;
    QCOMPARE(window.findChild<QLabel *>(label)->text(), russian);
}

void TestResources::aboutBoxKeepsVersionAndDate()
{
    QVERIFY(installRussian());
    MainWindow window;
    QString title, text;
    // The watcher's callback copies the title and text of any message box shown while the help
    // button's click runs. Both copies stay empty if no box appears.
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
        }
    });
    window.findChild<QPushButton *>("pbHelp")->click();
    QCOMPARE(title, QString("О программе"));
    // The whole text is compared, so the translated wording, the version and the date must all
    // match together.
    QCOMPARE(text, QString("Версия программы: 2.0 от 26.08.2017"));
}

// The window is built while no translator is installed. processEvents lets any language-change
// event reach it, yet the label and button must keep their English texts, so the form is not
// translated again afterwards.
void TestResources::laterTranslatorChangesNoFormText()
{
    MainWindow window;
    QVERIFY(installRussian());
    QCoreApplication::processEvents();
    QCOMPARE(window.findChild<QLabel *>("label_3")->text(), QString("Type device:"));
    QCOMPARE(window.findChild<QPushButton *>("pbSaveFirmware")->text(), QString("Save Firmware"));
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
