#include "serialport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Every test works on a pseudo-terminal pair of its own: the test holds the master side, the
// port opens the slave side by its name under /dev.

namespace {

class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        const QString path = QString::fromLocal8Bit(::ptsname(master));
        name = path.mid(int(qstrlen("/dev/")));
        // A handle of the test's own on the slave side, taken before the port claims it, to
        // look at the line's input queue.
        watcher = ::open(qPrintable(path), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        ::close(watcher);
        ::close(master);
    }

    bool valid() const { return master >= 0 && watcher >= 0; }

    // Puts bytes on the line towards the port.
    bool send(const QByteArray &bytes) const
    {
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Takes count bytes that the port sent, waiting at most limitMs for them.
    QByteArray receive(int count, int limitMs = 2000) const
    {
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        char buffer[4096];
        while (bytes.size() < count && timer.elapsed() < limitMs) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, int(limitMs - timer.elapsed())) <= 0)
                continue;
            const ssize_t n = ::read(master, buffer, sizeof(buffer));
            if (n > 0)
                bytes.append(buffer, int(n));
        }
        return bytes;
    }

    // Bytes that reached the port's side of the line and were not read yet.
    int pendingInput() const
    {
        int count = -1;
        ::ioctl(watcher, TIOCINQ, &count);
        return count;
    }

    // The line settings of the slave side.
    termios line() const
    {
        termios tio{};
        ::tcgetattr(master, &tio);
        return tio;
    }

    QString name;

private:
    int master = -1;
    int watcher = -1;
};

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes;
}

// Reads from the port until count bytes have come or two seconds have passed.
QByteArray readFrom(SerialPort &port, int count)
{
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    char buffer[512];
    while (bytes.size() < count && timer.elapsed() < 2000)
        bytes.append(buffer, port.read(buffer, qMin(int(sizeof(buffer)), count - bytes.size())));
    return bytes;
}

struct LineSettings
{
    int baudRate;
    int dataBits;
    int parity;
    int stopBits;
    int flowControl;
};

// The handles this process holds on a device.
int handlesOn(const QString &path)
{
    const QDir handles(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &handle :
         handles.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        count += QFile::symLinkTarget(handles.filePath(handle)) == path;
    return count;
}

// A pseudo-terminal has no line time, so its drain returns at once and shows nothing. The
// port's drains therefore come here first: unless a test scripts them they go on to the C
// library; a scripted drain is counted, can be held at a gate until the test releases it,
// and can fail with the errors queued for it, one per drain.
class DrainScript
{
public:
    void script(const QVector<int> &errors, bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex);
        active = true;
        held = hold;
        failures = errors;
        count = 0;
        line = -1;
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        gate.notify_all();
    }

    // Releases a held drain and hands the drains back to the library.
    void reset()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            active = false;
            held = false;
        }
        gate.notify_all();
    }

    int calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

    // Whether a drain waits at the gate, and on which handle the last one came.
    bool holding() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
    int handle() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return line;
    }

    int drain(int fd)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (active) {
            ++count;
            line = fd;
            waiting = true;
            gate.wait(lock, [this] { return !held; });
            waiting = false;
            if (!failures.isEmpty()) {
                const int error = failures.takeFirst();
                lock.unlock();
                errno = error;
                return -1;
            }
        }
        lock.unlock();
        using Drain = int (*)(int);
        static const auto library = reinterpret_cast<Drain>(::dlsym(RTLD_NEXT, "tcdrain"));
        return library(fd);
    }

private:
    mutable std::mutex mutex;
    std::condition_variable gate;
    bool active = false;
    bool held = false;
    bool waiting = false;
    QVector<int> failures;
    int count = 0;
    int line = -1;
};

DrainScript drains;

bool applyAll(SerialPort &port, const LineSettings &s)
{
    // Every setter runs, whatever an earlier one answered.
    const bool rate = port.setBaudRate(s.baudRate);
    const bool data = port.setDataBits(s.dataBits);
    const bool parity = port.setParity(s.parity);
    const bool stop = port.setStopBits(s.stopBits);
    const bool flow = port.setFlowControl(s.flowControl);
    return rate && data && parity && stop && flow;
}

} // namespace

Q_DECLARE_METATYPE(LineSettings)

extern "C" int tcdrain(int fd)
{
    return drains.drain(fd);
}

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void newPortIsClosed();
    void closedPort();
    void openAndClose();
    void destructorReleasesAnOpenPort();
    void missingPort();
    void exclusiveUse();
    void rawLine();
    void lineSettings_data();
    void lineSettings();
    void refusedSettings_data();
    void refusedSettings();
    void bytesPassUnchanged();
    void readReturnsAtOnce();
    void longWrite();
    void writeWaitsUntilTheBytesHaveLeft();
    void drainResults_data();
    void drainResults();
    void clearDropsPendingInput();
    void text();
};

void TestSerialPort::cleanup()
{
    drains.reset();
}

void TestSerialPort::newPortIsClosed()
{
    const SerialPort unnamed;
    QCOMPARE(unnamed.portName(), QStringLiteral("COM1"));
    const SerialPort port(QStringLiteral("ttyUSB0"));
    QCOMPARE(port.portName(), QStringLiteral("ttyUSB0"));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.baudRate(), 9600);
    QCOMPARE(port.dataBits(), 8);
    QCOMPARE(port.parity(), 0);
    QCOMPARE(port.stopBits(), 1);
    QCOMPARE(port.flowControl(), 0);
}

void TestSerialPort::closedPort()
{
    SerialPort port(QStringLiteral("ttyQuelmNone"));
    char buffer[8];
    QCOMPARE(port.read(buffer, sizeof(buffer)), 0);
    QVERIFY(!port.write("x", 1));
    QVERIFY(!port.flush());
    QVERIFY(!port.clear());
    QVERIFY(!port.applySettings());
    QVERIFY(!port.writeText(QStringLiteral("x")));
    port.close();
    QVERIFY(!port.isOpen());

    // A setter on a closed port only stores its value.
    QVERIFY(port.setBaudRate(19200));
    QCOMPARE(port.baudRate(), 19200);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(port.readText(30), QString());
    QVERIFY(timer.elapsed() >= 30);
}

void TestSerialPort::openAndClose()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);

    QVERIFY(port.open());
    QVERIFY(port.isOpen());
    // A second open changes nothing: the port stays open and usable.
    QVERIFY(!port.open());
    QVERIFY(port.isOpen());
    QVERIFY(port.write("ok", 2));
    QCOMPARE(pty.receive(2), QByteArray("ok"));
    QVERIFY(port.flush());

    port.close();
    QVERIFY(!port.isOpen());
    port.close();
    QVERIFY(!port.isOpen());

    // Closing released the line, so it opens again.
    QVERIFY(port.open());
    QVERIFY(port.isOpen());
    port.close();
}

void TestSerialPort::destructorReleasesAnOpenPort()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    const QString path = "/dev/" + pty.name;
    const int before = handlesOn(path);
    {
        SerialPort forgotten(pty.name);
        QVERIFY(forgotten.open());
        QCOMPARE(handlesOn(path), before + 1);
    }
    QCOMPARE(handlesOn(path), before);
    // Nothing holds the line any more.
    SerialPort next(pty.name);
    QVERIFY(next.open());
    next.close();
}

void TestSerialPort::missingPort()
{
    SerialPort port(QStringLiteral("ttyQuelmNone"));
    QVERIFY(!port.open());
    QVERIFY(!port.isOpen());
}

void TestSerialPort::exclusiveUse()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort first(pty.name);
    SerialPort second(pty.name);

    QVERIFY(first.open());
    QVERIFY(!second.open());
    QVERIFY(!second.isOpen());

    first.close();
    QVERIFY(second.open());
    second.close();
}

void TestSerialPort::rawLine()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());

    const termios tio = pty.line();
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), tcflag_t(0));
    QCOMPARE(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    QCOMPARE(int(tio.c_cc[VMIN]), 0);
    QCOMPARE(int(tio.c_cc[VTIME]), 0);
    port.close();
}

void TestSerialPort::lineSettings_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<speed_t>("speed");
    // The flags that show the settings. A pseudo-terminal keeps everything but the parity
    // enable bit and the character size, so parity shows as input checking plus its kind.
    QTest::addColumn<uint>("inputFlags");
    QTest::addColumn<uint>("controlFlags");

    QTest::newRow("defaults") << LineSettings{9600, 8, 0, 1, 0} << speed_t(B9600) << 0u << 0u;
    QTest::newRow("57600") << LineSettings{57600, 8, 0, 1, 0} << speed_t(B57600) << 0u << 0u;
    QTest::newRow("even") << LineSettings{19200, 8, 2, 1, 0} << speed_t(B19200) << uint(INPCK)
                          << 0u;
    QTest::newRow("odd") << LineSettings{9600, 8, 3, 1, 0} << speed_t(B9600) << uint(INPCK)
                         << uint(PARODD);
    QTest::newRow("space") << LineSettings{9600, 8, 4, 1, 0} << speed_t(B9600) << uint(INPCK)
                           << uint(CMSPAR);
    QTest::newRow("mark") << LineSettings{9600, 8, 5, 1, 0} << speed_t(B9600) << uint(INPCK)
                          << uint(CMSPAR | PARODD);
    QTest::newRow("parity 1 is none")
        << LineSettings{9600, 8, 1, 1, 0} << speed_t(B9600) << 0u << 0u;
    QTest::newRow("parity 7 is none")
        << LineSettings{9600, 8, 7, 1, 0} << speed_t(B9600) << 0u << 0u;
    QTest::newRow("parity -1 is none")
        << LineSettings{9600, 8, -1, 1, 0} << speed_t(B9600) << 0u << 0u;
    QTest::newRow("two stop bits")
        << LineSettings{9600, 8, 0, 2, 0} << speed_t(B9600) << 0u << uint(CSTOPB);
    QTest::newRow("stop bits 0 is one")
        << LineSettings{9600, 8, 0, 0, 0} << speed_t(B9600) << 0u << 0u;
    QTest::newRow("one and a half with five data bits")
        << LineSettings{9600, 5, 0, 3, 0} << speed_t(B9600) << 0u << uint(CSTOPB);
    QTest::newRow("hardware flow control")
        << LineSettings{9600, 8, 0, 1, 1} << speed_t(B9600) << 0u << uint(CRTSCTS);
    QTest::newRow("software flow control")
        << LineSettings{9600, 8, 0, 1, 2} << speed_t(B9600) << uint(IXON | IXOFF) << 0u;
    QTest::newRow("flow control 5 is none")
        << LineSettings{9600, 8, 0, 1, 5} << speed_t(B9600) << 0u << 0u;
}

void TestSerialPort::lineSettings()
{
    QFETCH(LineSettings, settings);
    QFETCH(speed_t, speed);
    QFETCH(uint, inputFlags);
    QFETCH(uint, controlFlags);
    const tcflag_t inputMask = INPCK | IXON | IXOFF;
    const tcflag_t controlMask = PARODD | CMSPAR | CSTOPB | CRTSCTS;

    PseudoTerminal pty;
    QVERIFY(pty.valid());

    // Set on a closed port, the values take effect at open.
    {
        SerialPort port(pty.name);
        QVERIFY(applyAll(port, settings));
        QVERIFY(port.open());
        const termios tio = pty.line();
        QCOMPARE(::cfgetospeed(&tio), speed);
        QCOMPARE(::cfgetispeed(&tio), speed);
        QCOMPARE(uint(tio.c_iflag & inputMask), inputFlags);
        QCOMPARE(uint(tio.c_cflag & controlMask), controlFlags);
        port.close();
    }

    // Set on an open port, they take effect at once; a setting the others leave alone stays.
    {
        SerialPort port(pty.name);
        QVERIFY(port.setStopBits(2));
        QVERIFY(port.setFlowControl(2));
        QVERIFY(port.open());
        QVERIFY(applyAll(port, settings));
        const termios tio = pty.line();
        QCOMPARE(::cfgetospeed(&tio), speed);
        QCOMPARE(uint(tio.c_iflag & inputMask), inputFlags);
        QCOMPARE(uint(tio.c_cflag & controlMask), controlFlags);
        QCOMPARE(port.baudRate(), settings.baudRate);
        QCOMPARE(port.dataBits(), settings.dataBits);
        QCOMPARE(port.parity(), settings.parity);
        QCOMPARE(port.stopBits(), settings.stopBits);
        QCOMPARE(port.flowControl(), settings.flowControl);
        port.close();
    }
}

void TestSerialPort::refusedSettings_data()
{
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");

    QTest::newRow("rate the line cannot run") << 12345 << 8 << 1;
    QTest::newRow("rate 0") << 0 << 8 << 1;
    QTest::newRow("nine data bits") << 9600 << 9 << 1;
    QTest::newRow("one and a half stop bits with eight data bits") << 9600 << 8 << 3;
}

void TestSerialPort::refusedSettings()
{
    QFETCH(int, baudRate);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);

    PseudoTerminal pty;
    QVERIFY(pty.valid());

    // Refused at open: the port stays closed.
    {
        SerialPort port(pty.name);
        QVERIFY(port.setBaudRate(baudRate));
        QVERIFY(port.setDataBits(dataBits));
        QVERIFY(port.setStopBits(stopBits));
        QVERIFY(!port.open());
        QVERIFY(!port.isOpen());
    }

    // Refused while open: the setter says so, the port keeps running on its old settings
    // and the field holds the new value.
    {
        SerialPort port(pty.name);
        QVERIFY(port.open());
        const bool accepted =
            port.setBaudRate(baudRate) & port.setDataBits(dataBits) & port.setStopBits(stopBits);
        QVERIFY(!accepted);
        QVERIFY(port.isOpen());
        const termios tio = pty.line();
        QCOMPARE(::cfgetospeed(&tio), speed_t(B9600));
        QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
        QCOMPARE(port.baudRate(), baudRate);
        QCOMPARE(port.dataBits(), dataBits);
        QCOMPARE(port.stopBits(), stopBits);
        QVERIFY(port.write("ok", 2));
        QCOMPARE(pty.receive(2), QByteArray("ok"));
        port.close();
    }
}

void TestSerialPort::bytesPassUnchanged()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());
    const QByteArray bytes = allByteValues();

    QVERIFY(port.write(bytes.constData(), bytes.size()));
    QCOMPARE(pty.receive(bytes.size()), bytes);

    QVERIFY(pty.send(bytes));
    QCOMPARE(readFrom(port, bytes.size()), bytes);
    // Nothing was echoed back or added on the way.
    QCOMPARE(pty.receive(1, 50), QByteArray());
    port.close();
}

void TestSerialPort::readReturnsAtOnce()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());
    char buffer[16];

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(port.read(buffer, sizeof(buffer)), 0);
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));

    QVERIFY(pty.send("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(pty.pendingInput(), 3, 2000);
    QCOMPARE(port.read(buffer, 0), 0);
    QCOMPARE(port.read(buffer, 2), 2);
    QCOMPARE(QByteArray(buffer, 2), QByteArray("ab"));
    QCOMPARE(port.read(buffer, sizeof(buffer)), 1);
    QCOMPARE(buffer[0], 'c');
    port.close();
}

void TestSerialPort::longWrite()
{
    // More than the line buffers at once: write must keep going until every byte is out.
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());
    QByteArray bytes;
    for (int i = 0; i < 256 * 1024; ++i)
        bytes += char(i * 7);

    QByteArray received;
    std::thread reader([&] { received = pty.receive(bytes.size(), 10000); });
    const bool written = port.write(bytes.constData(), bytes.size());
    reader.join();
    QVERIFY(written);
    QCOMPARE(received.size(), bytes.size());
    QVERIFY(received == bytes);
    port.close();
}

void TestSerialPort::writeWaitsUntilTheBytesHaveLeft()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());
    const QByteArray frame = allByteValues();

    drains.script({}, true);
    bool written = false;
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        written = port.write(frame.constData(), frame.size());
        returned = true;
    });
    const auto joinWriter = qScopeGuard([&] {
        drains.reset();
        writer.join();
    });

    QTRY_VERIFY_WITH_TIMEOUT(drains.holding(), 2000);
    // The drain is on the port's line, and every byte had been handed over before it began:
    // they all reach the other end while the write still waits in it.
    QCOMPARE(QFile::symLinkTarget(QString("/proc/self/fd/%1").arg(drains.handle())),
             "/dev/" + pty.name);
    QCOMPARE(pty.receive(frame.size()), frame);
    QVERIFY(!returned);

    drains.release();
    QTRY_VERIFY_WITH_TIMEOUT(returned, 2000);
    QVERIFY(written);
    QCOMPARE(drains.calls(), 1);
    port.close();
}

void TestSerialPort::drainResults_data()
{
    QTest::addColumn<bool>("flush");
    // The errors the drains fail with, one per drain; then the drain succeeds.
    QTest::addColumn<QVector<int>>("errors");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("calls");

    for (const bool flush : {false, true}) {
        const char *operation = flush ? "flush" : "write";
        QTest::addRow("%s: drained", operation) << flush << QVector<int>{} << true << 1;
        QTest::addRow("%s: interrupted once", operation)
            << flush << QVector<int>{EINTR} << true << 2;
        QTest::addRow("%s: interrupted twice", operation)
            << flush << QVector<int>{EINTR, EINTR} << true << 3;
        QTest::addRow("%s: line error", operation) << flush << QVector<int>{EIO} << false << 1;
        QTest::addRow("%s: interrupted, then a line error", operation)
            << flush << QVector<int>{EINTR, EIO} << false << 2;
    }
}

void TestSerialPort::drainResults()
{
    QFETCH(bool, flush);
    QFETCH(QVector<int>, errors);
    QFETCH(bool, result);
    QFETCH(int, calls);

    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());

    drains.script(errors, false);
    QCOMPARE(flush ? port.flush() : port.write("ok", 2), result);
    QCOMPARE(drains.calls(), calls);
    port.close();
}

void TestSerialPort::clearDropsPendingInput()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());

    QVERIFY(pty.send("stale"));
    QTRY_COMPARE_WITH_TIMEOUT(pty.pendingInput(), 5, 2000);
    QVERIFY(port.clear());
    QCOMPARE(pty.pendingInput(), 0);
    char buffer[16];
    QCOMPARE(port.read(buffer, sizeof(buffer)), 0);

    QVERIFY(pty.send("fresh"));
    QCOMPARE(readFrom(port, 5), QByteArray("fresh"));
    port.close();
}

void TestSerialPort::text()
{
    PseudoTerminal pty;
    QVERIFY(pty.valid());
    SerialPort port(pty.name);
    QVERIFY(port.open());

    const QString greeting = QString::fromUtf8("Привет, 8N1");
    QVERIFY(port.writeText(greeting));
    const QByteArray utf8 = greeting.toUtf8();
    QCOMPARE(pty.receive(utf8.size()), utf8);

    // The text ends at the first zero byte; the quiet time after the last byte ends the read.
    QVERIFY(pty.send(QByteArray("ready\0tail", 10)));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(port.readText(2000), QStringLiteral("ready"));
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    port.close();
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
