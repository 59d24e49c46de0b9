#ifndef FAULTPLAN_H
#define FAULTPLAN_H

#include "faultrule.h"

#include <QStringList>
#include <QVector>

namespace devsim {

// The fault rules in force and how many matching requests each has seen.
class FaultPlan
{
public:
    // What every rule that hits one request asks for, taken together.
    struct Effect
    {
        bool noReply = false;
        bool closeConnection = false;
        int exception = 0;
        int delayMs = 0;
        int cutBytes = 0;
        bool badCrc = false;
        bool wrongTransactionId = false;
        QStringList names; // for the request log
    };

    void add(const FaultRule &rule);
    void clear();

    // Counts the request against every rule it matches (start -1: the request
    // names no register) and returns what the rules that hit it ask for.
    Effect take(int function, int start);

private:
    struct Entry
    {
        FaultRule rule;
        int seen = 0;
    };
    QVector<Entry> entries;
};

} // namespace devsim

#endif // FAULTPLAN_H
