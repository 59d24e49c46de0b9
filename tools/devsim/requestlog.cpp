/*
 * Numbers each request-log entry and keeps it in memory, writes it as one compact JSON line, or
 * both.
 */
#include "requestlog.h"

#include <QJsonDocument>

#include <cstdio>

namespace devsim {

bool RequestLog::openFile(const QString &path, QString *error)
{
    // Any earlier log file is closed first, so a failed open leaves no log file open.
    file.close();
    bool opened;
    if (path == "-") {
        opened = file.open(stdout, QIODevice::WriteOnly);
    } else {
        file.setFileName(path);
        opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    if (!opened)
        *error = QString("cannot write the log %1: %2").arg(path, file.errorString());
    return opened;
}

void RequestLog::setKeepEntries(bool keepEntries)
{
    keep = keepEntries;
    if (!keep)
        kept.clear();
}

void RequestLog::add(QJsonObject entry)
{
    // seq counts every entry added, whether kept, written or neither.
    entry.insert("seq", ++count);
    if (keep)
        kept.append(entry);
    if (file.isOpen()) {
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        // Readers follow the log while the simulator runs.
        file.flush();
    }
}

} // namespace devsim
