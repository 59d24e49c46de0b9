/*
 * Unit tests for the firmware version and date helpers: a packed 16-bit date word, the Version
 * record of major, minor and date, and the defaults of DeviceDescription. Each data-driven check
 * pairs a _data slot that fills QTest rows with a slot that fetches and checks each row. Expected
 * words are built with the local word() and version() helpers, so they come from the bit layout
 * rather than from the code under test. The rows cover field access and setters, text formatting,
 * the comparison relations, and how malformed or out-of-range text is truncated or ignored when
 * parsed.
 */
#include "devicedescription.h"
#include "version.h"

#include <QtTest>

#include <type_traits>

namespace {

// Builds the word by hand, so that the tests check the bit layout instead of
// trusting the setters under test.
quint16 word(uint day, uint month, uint yearField)
{
    // Day takes bits 0-4, month bits 5-8 and the year field bits 9-15; for example word(26, 8, 17)
    // is 0x1A | 0x100 | 0x2200 = 0x231A. Arguments are not masked, so an overlarge value spills
    // into the next field.
    return quint16(day | (month << 5) | (yearField << 9));
}

Version version(int major, int minor, quint16 dateWord)
{
    Version v;
    v.major = quint8(major);
    v.minor = quint8(minor);
    v.date = PackedDate(dateWord);
    return v;
}

} // namespace

// Registers Version with Qt's metatype system, which QTest::addColumn<Version> and QFETCH need for
// Version columns.
Q_DECLARE_METATYPE(Version)

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void packedDateFields_data();
    void packedDateFields();
    void defaultRecord();
    void versionTexts_data();
    void versionTexts();
    void dateTexts_data();
    void dateTexts();
    void comparisons_data();
    void comparisons();
    void parseVersionText_data();
    void parseVersionText();
    void parseDateText_data();
    void parseDateText();
};

void TestVersion::packedDateFields_data()
{
    QTest::addColumn<quint16>("word");
    QTest::addColumn<uint>("day");
    QTest::addColumn<uint>("month");
    QTest::addColumn<uint>("year");

    // The shown year is 2000 plus the year field, so 17 stands for 2017 and 48 for 2048.
    QTest::newRow("26.08.2017") << quint16(0x231A) << 26u << 8u << 17u;
    QTest::newRow("01.01.2048") << quint16(0x6021) << 1u << 1u << 48u;
    QTest::newRow("all ones") << quint16(0xFFFF) << 31u << 15u << 127u;
    // Setting day and month to 0 over the all-ones word must clear bits 0-8, leaving 0xFE00.
    QTest::newRow("year only") << quint16(0xFE00) << 0u << 0u << 127u;
}

void TestVersion::packedDateFields()
{
    QFETCH(quint16, word);
    QFETCH(uint, day);
    QFETCH(uint, month);
    QFETCH(uint, year);

    const PackedDate read(word);
    QCOMPARE(read.day(), day);
    QCOMPARE(read.month(), month);
    QCOMPARE(read.year(), year);

    // Setting the fields one by one, over a word with every bit set, must give
    // back the same word: each setter touches its own bits only.
    PackedDate built(0xFFFF);
    built.setDay(day);
    built.setMonth(month);
    built.setYear(year);
    QCOMPARE(built.word(), word);
    // PackedDate must stay exactly one 16-bit word, with no extra members or padding.
    QCOMPARE(sizeof(PackedDate), sizeof(quint16));
}

void TestVersion::defaultRecord()
{
    const DeviceDescription d;
    QCOMPARE(d.type, 3);
    QCOMPARE(d.cpu, 0u);
    QCOMPARE(int(d.manufacturer), 22);
    QCOMPARE(d.serial, 0);
    QCOMPARE(d.dateOfManufacture.word(), quint16(0));
    for (const Version &v : {d.hard, d.boot, d.soft}) {
        QCOMPARE(int(v.major), 0);
        QCOMPARE(int(v.minor), 0);
        // 0x6021 is day 1, month 1 and year field 48, shown as 01.01.2048.
        QCOMPARE(v.date.word(), quint16(0x6021));
    }
    QCOMPARE(versionText(d.hard), QStringLiteral("V0.0"));
    QCOMPARE(versionDateText(d.soft), QStringLiteral("V0.0 - 01.01.2048"));
    // An all-zero date word prints year 0000 rather than 2000, unlike word(1, 0, 0), which
    // dateTexts expects as 01.00.2000.
    QCOMPARE(dateText(d.dateOfManufacture), QStringLiteral("00.00.0000"));
    // The record crosses threads as a pointer and is copied whole on arrival.
    QVERIFY(std::is_trivially_copyable<DeviceDescription>::value);
}

void TestVersion::versionTexts_data()
{
    QTest::addColumn<Version>("v");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withDate");

    QTest::newRow("2.5 of 26.08.2017") << version(2, 5, word(26, 8, 17)) << "V2.5"
                                       << "V2.5 - 26.08.2017";
    QTest::newRow("two-digit minor") << version(1, 12, 0x6021) << "V1.12"
                                     << "V1.12 - 01.01.2048";
    QTest::newRow("date word 0") << version(1, 0, 0) << "V1.0"
                                 << "V1.0 - 00.00.0000";
    // 0xFFFF gives day 31, month 15 and year field 127; the month is printed as stored, unchecked.
    QTest::newRow("largest values") << version(255, 255, 0xFFFF) << "V255.255"
                                    << "V255.255 - 31.15.2127";
}

void TestVersion::versionTexts()
{
    QFETCH(Version, v);
    QFETCH(QString, text);
    QFETCH(QString, withDate);

    QCOMPARE(versionText(v), text);
    QCOMPARE(versionDateText(v), withDate);
}

void TestVersion::dateTexts_data()
{
    QTest::addColumn<quint16>("word");
    QTest::addColumn<QString>("text");

    QTest::newRow("word 0") << quint16(0) << "00.00.0000";
    QTest::newRow("day and month 0") << word(0, 0, 48) << "00.00.2048";
    QTest::newRow("year field 0") << word(1, 0, 0) << "01.00.2000";
    // Month 13 is outside the calendar but is still printed as stored.
    QTest::newRow("month 13 kept") << word(0, 13, 17) << "00.13.2017";
    QTest::newRow("last year") << word(31, 12, 127) << "31.12.2127";
}

void TestVersion::dateTexts()
{
    QFETCH(quint16, word);
    QFETCH(QString, text);

    QCOMPARE(dateText(PackedDate(word)), text);
}

void TestVersion::comparisons_data()
{
    QTest::addColumn<Version>("a");
    QTest::addColumn<Version>("b");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<bool>("newerOrSame");
    QTest::addColumn<bool>("older");
    QTest::addColumn<bool>("olderOrSame");
    QTest::addColumn<bool>("same");
    QTest::addColumn<bool>("majorMinor");

    // One date shared by the rows that differ only in major or minor.
    const quint16 d = word(26, 8, 17);
    // Each component counts on its own, so a lower major does not outweigh a
    // higher minor or day.
    QTest::newRow("1.9 against 2.0")
        << version(1, 9, d) << version(2, 0, d) << true << true << true << true << false << false;
    QTest::newRow("equal") << version(2, 0, d) << version(2, 0, d) << false << true << false << true
                           << true << true;
    QTest::newRow("greater day against greater major")
        << version(1, 0, word(15, 3, 17)) << version(2, 0, word(10, 3, 17)) << true << true << true
        << true << false << false;
    QTest::newRow("same major and minor, earlier date")
        << version(1, 2, word(1, 1, 17)) << version(1, 2, word(5, 6, 18)) << false << true << true
        << true << false << true;
    QTest::newRow("minor only greater")
        << version(2, 5, d) << version(2, 4, d) << true << true << false << true << false << false;
    QTest::newRow("year only greater")
        << version(1, 0, word(1, 1, 18)) << version(1, 0, word(1, 1, 17)) << true << true << false
        << true << false << true;
    QTest::newRow("month only greater")
        << version(1, 0, word(1, 2, 17)) << version(1, 0, word(1, 1, 17)) << true << true << false
        << true << false << true;
    // Read as signed 8-bit, 200 would be -56 and compare below 100; the row expects it to be
    // newer.
    QTest::newRow("numbers above 127 are unsigned")
        << version(200, 0, d) << version(100, 0, d) << true << true << false << true << false
        << false;
}

void TestVersion::comparisons()
{
    QFETCH(Version, a);
    QFETCH(Version, b);
    QFETCH(bool, newer);
    QFETCH(bool, newerOrSame);
    QFETCH(bool, older);
    QFETCH(bool, olderOrSame);
    QFETCH(bool, same);
    QFETCH(bool, majorMinor);

    QCOMPARE(isNewer(a, b), newer);
    QCOMPARE(isNewerOrSame(a, b), newerOrSame);
    QCOMPARE(isOlder(a, b), older);
    QCOMPARE(isOlderOrSame(a, b), olderOrSame);
    QCOMPARE(sameVersion(a, b), same);
    // differentVersion must be the exact negation of sameVersion in every row.
    QCOMPARE(differentVersion(a, b), !same);
    QCOMPARE(sameMajorMinor(a, b), majorMinor);
    // The relations mirror each other when the sides swap.
    QCOMPARE(isOlder(b, a), newer);
    QCOMPARE(isOlderOrSame(b, a), newerOrSame);
    QCOMPARE(sameVersion(b, a), same);
}

void TestVersion::parseVersionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");

    // The version starts as 9.9; rows that keep it expect 9.9.
    QTest::newRow("two numbers") << "1.2" << 1 << 2;
    // Only text with exactly two dot-separated parts is taken; three parts, one part or empty text
    // leave the version at 9.9.
    QTest::newRow("three parts") << "1.2.3" << 9 << 9;
    QTest::newRow("one part") << "7" << 9 << 9;
    QTest::newRow("empty") << "" << 9 << 9;
    // Parts that are empty, letters or beyond int range read as 0 but still count as parts, so "."
    // gives 0.0.
    QTest::newRow("single dot") << "." << 0 << 0;
    QTest::newRow("trailing dot") << "1." << 1 << 0;
    // Numbers keep their low 8 bits: 300 gives 44 (300 - 256) and -1 gives 255.
    QTest::newRow("low 8 bits") << "300.5" << 44 << 5;
    QTest::newRow("negative") << "-1.0" << 255 << 0;
    QTest::newRow("letters") << "a.b" << 0 << 0;
    QTest::newRow("leading zeros are decimal") << "010.08" << 10 << 8;
    QTest::newRow("beyond int range") << "99999999999.3" << 0 << 3;
}

void TestVersion::parseVersionText()
{
    QFETCH(QString, text);
    QFETCH(int, major);
    QFETCH(int, minor);

    // Starting from 9.9 tells a rejected text apart from one parsed as 0.0; parsing the version
    // must leave the date untouched.
    Version v = version(9, 9, word(26, 8, 17));
    parseVersion(v, text);
    QCOMPARE(int(v.major), major);
    QCOMPARE(int(v.minor), minor);
    QCOMPARE(v.date.word(), word(26, 8, 17));
}

void TestVersion::parseDateText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint16>("date");
    QTest::addColumn<QString>("shown");

    // The date starts as 01.01.2048; rows that keep it expect that.
    QTest::newRow("full date") << "26.08.2017" << word(26, 8, 17) << "26.08.2017";
    // The year field is the low 7 bits of year - 2000: 17 gives -1983, which is 65 mod 128 and is
    // shown as 2065; 1999 gives -1 and so 127.
    QTest::newRow("two-digit year") << "26.08.17" << word(26, 8, 65) << "26.08.2065";
    QTest::newRow("year before 2000") << "01.01.1999" << word(1, 1, 127) << "01.01.2127";
    // Day 32 keeps its low 5 bits and becomes 0; month 13 fits in 4 bits and is kept.
    QTest::newRow("day and month too large") << "32.13.2017" << word(0, 13, 17) << "00.13.2017";
    // Year 0 gives -2000, which is 48 mod 128; the lowest int year is a multiple of 128 and also
    // lands on 48, as do letters read as 0.
    QTest::newRow("zeros") << "0.0.0" << word(0, 0, 48) << "00.00.2048";
    QTest::newRow("year 2128 wraps") << "1.1.2128" << word(1, 1, 0) << "01.01.2000";
    QTest::newRow("lowest int year") << "1.1.-2147483648" << word(1, 1, 48) << "01.01.2048";
    QTest::newRow("letters") << "dd.mm.yyyy" << word(0, 0, 48) << "00.00.2048";
    // Anything but exactly three parts leaves the starting date 0x6021.
    QTest::newRow("two parts") << "26.08" << word(1, 1, 48) << "01.01.2048";
    QTest::newRow("four parts") << "1.2.2017.4" << word(1, 1, 48) << "01.01.2048";
    QTest::newRow("empty") << "" << word(1, 1, 48) << "01.01.2048";
}

void TestVersion::parseDateText()
{
    QFETCH(QString, text);
    QFETCH(quint16, date);
    QFETCH(QString, shown);

    // The major and minor of 9.9 must come through date parsing unchanged.
    Version v = version(9, 9, 0x6021);
    parseDate(v, text);
    QCOMPARE(v.date.word(), date);
    QCOMPARE(dateText(v.date), shown);
    QCOMPARE(int(v.major), 9);
    QCOMPARE(int(v.minor), 9);
}

// Builds main without creating any application object, which these value-only tests do not use.
QTEST_APPLESS_MAIN(TestVersion)
#include "tst_version.moc"
