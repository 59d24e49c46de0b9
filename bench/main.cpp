// The firmware-write benchmark. Over Modbus TCP it sets the program's worker
// against a reference client built on libmodbus, both writing the same image to
// the simulator with the same requests, in alternating rounds. Over Modbus RTU it
// measures the worker on a pseudo-terminal whose far end answers at the pace of a
// real line, against the time the frames alone need on that line.
#include "devicesimulator.h"
#include "referencewriter.h"
#include "workerwriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

const char *const Address = "127.0.22.1";
constexpr quint8 Unit = 1;
constexpr int RtuBaud = 115200;
constexpr double TcpTarget = 1.10;
constexpr double RtuTarget = 1.05;

QByteArray imageBytes(int size)
{
    QRandomGenerator random(2024);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time the frames of the given requests and their replies take on a line of
// this rate: 10 bit times a byte (start bit, 8 data bits, stop bit).
double wireSeconds(const QVector<QJsonObject> &entries, int baud)
{
    qint64 bytes = 0;
    for (const QJsonObject &entry : entries)
        bytes +=
            (entry.value("request").toString().size() + entry.value("response").toString().size()) /
            2;
    return double(bytes) * 10 / baud;
}

bool check(const WriteResult &result, const devsim::DeviceSimulator &sim, const QByteArray &image,
           const char *who)
{
    if (!result.ok) {
        std::fprintf(stderr, "%s: the write failed: %s\n", who, qPrintable(result.failure));
        return false;
    }
    if (sim.completedImage() != image) {
        std::fprintf(stderr, "%s: the device holds another image\n", who);
        return false;
    }
    return true;
}

const char *verdict(double ratio, double target)
{
    return ratio <= target ? "met" : "MISSED";
}

bool benchTcp(const QString &imagePath, const QByteArray &image, int rounds)
{
    devsim::DeviceSimulator sim;
    sim.setUnit(Unit);
    // The clients are timed against a device that runs beside them as an equal.
    sim.setPrecedence(false);
    sim.setKeepLog(false);
    QString error;
    if (!sim.listenTcp(QHostAddress(Address), 502, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return false;
    }

    WorkerWriter worker;
    QVector<double> ours, theirs, oursCpu, theirsCpu;
    for (int round = 0; round < rounds; ++round) {
        // Each goes first in every other round, so that neither always meets the
        // simulator fresh from the other's connection.
        for (int turn = 0; turn < 2; ++turn) {
            const bool workerTurn = (round + turn) % 2 == 0;
            const WriteResult result = workerTurn
                                           ? worker.writeTcp(Address, Unit, imagePath)
                                           : ReferenceWriter::writeTcp(Address, Unit, imagePath);
            if (!check(result, sim, image, workerTurn ? "worker" : "libmodbus"))
                return false;
            (workerTurn ? ours : theirs) << result.seconds;
            (workerTurn ? oursCpu : theirsCpu) << result.cpuSeconds;
        }
    }

    const double ratio = median(ours) / median(theirs);
    std::printf("Modbus TCP on %s, %d rounds each, alternating:\n", Address, rounds);
    std::printf("  worker     median %.3f s (min %.3f s), CPU %.3f s\n", median(ours),
                *std::min_element(ours.begin(), ours.end()), median(oursCpu));
    std::printf("  libmodbus  median %.3f s (min %.3f s), CPU %.3f s\n", median(theirs),
                *std::min_element(theirs.begin(), theirs.end()), median(theirsCpu));
    std::printf("  ratio worker / libmodbus %.3f (target at most %.2f: %s)\n", ratio, TcpTarget,
                verdict(ratio, TcpTarget));
    return true;
}

// How long each request waited, beyond the paced time of its frames, before
// the next one arrived: the turnaround of the simulator, the pseudo-terminal and
// the client together. The median, in milliseconds.
double medianTurnaroundMs(const QVector<QJsonObject> &entries)
{
    QVector<double> gaps;
    for (int i = 1; i < entries.size(); ++i) {
        const QJsonObject &before = entries[i - 1];
        gaps << entries[i].value("time_ms").toDouble() - before.value("time_ms").toDouble() -
                    before.value("delay_ms").toDouble();
    }
    return gaps.isEmpty() ? 0 : median(gaps);
}

struct RtuFigures
{
    QVector<double> seconds, wire, cpu, turnaround;
};

// One write of either client on the simulator's pseudo-terminal.
bool rtuWrite(devsim::DeviceSimulator &sim, WorkerWriter &worker, bool workerTurn,
              const QString &imagePath, const QByteArray &image, RtuFigures *figures)
{
    const int logged = sim.log().size();
    const WriteResult result =
        workerTurn ? worker.writeRtu(sim.ptyPortName(), RtuBaud, Unit, imagePath)
                   : ReferenceWriter::writeRtu(sim.ptyPath(), RtuBaud, Unit, imagePath);
    if (!check(result, sim, image, workerTurn ? "worker" : "libmodbus"))
        return false;
    const QVector<QJsonObject> entries = sim.log().mid(logged);
    figures->seconds << result.seconds;
    figures->cpu << result.cpuSeconds;
    figures->wire << wireSeconds(entries, RtuBaud);
    figures->turnaround << medianTurnaroundMs(entries);
    return true;
}

bool benchRtu(const QString &imagePath, const QByteArray &image, int rounds)
{
    devsim::DeviceSimulator sim;
    sim.setUnit(Unit);
    // The clients are timed against a device that runs beside them as an equal.
    sim.setPrecedence(false);
    QString error;
    if (!sim.openPty(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return false;
    }

    // Unpaced first: what the loop of client, pseudo-terminal and simulator costs
    // by itself, when there is no line to wait for.
    WorkerWriter worker;
    RtuFigures oursUnpaced, theirsUnpaced;
    if (!rtuWrite(sim, worker, true, imagePath, image, &oursUnpaced) ||
        !rtuWrite(sim, worker, false, imagePath, image, &theirsUnpaced))
        return false;

    sim.setPaceBaud(RtuBaud);
    RtuFigures ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool workerTurn = (round + turn) % 2 == 0;
            if (!rtuWrite(sim, worker, workerTurn, imagePath, image, workerTurn ? &ours : &theirs))
                return false;
        }
    }

    const double wire = median(ours.wire);
    std::printf("Modbus RTU at %d baud on %s, %d round(s) each:\n", RtuBaud,
                qPrintable(sim.ptyPath()), rounds);
    std::printf("  wire-time limit %.3f s\n", wire);
    const auto show = [wire](const char *who, const RtuFigures &paced, const RtuFigures &unpaced) {
        const double ratio = median(paced.seconds) / wire;
        std::printf("  %-10s paced at the line's speed: median %.3f s, ratio %.3f, CPU %.3f s, "
                    "%.3f ms a request beyond the frames\n",
                    who, median(paced.seconds), ratio, median(paced.cpu), median(paced.turnaround));
        std::printf("  %-10s unpaced: %.3f s, CPU %.3f s; wire time plus that: ratio %.3f\n", "",
                    median(unpaced.seconds), median(unpaced.cpu),
                    (wire + median(unpaced.seconds)) / wire);
        return ratio;
    };
    const double ratio = show("worker", ours, oursUnpaced);
    show("libmodbus", theirs, theirsUnpaced);
    std::printf("  worker paced within %.0f %% of wire time: %s\n", (RtuTarget - 1) * 100,
                verdict(ratio, RtuTarget));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Times firmware writes of the worker over Modbus TCP and RTU.");
    parser.addHelpOption();
    const QCommandLineOption sizeOption("size", "Image size in bytes (default 262144).", "bytes",
                                        "262144");
    const QCommandLineOption roundsOption("rounds", "Rounds over TCP (default 7).", "n", "7");
    const QCommandLineOption rtuRoundsOption("rtu-rounds",
                                             "Rounds over RTU, 0 for none (default 1).", "n", "1");
    parser.addOptions({sizeOption, roundsOption, rtuRoundsOption});
    parser.process(app);
    const int size = parser.value(sizeOption).toInt();
    const int rounds = parser.value(roundsOption).toInt();
    const int rtuRounds = parser.value(rtuRoundsOption).toInt();
    if (size < 0 || rounds < 1 || rtuRounds < 0) {
        std::fprintf(stderr, "size must not be negative, rounds at least 1\n");
        return 2;
    }

    QTemporaryDir dir;
    const QByteArray image = imageBytes(size);
    const QString imagePath = dir.filePath("bench.cbf");
    QFile file(imagePath);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(image) != size) {
        std::fprintf(stderr, "cannot write the image to %s\n", qPrintable(imagePath));
        return 2;
    }
    file.close();

    const int blocks = (size + 127) / 128;
    std::printf("Firmware write of %d bytes: %d blocks, %d requests\n", size, blocks,
                2 * blocks + 2);
    std::fflush(stdout);
    if (!benchTcp(imagePath, image, rounds))
        return 1;
    std::fflush(stdout);
    if (rtuRounds > 0 && !benchRtu(imagePath, image, rtuRounds))
        return 1;
    return 0;
}
