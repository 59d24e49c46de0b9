#ifndef FAULTRULE_H
#define FAULTRULE_H

#include <QString>

namespace devsim {

// One misbehaviour of the device and the requests it hits.
//
// A rule counts the requests that match its function and start register (those
// addressed to the simulator's unit); it hits the nth of them and the count-1
// after it, or every one from the nth on when count is 0.
//
// noReply, closeConnection and exception stand for a request the device did
// not carry out. delayMs, cutBytes, badCrc and wrongTransactionId spoil the
// reply of a request that was carried out; cutting at least the whole reply
// loses it after the device acted on it. Of the first three, a closed
// connection wins over no reply, and no reply over an exception.
struct FaultRule
{
    int function = 0; // 0: any function
    int start = -1;   // -1: any start register
    int nth = 1;
    int count = 0;

    bool noReply = false;
    bool closeConnection = false; // on RTU the same as noReply
    int exception = 0;            // exception code of the reply, 0: none
    int delayMs = 0;
    int cutBytes = 0;
    bool badCrc = false;             // RTU only
    bool wrongTransactionId = false; // TCP only

    bool hasAction() const;
    bool hits(int seen) const;

    // Reads the command-line form, e.g. "function=16,start=0xEE76,nth=4,noreply":
    // the selectors function, start, nth and count, and the actions noreply,
    // close, exception=CODE, delay=MS, cut=BYTES, badcrc and wrongtid. Numbers
    // are decimal or 0x-prefixed hexadecimal.
    static bool parse(const QString &text, FaultRule *rule, QString *error);
};

} // namespace devsim

#endif // FAULTRULE_H
