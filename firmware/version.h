#ifndef VERSION_H
#define VERSION_H

#include <QString>
#include <QtGlobal>

// A calendar date packed into one 16-bit word, from the least significant bit:
// day (5 bits), month (4 bits), year minus 2000 (7 bits). The word is kept as it
// is instead of as bit-fields so that its layout is the same on every compiler
// and it can be copied to and from the device unchanged. Nothing checks that the
// fields make a real date.
class PackedDate
{
public:
    constexpr PackedDate() = default;
    constexpr explicit PackedDate(quint16 word) : w(word) {}

    constexpr quint16 word() const { return w; }
    constexpr uint day() const { return w & 0x1F; }
    constexpr uint month() const { return (w >> 5) & 0x0F; }
    // The year field: the calendar year minus 2000.
    constexpr uint year() const { return w >> 9; }

    // Each setter keeps only the bits its field has room for.
    void setWord(quint16 word) { w = word; }
    void setDay(uint day) { w = quint16((w & ~0x001Fu) | (day & 0x1F)); }
    void setMonth(uint month) { w = quint16((w & ~0x01E0u) | ((month & 0x0F) << 5)); }
    void setYear(uint year) { w = quint16((w & 0x01FFu) | ((year & 0x7F) << 9)); }

    constexpr bool operator==(PackedDate other) const { return w == other.w; }
    constexpr bool operator!=(PackedDate other) const { return w != other.w; }

private:
    quint16 w = 0;
};

// 01.01.2048: the date every version of a fresh description starts with.
constexpr PackedDate DefaultVersionDate{0x6021};

// A version number with its date; for firmware the date is its build date.
struct Version
{
    quint8 major = 0;
    quint8 minor = 0;
    PackedDate date = DefaultVersionDate;
};

// "V2.5"
QString versionText(const Version &v);
// "V2.5 - 26.08.2017"
QString versionDateText(const Version &v);
// "26.08.2017"; the word 0 shows as 00.00.0000, any other word with a year from
// 2000 to 2127 even when day and month are 0.
QString dateText(PackedDate date);

// Board and boot versions match when major and minor do; their dates play no part.
bool sameMajorMinor(const Version &a, const Version &b);
// True when any one of major, minor, year, month or day of a is greater than the
// same component of b, each taken on its own: 1.9 counts as newer than 2.0. The
// other three relations below follow the same pattern.
bool isNewer(const Version &a, const Version &b);
bool isNewerOrSame(const Version &a, const Version &b);
bool isOlder(const Version &a, const Version &b);
bool isOlderOrSame(const Version &a, const Version &b);
// Major, minor and the whole date word equal.
bool sameVersion(const Version &a, const Version &b);
bool differentVersion(const Version &a, const Version &b);

// "major.minor" into major and minor; "day.month.year" into date. A text with
// another number of dot-separated parts leaves the version unchanged; a part that
// is not a decimal integer counts as 0, and each number keeps only the low bits
// its field holds (the year field is year - 2000 modulo 128).
void parseVersion(Version &v, const QString &text);
void parseDate(Version &v, const QString &text);

#endif // VERSION_H
