/*
 * Turns the command-line text of a fault rule into a FaultRule and tells, for a count of matching
 * requests, whether the rule hits. parse fills a local copy item by item. It stores that copy into
 * *rule only when every item was read and at least one action is set, so a failed parse leaves the
 * caller's rule as it was.
 */
#include "faultrule.h"

#include <QStringList>

namespace devsim {

namespace {

bool number(const QString &key, const QString &value, int low, int high, int *out, QString *error)
{
    bool ok = false;
    const int n = value.toInt(&ok, 0);
    if (!ok || n < low || n > high) {
        *error = QString("%1 needs a number from %2 to %3, not \"%4\"")
                     .arg(key)
                     .arg(low)
                     .arg(high)
                     .arg(value);
        return false;
    }
    *out = n;
    return true;
}

} // namespace

bool FaultRule::hasAction() const
{
    return noReply || closeConnection || exception != 0 || delayMs != 0 || cutBytes != 0 ||
           badCrc || wrongTransactionId;
}

bool FaultRule::hits(int seen) const
{
    // seen counts matching requests from 1: with nth=4 and count=2 the rule hits the 4th and 5th,
    // and with count=0 it hits every one from the 4th on.
    return seen >= nth && (count == 0 || seen < nth + count);
}

bool FaultRule::parse(const QString &text, FaultRule *rule, QString *error)
{
    FaultRule r;
    for (const QString &item : text.split(',')) {
        // An item without '=' is a flag, and key and value are trimmed, so "nth = 4" reads like
        // "nth=4". A flag given a value, a selector without one and an empty item all fall to the
        // unknown-item error.
        const int eq = item.indexOf('=');
        const QString key = item.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : item.mid(eq + 1).trimmed();
        const bool hasValue = eq >= 0;
        bool ok = true;
        if (key == "noreply" && !hasValue)
            r.noReply = true;
        else if (key == "close" && !hasValue)
            r.closeConnection = true;
        else if (key == "badcrc" && !hasValue)
            r.badCrc = true;
        else if (key == "wrongtid" && !hasValue)
            r.wrongTransactionId = true;
        else if (key == "function" && hasValue)
            ok = number(key, value, 1, 127, &r.function, error);
        else if (key == "start" && hasValue)
            ok = number(key, value, 0, 0xFFFF, &r.start, error);
        else if (key == "nth" && hasValue)
            ok = number(key, value, 1, 1 << 30, &r.nth, error);
        else if (key == "count" && hasValue)
            ok = number(key, value, 0, 1 << 30, &r.count, error);
        else if (key == "exception" && hasValue)
            ok = number(key, value, 1, 255, &r.exception, error);
        else if (key == "delay" && hasValue)
            ok = number(key, value, 0, 600000, &r.delayMs, error);
        else if (key == "cut" && hasValue)
            ok = number(key, value, 1, 1 << 16, &r.cutBytes, error);
        else {
            *error = QString("unknown fault item \"%1\"").arg(item);
            return false;
        }
        if (!ok)
            return false;
    }
    // A rule made only of selectors would count requests without changing any of them, so it is
    // refused.
    if (!r.hasAction()) {
        *error = QString("fault \"%1\" names nothing to do").arg(text);
        return false;
    }
    *rule = r;
    return true;
}

} // namespace devsim
