#ifndef REFERENCEWRITER_H
#define REFERENCEWRITER_H

#include "writeresult.h"

#include <QString>

// Writes a firmware image with the worker's request sequence through libmodbus:
// the start command, each block with its read-back and CRC check, the final
// command. The yardstick for the program's own request engine.
class ReferenceWriter
{
public:
    static WriteResult writeTcp(const QString &address, quint8 unit, const QString &imagePath);
    static WriteResult writeRtu(const QString &devicePath, int baud, quint8 unit,
                                const QString &imagePath);

private:
    // Times the write over the link that makeLink creates, its set-up included.
    template <typename MakeLink>
    static WriteResult timed(MakeLink makeLink, quint8 unit, const QString &imagePath);
};

#endif // REFERENCEWRITER_H
