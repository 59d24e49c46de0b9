#include "version.h"

#include <QStringList>

namespace {

// One dot-separated part as a number; anything that is not a decimal integer
// within the int range counts as 0.
int partNumber(const QString &part)
{
    return part.toInt(nullptr, 10);
}

} // namespace

QString versionText(const Version &v)
{
    return QStringLiteral("V%1.%2").arg(uint(v.major)).arg(uint(v.minor));
}

QString versionDateText(const Version &v)
{
    return QStringLiteral("V%1.%2 - %3")
        .arg(uint(v.major))
        .arg(uint(v.minor))
        .arg(dateText(v.date));
}

QString dateText(PackedDate date)
{
    // The word 0 is the date that was never set; it must not read as a year 2000.
    const uint year = date.word() == 0 ? 0 : date.year() + 2000;
    return QStringLiteral("%1.%2.%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(year, 4, 10, QLatin1Char('0'));
}

bool sameMajorMinor(const Version &a, const Version &b)
{
    return a.major == b.major && a.minor == b.minor;
}

namespace {

// True when any one component of a stands in the relation to the same component
// of b. The components are deliberately not weighed against each other.
template <typename Relation> bool anyComponent(const Version &a, const Version &b, Relation rel)
{
    return rel(uint(a.major), uint(b.major)) || rel(uint(a.minor), uint(b.minor)) ||
           rel(a.date.year(), b.date.year()) || rel(a.date.month(), b.date.month()) ||
           rel(a.date.day(), b.date.day());
}

} // namespace

bool isNewer(const Version &a, const Version &b)
{
    return anyComponent(a, b, [](uint x, uint y) { return x > y; });
}

bool isNewerOrSame(const Version &a, const Version &b)
{
    return anyComponent(a, b, [](uint x, uint y) { return x >= y; });
}

bool isOlder(const Version &a, const Version &b)
{
    return anyComponent(a, b, [](uint x, uint y) { return x < y; });
}

bool isOlderOrSame(const Version &a, const Version &b)
{
    return anyComponent(a, b, [](uint x, uint y) { return x <= y; });
}

bool sameVersion(const Version &a, const Version &b)
{
    return a.major == b.major && a.minor == b.minor && a.date == b.date;
}

bool differentVersion(const Version &a, const Version &b)
{
    return !sameVersion(a, b);
}

void parseVersion(Version &v, const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return;
    v.major = quint8(partNumber(parts[0]));
    v.minor = quint8(partNumber(parts[1]));
}

void parseDate(Version &v, const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return;
    v.date.setDay(uint(partNumber(parts[0])));
    v.date.setMonth(uint(partNumber(parts[1])));
    // Unsigned, so that a year near the int limits wraps instead of overflowing.
    v.date.setYear(uint(partNumber(parts[2])) - 2000u);
}
