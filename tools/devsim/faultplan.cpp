/*
 * Keeps fault rules in the order added, each with a count of the requests it has matched. take
 * merges every rule that fires on a request into one Effect and lists the names of the parts
 * applied.
 */
#include "faultplan.h"

namespace devsim {

void FaultPlan::add(const FaultRule &rule)
{
    entries.append({rule, 0});
}

void FaultPlan::clear()
{
    entries.clear();
}

FaultPlan::Effect FaultPlan::take(int function, int start)
{
    Effect effect;
    for (Entry &entry : entries) {
        const FaultRule &rule = entry.rule;
        // A function of 0 or a negative start matches any request; only matching requests advance
        // the rule's count, so hits sees 1 on the first match.
        if ((rule.function != 0 && rule.function != function) ||
            (rule.start >= 0 && rule.start != start))
            continue;
        if (!rule.hits(++entry.seen))
            continue;
        if (rule.noReply) {
            effect.noReply = true;
            effect.names << "noreply";
        }
        if (rule.closeConnection) {
            effect.closeConnection = true;
            effect.names << "close";
        }
        if (rule.exception != 0) {
            effect.exception = rule.exception;
            effect.names << QString("exception=%1").arg(rule.exception);
        }
        if (rule.delayMs != 0) {
            // Delays of firing rules add up, 20 and 30 giving 50, while cut keeps the largest and
            // a later exception replaces an earlier one.
            effect.delayMs += rule.delayMs;
            effect.names << QString("delay=%1").arg(rule.delayMs);
        }
        if (rule.cutBytes != 0) {
            effect.cutBytes = qMax(effect.cutBytes, rule.cutBytes);
            effect.names << QString("cut=%1").arg(rule.cutBytes);
        }
        if (rule.badCrc) {
            effect.badCrc = true;
            effect.names << "badcrc";
        }
        if (rule.wrongTransactionId) {
            effect.wrongTransactionId = true;
            effect.names << "wrongtid";
        }
    }
    return effect;
}

} // namespace devsim
