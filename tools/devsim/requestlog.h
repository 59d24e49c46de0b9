#ifndef REQUESTLOG_H
#define REQUESTLOG_H

#include <QFile>
#include <QJsonObject>
#include <QVector>

namespace devsim {

// Every request the simulator saw, one JSON object each: kept in memory for
// in-process callers and written as one line each to a file if one is set.
class RequestLog
{
public:
    // "-" is standard output; a file that exists is overwritten.
    bool openFile(const QString &path, QString *error);
    void setKeepEntries(bool keep);
    // Numbers the entry (key "seq", from 1) and records it.
    void add(QJsonObject entry);
    QVector<QJsonObject> entries() const { return kept; }

private:
    QFile file;
    bool keep = true;
    int count = 0;
    QVector<QJsonObject> kept;
};

} // namespace devsim

#endif // REQUESTLOG_H
