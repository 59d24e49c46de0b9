#ifndef WARNINGRECORDER_H
#define WARNINGRECORDER_H

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Every warning of the process, from any thread: a connection made by a signature that does
// not exist, an argument that cannot be queued, or a link object used from the wrong thread
// is only ever reported this way. Each message still reaches the handler installed before.
class WarningRecorder
{
public:
    // Starts recording; a message equal to one of `expected` is passed on but not recorded.
    static void install(const QStringList &expected = QStringList())
    {
        {
            QMutexLocker lock(&mutex);
            expectedMessages = expected;
        }
        previous = qInstallMessageHandler(record);
    }

    // The warnings recorded since the last call.
    static QStringList take()
    {
        QMutexLocker lock(&mutex);
        QStringList taken;
        taken.swap(warnings);
        return taken;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg) {
            QMutexLocker lock(&mutex);
            if (!expectedMessages.contains(message))
                warnings << message;
        }
        previous(type, context, message);
    }

    // Made before main, so that they outlast whatever Qt makes later and may still report
    // from while the process ends.
    static inline QMutex mutex;
    static inline QStringList warnings;
    static inline QStringList expectedMessages;
    static inline QtMessageHandler previous = nullptr;
};

#endif // WARNINGRECORDER_H
