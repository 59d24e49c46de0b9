/*
 * Checks DeviceDescription's three ways in and out: the 26-byte raw payload read by fromRaw and
 * its helpers, the INI file read by loadFromIni, and the INI file written by saveToIni. Most cases
 * start from earlierRecord(), whose values differ from the defaults, so that a field a reader
 * leaves alone, or a failed load keeps, stays visible. File cases write into a temporary directory
 * that init() renews before every case. The text helpers versionText, versionDateText and dateText
 * turn results into strings for comparison.
 */
#include "devicedescription.h"

#include <QtTest>

namespace {

// Views the array's storage as the unsigned bytes the raw readers take; the pointer holds only
// while the array lives unchanged.
const quint8 *bytes(const QByteArray &data)
{
    return reinterpret_cast<const quint8 *>(data.constData());
}

// A record unlike the defaults, so that a field a load must not touch shows it.
DeviceDescription earlierRecord()
{
    DeviceDescription d;
    d.type = 7;
    d.cpu = 99;
    d.hard.major = 9;
    d.hard.minor = 8;
    d.boot.major = 7;
    d.boot.minor = 6;
    d.soft.major = 5;
    d.soft.minor = 4;
    d.soft.date = PackedDate(0x266F); // 15.03.2019
    d.manufacturer = 33;
    d.serial = 123456;
    d.dateOfManufacture = PackedDate(0x2A55);
    d.reserved = 0x1234;
    return d;
}

// A file that loadFromIni accepts: each of its six keys lower case in its own section. The data
// rows below build their variants from it by text replacement.
const char CompleteFile[] = "[device]\nid=3\n"
                            "[mcu]\nid=1\n"
                            "[hard]\nversion=1.0\n"
                            "[boot]\nversion=1.2\n"
                            "[soft]\nversion=2.5\ndate=26.08.2017\n";

} // namespace

class TestDeviceDescription : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void fromRawAllOnes();
    void fromRawPayload();
    void versionFromRawSubstitutions_data();
    void versionFromRawSubstitutions();
    void u16FromRawSubstitution_data();
    void u16FromRawSubstitution();

    void loadFromIni_data();
    void loadFromIni();
    void loadFromMissingFile();
    void saveDefaultRecord();
    void saveAndLoadBack_data();
    void saveAndLoadBack();
    void saveInvalidDate_data();
    void saveInvalidDate();

private:
    QString writeFile(const QString &name, const QByteArray &content);

    QScopedPointer<QTemporaryDir> dir;
};

void TestDeviceDescription::init()
{
    // A fresh directory per case, so that no file reaches a later case.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

// Returns the path, or an empty string if the file does not open or is not written in full;
// callers check that with QVERIFY.
QString TestDeviceDescription::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void TestDeviceDescription::fromRawAllOnes()
{
    // Twenty-six bytes of 0xFF, the payload's full size. Version bytes and 16-bit dates come back
    // as 0, while the 32-bit CPU and serial, the reserved word, the maker and the type keep all
    // ones.
    const QByteArray payload(26, char(0xFF));
    DeviceDescription d;
    // fromRaw returns the position after the last byte it read, here exactly 26 bytes on.
    QCOMPARE(fromRaw(bytes(payload), d), bytes(payload) + 26);

    for (const Version &v : {d.soft, d.hard, d.boot}) {
        QCOMPARE(int(v.major), 0);
        QCOMPARE(int(v.minor), 0);
        QCOMPARE(v.date.word(), quint16(0));
    }
    QCOMPARE(d.cpu, 0xFFFFFFFFu);
    QCOMPARE(d.serial, -1);
    QCOMPARE(d.dateOfManufacture.word(), quint16(0));
    QCOMPARE(d.reserved, qint16(-1));
    QCOMPARE(int(d.manufacturer), 255);
    QCOMPARE(d.type, 255);
}

void TestDeviceDescription::fromRawPayload()
{
    // The payload is three versions of four bytes each (major, minor, then the date low byte
    // first), cpu and serial as four bytes low byte first, the manufacture date and reserved word
    // as two, and one byte each for maker and type. For example "1a23" is the word 0x231A: day 26
    // in the low five bits, month 8 in the next four, year 17 after 2000 in the top seven.
    const QByteArray payload = QByteArray::fromHex("02051a23" // soft 2.5, 26.08.2017
                                                   "01002160" // hard 1.0, 01.01.2048
                                                   "01020000" // boot 1.2, no date
                                                   "78563412" // cpu
                                                   "4e61bc00" // serial 12345678
                                                   "552a"     // made 21.02.2021
                                                   "3412"     // reserved
                                                   "16"       // maker 22
                                                   "04"       // type 4
                                                   "eeee");   // beyond the payload
    DeviceDescription d = earlierRecord();
    // The pointer stops before the trailing "eeee", so the reader takes no more than 26 bytes.
    QCOMPARE(fromRaw(bytes(payload), d), bytes(payload) + 26);

    QCOMPARE(versionDateText(d.soft), QStringLiteral("V2.5 - 26.08.2017"));
    QCOMPARE(versionDateText(d.hard), QStringLiteral("V1.0 - 01.01.2048"));
    QCOMPARE(versionDateText(d.boot), QStringLiteral("V1.2 - 00.00.0000"));
    QCOMPARE(d.cpu, 0x12345678u);
    QCOMPARE(d.serial, 12345678);
    QCOMPARE(dateText(d.dateOfManufacture), QStringLiteral("21.02.2021"));
    QCOMPARE(d.reserved, qint16(0x1234));
    QCOMPARE(int(d.manufacturer), 22);
    QCOMPARE(d.type, 4);
}

void TestDeviceDescription::versionFromRawSubstitutions_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<quint16>("date");

    QTest::newRow("plain") << QByteArray::fromHex("02051a23") << 2 << 5 << quint16(0x231A);
    QTest::newRow("major erased") << QByteArray::fromHex("ff051a23") << 0 << 5 << quint16(0x231A);
    QTest::newRow("minor erased") << QByteArray::fromHex("02ff1a23") << 2 << 0 << quint16(0x231A);
    QTest::newRow("date erased") << QByteArray::fromHex("0205ffff") << 2 << 5 << quint16(0);
    // The bytes 00 ff give the word 0xFF00, which is kept: only the whole word 0xFFFF counts as
    // erased, and only a version byte of exactly 0xFF becomes 0, so 254 passes through.
    QTest::newRow("date high byte only")
        << QByteArray::fromHex("020500ff") << 2 << 5 << quint16(0xFF00);
    QTest::newRow("254 kept") << QByteArray::fromHex("fefe0000") << 254 << 254 << quint16(0);
}

void TestDeviceDescription::versionFromRawSubstitutions()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(quint16, date);

    Version v;
    // A version takes four bytes, so the reader returns the pointer four on.
    QCOMPARE(versionFromRaw(bytes(raw), v), bytes(raw) + 4);
    QCOMPARE(int(v.major), major);
    QCOMPARE(int(v.minor), minor);
    QCOMPARE(v.date.word(), date);
}

void TestDeviceDescription::u16FromRawSubstitution_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<quint16>("value");

    QTest::newRow("low byte first") << QByteArray::fromHex("3412") << quint16(0x1234);
    QTest::newRow("all ones") << QByteArray::fromHex("ffff") << quint16(0);
    QTest::newRow("one bit short of all ones") << QByteArray::fromHex("feff") << quint16(0xFFFE);
}

void TestDeviceDescription::u16FromRawSubstitution()
{
    QFETCH(QByteArray, raw);
    QFETCH(quint16, value);

    // Starts at 1, not 0, so the all-ones row shows that the reader stores 0 rather than leaving
    // the value as it was.
    quint16 read = 1;
    QCOMPARE(u16FromRaw(bytes(raw), read), bytes(raw) + 2);
    QCOMPARE(read, value);

    // The 32-bit reader keeps all ones.
    const QByteArray four = raw + raw;
    quint32 wide = 0;
    QCOMPARE(u32FromRaw(bytes(four), wide), bytes(four) + 4);
    // Rebuilds the two bytes low byte first and repeats them in both halves: for "ffff" that is
    // 0xFFFFFFFF, where the 16-bit reader gives 0.
    const quint32 half = quint8(raw[0]) | (quint8(raw[1]) << 8);
    QCOMPARE(wide, half | (half << 16));
}

void TestDeviceDescription::loadFromIni_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("cpu");
    QTest::addColumn<QString>("hard");
    QTest::addColumn<QString>("boot");
    QTest::addColumn<QString>("soft");

    // The record starts as earlierRecord(): type 7, cpu 99, V9.8, V7.6 and
    // V5.4 - 15.03.2019.
    const QByteArray complete(CompleteFile);
    QTest::newRow("complete") << complete << true << 3 << 1u << "V1.0"
                              << "V1.2"
                              << "V2.5 - 26.08.2017";
    for (const char *key : {"device/id", "mcu/id", "hard/version", "boot/version"}) {
        // Drop the key's section header together with its one entry.
        const QByteArray section = "[" + QByteArray(key).split('/').first() + "]\n";
        QByteArray content = complete;
        const int at = content.indexOf(section);
        // Removes from the header through the newline that ends the entry after it: for device/id
        // the header starts at 0 and the entry's newline is at 13, so 14 bytes go.
        content.remove(at, content.indexOf('\n', at + section.size()) + 1 - at);
        // A single missing key makes the load fail and leave every field as it was, with no
        // partial update.
        QTest::addRow("%s missing", key) << content << false << 7 << 99u << "V9.8"
                                         << "V7.6"
                                         << "V5.4 - 15.03.2019";
    }
    // Removing either soft key fails the load as well, even though the [soft] header stays.
    QTest::newRow("soft/version missing")
        << QByteArray(complete).replace("version=2.5\n", "") << false << 7 << 99u << "V9.8"
        << "V7.6"
        << "V5.4 - 15.03.2019";
    QTest::newRow("soft/date missing")
        << QByteArray(complete).replace("date=26.08.2017\n", "") << false << 7 << 99u << "V9.8"
        << "V7.6"
        << "V5.4 - 15.03.2019";
    // Section and key names are matched without regard to case.
    QTest::newRow("keys in capitals")
        << QByteArray("[DEVICE]\nID=3\n[MCU]\nID=1\n[HARD]\nVERSION=1.0\n[BOOT]\nVERSION=1.2\n"
                      "[SOFT]\nVERSION=2.5\nDATE=26.08.2017\n")
        << true << 3 << 1u << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
    QTest::newRow("keys in mixed case")
        << QByteArray(complete).replace("[device]\nid", "[Device]\nId").replace("date=", "Date=")
        << true << 3 << 1u << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
    // An id outside [device] is not taken for device/id, so the load fails.
    QTest::newRow("id in the general section")
        << QByteArray("id=3\n") + QByteArray(complete).replace("[device]\nid=3\n", "") << false << 7
        << 99u << "V9.8"
        << "V7.6"
        << "V5.4 - 15.03.2019";
    // Unknown sections and keys are ignored, and so is an unknown key in a later [soft] section.
    QTest::newRow("other keys ignored")
        << QByteArray("[extra]\nid=5\nversion=8.8\n") + complete + "[soft]\nnote=x\n"
        << true << 3 << 1u << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
    // A version of three parts is not taken: the load still succeeds and soft keeps V5.4, yet its
    // date is read.
    QTest::newRow("version with three parts")
        << QByteArray(complete).replace("version=2.5", "version=2.5.1") << true << 3 << 1u << "V1.0"
        << "V1.2"
        << "V5.4 - 26.08.2017";
    // A device id that is no number reads as type 0, and the load still succeeds.
    QTest::newRow("letters in device/id")
        << QByteArray(complete).replace("id=3", "id=three") << true << 0 << 1u << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
    // Pins the year that a two-digit date yields, 2065.
    QTest::newRow("two-digit year")
        << QByteArray(complete).replace("26.08.2017", "26.08.17") << true << 3 << 1u << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2065";
    // An empty device id gives type 0, but an empty version or date leaves that field as it was;
    // the load still succeeds.
    QTest::newRow("empty values")
        << QByteArray(complete).replace("id=3", "id=").replace("1.0", "").replace("26.08.2017", "")
        << true << 0 << 1u << "V9.8"
        << "V1.2"
        << "V2.5 - 15.03.2019";
    // mcu/id is read as a full unsigned 32-bit number.
    QTest::newRow("cpu with the top bit set")
        << QByteArray(complete).replace("id=1", "id=4294967295") << true << 3 << 0xFFFFFFFFu
        << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
    // A type below 0 reads back as itself, whether written signed or as the
    // unsigned number a save writes; a CPU identifier keeps all 32 bits.
    QTest::newRow("negative device/id")
        << QByteArray(complete).replace("id=3", "id=-5") << true << -5 << 1u << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
    // 4294967291 is 2^32 - 5, the unsigned form of -5.
    QTest::newRow("device/id of a negative type as saved")
        << QByteArray(complete).replace("id=3", "id=4294967291") << true << -5 << 1u << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
    // A negative mcu/id wraps to its unsigned 32-bit form: -2 becomes 0xFFFFFFFE.
    QTest::newRow("negative mcu/id")
        << QByteArray(complete).replace("id=1", "id=-2") << true << 3 << 0xFFFFFFFEu << "V1.0"
        << "V1.2"
        << "V2.5 - 26.08.2017";
}

void TestDeviceDescription::loadFromIni()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);
    QFETCH(int, type);
    QFETCH(uint, cpu);
    QFETCH(QString, hard);
    QFETCH(QString, boot);
    QFETCH(QString, soft);

    const QString path = writeFile(QStringLiteral("firmware.dbf"), content);
    QVERIFY(!path.isEmpty());
    DeviceDescription d = earlierRecord();
    QCOMPARE(d.loadFromIni(path), loaded);

    QCOMPARE(d.type, type);
    QCOMPARE(d.cpu, cpu);
    QCOMPARE(versionText(d.hard), hard);
    QCOMPARE(versionText(d.boot), boot);
    QCOMPARE(versionDateText(d.soft), soft);
    // The file has nothing for these; they stay whatever the load's outcome.
    const DeviceDescription before = earlierRecord();
    QCOMPARE(d.hard.date.word(), before.hard.date.word());
    QCOMPARE(d.boot.date.word(), before.boot.date.word());
    QCOMPARE(int(d.manufacturer), int(before.manufacturer));
    QCOMPARE(d.serial, before.serial);
    QCOMPARE(d.dateOfManufacture.word(), before.dateOfManufacture.word());
    QCOMPARE(d.reserved, before.reserved);
}

void TestDeviceDescription::loadFromMissingFile()
{
    DeviceDescription d = earlierRecord();
    // A file that does not exist makes the load fail and leaves the record untouched.
    QVERIFY(!d.loadFromIni(dir->filePath(QStringLiteral("absent.dbf"))));
    QCOMPARE(d.type, 7);
    QCOMPARE(d.cpu, 99u);
    QCOMPARE(versionDateText(d.soft), QStringLiteral("V5.4 - 15.03.2019"));
}

void TestDeviceDescription::saveDefaultRecord()
{
    // Whatever the file held before is gone after the save.
    const QString path = writeFile(QStringLiteral("default.dbf"), "[old]\nkey=1\n[device]\nid=9\n");
    QVERIFY(!path.isEmpty());
    // A default-constructed record, so the values below are the defaults a save writes: type 3,
    // cpu 0, versions 0.0 and the soft date 01.01.2048.
    DeviceDescription().saveToIni(path);

    QSettings written(path, QSettings::IniFormat);
    // Sorting makes the check independent of the order QSettings lists the keys; only the six
    // description keys remain, with [old] and its key gone.
    QStringList keys = written.allKeys();
    keys.sort();
    QCOMPARE(keys, QStringList({"boot/version", "device/id", "hard/version", "mcu/id", "soft/date",
                                "soft/version"}));
    QCOMPARE(written.value("device/id").toString(), QStringLiteral("3"));
    QCOMPARE(written.value("mcu/id").toString(), QStringLiteral("0"));
    QCOMPARE(written.value("hard/version").toString(), QStringLiteral("0.0"));
    QCOMPARE(written.value("boot/version").toString(), QStringLiteral("0.0"));
    QCOMPARE(written.value("soft/version").toString(), QStringLiteral("0.0"));
    QCOMPARE(written.value("soft/date").toString(), QStringLiteral("01.01.2048"));
}

void TestDeviceDescription::saveAndLoadBack_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("cpu");
    QTest::addColumn<quint16>("softDate");
    // The two numbers as the file holds them: both unsigned.
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("mcuId");

    QTest::newRow("ordinary") << 4 << 1u << quint16(0x231A) << "4"
                              << "1";
    // A type of -1 is saved as its unsigned form 4294967295, and 0xDEADBEEF as 3735928559.
    QTest::newRow("top bits set") << -1 << 0xDEADBEEFu << quint16(0xFF9F) // 31.12.2127
                                  << "4294967295"
                                  << "3735928559";
    QTest::newRow("first day") << 0 << 0u << quint16(0x0021) // 01.01.2000
                               << "0"
                               << "0";
}

void TestDeviceDescription::saveAndLoadBack()
{
    QFETCH(int, type);
    QFETCH(uint, cpu);
    QFETCH(quint16, softDate);
    QFETCH(QString, deviceId);
    QFETCH(QString, mcuId);

    DeviceDescription saved;
    saved.type = type;
    saved.cpu = cpu;
    saved.hard.major = 1;
    saved.hard.minor = 12;
    // A boot major of 255, the value a raw read turns into 0, must come back unchanged through the
    // file.
    saved.boot.major = 255;
    saved.boot.minor = 0;
    saved.soft.major = 2;
    saved.soft.minor = 5;
    saved.soft.date = PackedDate(softDate);
    const QString path = dir->filePath(QStringLiteral("roundtrip.dbf"));
    saved.saveToIni(path);
    {
        const QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.value("device/id").toString(), deviceId);
        QCOMPARE(written.value("mcu/id").toString(), mcuId);
    }

    DeviceDescription loaded = earlierRecord();
    QVERIFY(loaded.loadFromIni(path));
    QCOMPARE(loaded.type, type);
    QCOMPARE(loaded.cpu, cpu);
    // Hard and boot are compared on major and minor only, since the file holds no date for them;
    // soft is compared with its date.
    QVERIFY(sameMajorMinor(loaded.hard, saved.hard));
    QVERIFY(sameMajorMinor(loaded.boot, saved.boot));
    QVERIFY(sameVersion(loaded.soft, saved.soft));
}

void TestDeviceDescription::saveInvalidDate_data()
{
    QTest::addColumn<quint16>("softDate");
    QTest::addColumn<QString>("text");

    // Each word but the last is no calendar date, e.g. 0x229F is day 31, month 4, year 2017; such
    // dates save as an empty string. 0x205D is 29.02.2016, which exists and is written out.
    QTest::newRow("day 0") << quint16(0x2300) << "";
    QTest::newRow("month 0") << quint16(0x221A) << "";
    QTest::newRow("month 13") << quint16(0x23BA) << "";
    QTest::newRow("31 April") << quint16(0x229F) << "";
    QTest::newRow("29 February, common year") << quint16(0x225D) << "";
    QTest::newRow("29 February, leap year") << quint16(0x205D) << "29.02.2016";
}

void TestDeviceDescription::saveInvalidDate()
{
    QFETCH(quint16, softDate);
    QFETCH(QString, text);

    DeviceDescription saved;
    saved.soft.date = PackedDate(softDate);
    const QString path = dir->filePath(QStringLiteral("date.dbf"));
    saved.saveToIni(path);
    {
        const QSettings written(path, QSettings::IniFormat);
        // The key is still written, empty, rather than left out.
        QVERIFY(written.contains("soft/date"));
        QCOMPARE(written.value("soft/date").toString(), text);
    }
    // The file still counts; an empty date leaves the record's date alone.
    DeviceDescription loaded = earlierRecord();
    QVERIFY(loaded.loadFromIni(path));
    QCOMPARE(loaded.soft.date.word(), text.isEmpty() ? quint16(0x266F) : softDate);
}

// Runs without an application object, which none of these cases needs.
QTEST_APPLESS_MAIN(TestDeviceDescription)
#include "tst_devicedescription.moc"
