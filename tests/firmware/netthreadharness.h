#ifndef NETTHREADHARNESS_H
#define NETTHREADHARNESS_H

#include "devicedescription.h"
#include "devicesimulator.h"
#include "faultrule.h"
#include "netthread.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QStringList>
#include <QTest>
#include <QVector>

// A NetThread and a simulated device on both links, for tests that drive the
// worker as the window does: settings, operation, start. What the worker
// reports is queued to the test's thread, so it arrives in the order and form
// the window sees it; the description is copied on delivery, as the window does.
class NetThreadHarness
{
public:
    enum Link
    {
        Tcp,
        Rtu
    };

    // A unit address other than the simulator's default, so that a request
    // that does not carry the configured address goes unanswered.
    static constexpr quint8 Unit = 17;
    // The simulator does not pace its pseudo-terminal, so the rate only sets the
    // reply time-out: a slow one gives a busy machine time to answer.
    static constexpr int Baud = 9600;

    explicit NetThreadHarness(const char *address) : address(QString::fromLatin1(address))
    {
        sim.setUnit(Unit);
        QObject::connect(&thread, &NetThread::ErrMsg, &context,
                         [this](const QString &message) { events << "ErrMsg: " + message; });
        QObject::connect(&thread, &NetThread::setProgress, &context,
                         [this](int percent) { progress << percent; });
        QObject::connect(&thread, &NetThread::setEndOperation, &context,
                         [this](const QString &message) { events << "End: " + message; });
        QObject::connect(&thread, &NetThread::setDevDescript, &context,
                         [this](DeviceDescription *description) {
                             events << "Description";
                             descriptions << *description;
                             lastDescription = description;
                         });
        QObject::connect(&thread, &NetThread::working, &context,
                         [this](bool) { events << "working"; });
        QObject::connect(&thread, &QThread::finished, &context, [this] { ++finishedRuns; });
    }

    ~NetThreadHarness()
    {
        // A run still going would be torn down under the worker's feet.
        thread.wait(30000);
    }

    // Opens the simulator's side of the link; false with the reason otherwise.
    bool listen(Link link, QString *error)
    {
        if (link == Tcp)
            return sim.listenTcp(QHostAddress(address), 502, error);
        return sim.openPty(error);
    }

    // The window's settings for the link; an RTU link must be open already, so
    // that its port name is known.
    void configure(Link link, int baud = Baud)
    {
        thread.DeviceSetting(3, baud, Unit, link == Tcp, address, sim.ptyPortName());
    }

    // Starts the thread and waits until its end has been delivered; every
    // signal of the run is queued before that, so all of them have arrived.
    bool run(int timeoutMs = 20000)
    {
        const int before = finishedRuns;
        thread.start();
        return QTest::qWaitFor([&] { return finishedRuns > before; }, timeoutMs);
    }

    // A fault in the simulator's command-line form, e.g. "function=3,noreply".
    bool addFault(const QString &text)
    {
        devsim::FaultRule rule;
        QString error;
        if (!devsim::FaultRule::parse(text, &rule, &error))
            return false;
        sim.addFault(rule);
        return true;
    }

    // The requests the simulator saw, one line each: "W ee70 0000ffff" for a
    // write of control registers, "W ee80 x64" for a data block of 64
    // registers, "R ee70 x2" for a read, "I" for a description request.
    QStringList requests() const
    {
        QStringList lines;
        for (const QJsonObject &entry : sim.log()) {
            const int function = entry.value("function").toInt();
            const QString start = QString::number(entry.value("start").toInt(), 16);
            const QString count = QString::number(entry.value("count").toInt());
            if (function == 17)
                lines << "I";
            else if (function == 3)
                lines << "R " + start + " x" + count;
            else if (function == 16 && start == "ee80")
                lines << "W " + start + " x" + count;
            else if (function == 16)
                lines << "W " + start + " " + entry.value("data").toString();
            else
                lines << "? " + entry.value("request").toString();
        }
        return lines;
    }

    // Every field of a description on one line, so that a mismatch shows which.
    static QString fields(const DeviceDescription &d)
    {
        const auto version = [](const Version &v) {
            return QString("%1.%2/%3")
                .arg(v.major)
                .arg(v.minor)
                .arg(v.date.word(), 4, 16, QLatin1Char('0'));
        };
        return QString("type %1 cpu %2 hard %3 boot %4 soft %5 maker %6 serial %7 made %8 "
                       "reserved %9")
            .arg(d.type)
            .arg(d.cpu, 8, 16, QLatin1Char('0'))
            .arg(version(d.hard), version(d.boot), version(d.soft))
            .arg(int(d.manufacturer))
            .arg(d.serial)
            .arg(d.dateOfManufacture.word(), 4, 16, QLatin1Char('0'))
            .arg(d.reserved);
    }

    const QString address;
    devsim::DeviceSimulator sim;
    NetThread thread;

    QStringList events;
    QVector<int> progress;
    QVector<DeviceDescription> descriptions;
    // The address the last description came with: the worker's own record.
    const DeviceDescription *lastDescription = nullptr;
    int finishedRuns = 0;

private:
    // Lives in the test's thread, so that the worker's signals are queued.
    QObject context;
};

Q_DECLARE_METATYPE(NetThreadHarness::Link)

#endif // NETTHREADHARNESS_H
