#include "netthreadharness.h"

#include <QScopeGuard>
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>

// The runs here go over RTU only; the address just fills the worker's settings.
static const char *const Address = "127.0.21.5";

namespace {

// A pseudo-terminal keeps eight data bits and no parity bit whatever it is told, so the line
// itself cannot show those two settings. Every setting handed to a line in this process is
// therefore also caught on its way, together with the device it went to.
class HandedSettings
{
public:
    struct Call
    {
        QString device;
        termios tio;
    };

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }

    void record(int fd, const termios &tio)
    {
        const QString device = QFile::symLinkTarget(QString("/proc/self/fd/%1").arg(fd));
        std::lock_guard<std::mutex> lock(mutex);
        calls.append({device, tio});
    }

    QVector<Call> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    mutable std::mutex mutex;
    QVector<Call> calls;
};

HandedSettings handed;

} // namespace

extern "C" int tcsetattr(int fd, int actions, const termios *tio) noexcept
{
    handed.record(fd, *tio);
    using Set = int (*)(int, int, const termios *);
    static const auto library = reinterpret_cast<Set>(::dlsym(RTLD_NEXT, "tcsetattr"));
    return library(fd, actions, tio);
}

class TestNetThreadLine : public QObject
{
    Q_OBJECT

private slots:
    void runSetsUpTheLine_data();
    void runSetsUpTheLine();
};

void TestNetThreadLine::runSetsUpTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<speed_t>("speed");

    QTest::newRow("4800") << 4800 << speed_t(B4800);
    QTest::newRow("19200") << 19200 << speed_t(B19200);
    QTest::newRow("115200") << 115200 << speed_t(B115200);
}

void TestNetThreadLine::runSetsUpTheLine()
{
    QFETCH(int, baud);
    QFETCH(speed_t, speed);

    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(NetThreadHarness::Rtu, &error), qPrintable(error));

    // A handle of the test's own on the line, taken before the worker claims it. The line
    // starts out with every setting a run must change, so what it shows afterwards is the
    // worker's doing.
    const int line =
        ::open(qPrintable(h.sim.ptyPath()), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(line >= 0);
    const auto closeLine = qScopeGuard([line] { ::close(line); });
    termios tio{};
    QCOMPARE(::tcgetattr(line, &tio), 0);
    ::cfsetspeed(&tio, B1200);
    tio.c_cflag |= PARODD | CMSPAR | CSTOPB | CRTSCTS;
    tio.c_iflag |= INPCK | IXON | IXOFF | IXANY | ICRNL;
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_oflag |= OPOST;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    QCOMPARE(::tcsetattr(line, TCSANOW, &tio), 0);
    QCOMPARE(::tcgetattr(line, &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B1200));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    handed.clear();

    h.configure(NetThreadHarness::Rtu, baud);
    h.thread.reqDevDescript();
    QVERIFY(h.run());
    QCOMPARE(h.events, QStringList{"Description"});

    QCOMPARE(::tcgetattr(line, &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed);
    QCOMPARE(::cfgetispeed(&tio), speed);
    // No parity, one stop bit, no flow control.
    QCOMPARE(tio.c_cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (INPCK | IXON | IXOFF | IXANY), tcflag_t(0));
    // Raw: every byte passes unchanged, and a read never waits.
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
    QCOMPARE(int(tio.c_cc[VMIN]), 0);
    QCOMPARE(int(tio.c_cc[VTIME]), 0);

    const QVector<HandedSettings::Call> calls = handed.all();
    QVERIFY(!calls.isEmpty());
    for (const HandedSettings::Call &call : calls) {
        QCOMPARE(call.device, h.sim.ptyPath());
        QCOMPARE(call.tio.c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
    }
}

QTEST_GUILESS_MAIN(TestNetThreadLine)
#include "tst_netthread_line.moc"
