/*
 * Checks deviceName, mcuName and factoryName: built-in names passed through whatever translator is
 * installed, and names read from device_id.ini and mcu_id.ini in the current directory, which
 * initTestCase moves into a temporary directory. The lists fill deviceNames and mcuNames with one
 * entry per listed name, and a code found there wins over the built-in name and its translation.
 * Where several names share a code, the first in name order answers.
 */
#include "devicenames.h"

#include <QtTest>

#include <cstring>

// The name maps live for the whole process and are never emptied once filled,
// so the cases below build on each other and run in the order declared: first
// without lists, then with lists that appear, then with lists that change.

namespace {

// Answers the built-in names the way the program's Russian translation does.
class RussianNames : public QTranslator
{
public:
    // A QTranslator with no file loaded reports itself empty; this one answers from its own table
    // instead.
    bool isEmpty() const override { return false; }

    // Matches context and source text exactly; for anything else it returns an empty string, which
    // QCoreApplication::translate treats as no translation, so the source text stands.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        static const struct
        {
            const char *context;
            const char *source;
            const char *russian;
        } entries[] = {
            {"Device ID", "Quelm 3", "Квелм 3"},      {"Device ID", "Quelm 4", "Квелм 4"},
            {"Device ID", "uncknown", "Неизвестное"}, {"MCU", "uncknown", "Неизвестный"},
            {"Factory", "QUORVENTA", "Кворвента"},    {"Factory", "uncknown", "Неизвестный"},
        };
        for (const auto &entry : entries) {
            if (std::strcmp(context, entry.context) == 0 &&
                std::strcmp(sourceText, entry.source) == 0)
                return QString::fromUtf8(entry.russian);
        }
        return QString();
    }
};

// The code is 64-bit so that rows can hold both signed and unsigned 32-bit values; each cast keeps
// the low 32 bits, e.g. -1 reaches mcuName as 0xFFFFFFFF. factoryName gets the full qint32, so 278
// is not cut to its low byte 22.
QString lookUp(const QString &kind, qint64 code)
{
    if (kind == QLatin1String("device"))
        return deviceName(qint32(code));
    if (kind == QLatin1String("mcu"))
        return mcuName(quint32(code));
    return factoryName(qint32(code));
}

// Writes relative to the current directory, which initTestCase has set to the temporary one.
bool writeFile(const QString &name, const QByteArray &content)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestDeviceNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void builtInNames_data();
    void builtInNames();
    void listsAppearLater();
    void listedNames_data();
    void listedNames();
    void listsAreReadOnce();

private:
    void addLookupColumns();
    void checkLookup();

    QTemporaryDir dir;
    RussianNames russian;
};

void TestDeviceNames::initTestCase()
{
    QVERIFY(dir.isValid());
    // The lists are found by bare file name, so the current directory decides which files the
    // lookups see.
    QVERIFY(QDir::setCurrent(dir.path()));
    // A device list with no keys counts as no list; the CPU list is missing.
    QVERIFY(writeFile("device_id.ini", "; nothing yet\n"));
}

void TestDeviceNames::cleanup()
{
    // Removes the translator after every case, so a Russian row leaves no translation behind for
    // the next.
    QCoreApplication::removeTranslator(&russian);
}

void TestDeviceNames::addLookupColumns()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<bool>("inRussian");
    QTest::addColumn<QString>("name");
}

void TestDeviceNames::checkLookup()
{
    QFETCH(QString, kind);
    QFETCH(qint64, code);
    QFETCH(bool, inRussian);
    QFETCH(QString, name);

    // Only Russian rows install the translator; others get the untranslated built-in name.
    if (inRussian)
        QVERIFY(QCoreApplication::installTranslator(&russian));
    QCOMPARE(lookUp(kind, code), name);
}

void TestDeviceNames::builtInNames_data()
{
    addLookupColumns();
    QTest::newRow("device 3") << "device" << qint64(3) << false << "Quelm 3";
    QTest::newRow("device 3, Russian") << "device" << qint64(3) << true << "Квелм 3";
    QTest::newRow("device 4") << "device" << qint64(4) << false << "Quelm 4";
    QTest::newRow("device 4, Russian") << "device" << qint64(4) << true << "Квелм 4";
    QTest::newRow("device 7") << "device" << qint64(7) << false << "uncknown";
    QTest::newRow("device 7, Russian") << "device" << qint64(7) << true << "Неизвестное";
    QTest::newRow("cpu 3, Russian") << "mcu" << qint64(3) << true << "Неизвестный";
    QTest::newRow("cpu 0") << "mcu" << qint64(0) << false << "uncknown";
    QTest::newRow("maker 22") << "factory" << qint64(22) << false << "QUORVENTA";
    QTest::newRow("maker 22, Russian") << "factory" << qint64(22) << true << "Кворвента";
    QTest::newRow("maker 0, Russian") << "factory" << qint64(0) << true << "Неизвестный";
    QTest::newRow("maker 278 is not 22") << "factory" << qint64(278) << false << "uncknown";
}

void TestDeviceNames::builtInNames()
{
    checkLookup();
    // The empty device list and the missing CPU list leave both maps empty, so the next case can
    // still fill them.
    QVERIFY(deviceNames.isEmpty());
    QVERIFY(mcuNames.isEmpty());
}

void TestDeviceNames::listsAppearLater()
{
    // Keys in the general section, in sections, and deeper down.
    QVERIFY(writeFile("device_id.ini", "Pump=3\n"
                                       "Boiler=3\n"
                                       "Pump 2=6\n"
                                       "Gadget=abc\n"
                                       "Minus=-1\n"
                                       "Big=4294967295\n"
                                       "[Types]\n"
                                       "Pump 2=5\n"
                                       "sub/Pump 7=11\n"
                                       "[My types]\n"
                                       "Pump 2=8\n"
                                       "[a-b_c]\n"
                                       "Deep=9\n"
                                       "[P]\n"
                                       "Pump 9=12\n"));
    QVERIFY(writeFile("mcu_id.ini", "[STM32]\n"
                                    "F407=1041\n"
                                    "F103=1040\n"
                                    "Alpha=1041\n"
                                    "Wide=4000000000\n"
                                    "Negative=-1\n"));

    // Where two keys give the same name the one listed later wins.
    const QStringList keys = QSettings("device_id.ini", QSettings::IniFormat).allKeys();
    QVERIFY(keys.indexOf("Pump 2") < keys.indexOf("Types/Pump 2"));

    // Boiler and Pump both carry code 3; Boiler comes first in name order and answers.
    QCOMPARE(deviceName(3), QStringLiteral("Boiler"));
    QCOMPARE(mcuName(1040), QStringLiteral("F103"));
    // Eleven device keys give ten entries: the general and Types keys for Pump 2 fold into one
    // name, while the one in My types becomes My Pump 2. The five CPU keys give five.
    QCOMPARE(deviceNames.size(), 10);
    QCOMPARE(mcuNames.size(), 5);
}

void TestDeviceNames::listedNames_data()
{
    addLookupColumns();
    QTest::newRow("first of two names") << "device" << qint64(3) << false << "Boiler";
    QTest::newRow("list beats translation") << "device" << qint64(3) << true << "Boiler";
    QTest::newRow("built-in when not listed") << "device" << qint64(4) << true << "Квелм 4";
    QTest::newRow("later key wins") << "device" << qint64(5) << false << "Pump 2";
    // Code 6 came with the general Pump 2, which the Types key replaced.
    QTest::newRow("replaced code unused") << "device" << qint64(6) << false << "uncknown";
    QTest::newRow("section with a space") << "device" << qint64(8) << false << "My Pump 2";
    QTest::newRow("hyphen and underscore") << "device" << qint64(9) << false << "Deep";
    QTest::newRow("nested key") << "device" << qint64(11) << false << "Pump 7";
    QTest::newRow("one-letter section") << "device" << qint64(12) << false << "Pump 9";
    // Gadget's value abc is no number and reads as code 0.
    QTest::newRow("not a number is 0") << "device" << qint64(0) << false << "Gadget";
    QTest::newRow("all 32 bits") << "device" << qint64(-1) << false << "Big";
    QTest::newRow("cpu, first in name order") << "mcu" << qint64(1041) << false << "Alpha";
    QTest::newRow("cpu above int range") << "mcu" << qint64(4000000000) << false << "Wide";
    // A value below 0 is no unsigned number: the code is 0, not all ones.
    QTest::newRow("cpu, negative value is 0") << "mcu" << qint64(0) << false << "Negative";
    QTest::newRow("cpu, all ones not listed") << "mcu" << qint64(0xFFFFFFFF) << false << "uncknown";
    QTest::newRow("cpu not listed, Russian") << "mcu" << qint64(7) << true << "Неизвестный";
}

void TestDeviceNames::listedNames()
{
    checkLookup();
}

void TestDeviceNames::listsAreReadOnce()
{
    // Both lists are rewritten after the maps were filled; the lookups below still answer from the
    // first reading.
    QVERIFY(writeFile("device_id.ini", "Added=77\nPump=3\n"));
    QVERIFY(writeFile("mcu_id.ini", "Added=77\n"));
    QVERIFY(QSettings("device_id.ini", QSettings::IniFormat).contains("Added"));

    QCOMPARE(deviceName(77), QStringLiteral("uncknown"));
    QCOMPARE(mcuName(77), QStringLiteral("uncknown"));
    QCOMPARE(deviceName(8), QStringLiteral("My Pump 2"));
    QCOMPARE(deviceNames.size(), 10);
    QCOMPARE(mcuNames.size(), 5);
}

QTEST_GUILESS_MAIN(TestDeviceNames)
#include "tst_devicenames.moc"
