/*
 * Reads the command-line options into a DeviceSimulator, opens the chosen links, prints where they
 * are and runs the Qt event loop. Each option is checked and applied before any link opens, and a
 * bad one ends the process with status 2 before the event loop runs. The printed lines are flushed
 * so that a parent process reading standard output learns the addresses and unit before its first
 * request.
 */
#include "devicesimulator.h"
#include "faultrule.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using devsim::DeviceSimulator;
using devsim::FaultRule;

namespace {

// Prints to standard error with the program's prefix; status 2 is the exit code for every option
// error.
int fail(const QString &message)
{
    std::fprintf(stderr, "quelm-devsim: %s\n", qPrintable(message));
    return 2;
}

bool parseNumber(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    // Base 0 accepts decimal and C-style prefixes such as 0x; out is written only on success.
    const int n = text.toInt(&ok, 0);
    if (!ok || n < low || n > high)
        return false;
    *out = n;
    return true;
}

// "BLOCK[:TRIES]", each a number or "all"; TRIES defaults to 1.
bool parseCrcMismatch(const QString &text, int *block, int *tries)
{
    // "3:all" gives block 3 and tries -1, and "all" gives block -1 and tries 1; "3:0" is refused
    // because tries start at 1.
    const QStringList parts = text.split(':');
    if (parts.size() > 2)
        return false;
    *tries = 1;
    if (parts[0] == "all")
        *block = -1;
    else if (!parseNumber(parts[0], 0, 0xFFFF, block))
        return false;
    if (parts.size() == 2 && parts[1] == "all")
        *tries = -1;
    else if (parts.size() == 2 && !parseNumber(parts[1], 1, 1 << 30, tries))
        return false;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quelm-devsim");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Acts as a device of the Quelm family on Modbus TCP and Modbus RTU: function 17\n"
        "gives its description; functions 3 and 16 take a firmware image and restart it.");
    parser.addHelpOption();
    const QCommandLineOption listen("listen",
                                    "Modbus TCP on this loopback address (default 127.0.0.1).",
                                    "address", "127.0.0.1");
    const QCommandLineOption port("port", "Modbus TCP port (default 502).", "port", "502");
    const QCommandLineOption noTcp("no-tcp", "No Modbus TCP.");
    const QCommandLineOption rtu("rtu", "Modbus RTU on a new pseudo-terminal.");
    const QCommandLineOption unit(
        "unit", "Unit address, 1 to 247 (default 1); requests to others go unanswered.", "unit",
        "1");
    const QCommandLineOption description(
        "description", "Function 17 payload in hex, 0 to 255 bytes (default: a Quelm 3).", "hex");
    const QCommandLineOption imageFile("image-file",
                                       "Write each image finished by the end flags here.", "path");
    const QCommandLineOption logFile("log", "One JSON line per request here; - for stdout.",
                                     "path");
    const QCommandLineOption fault(
        "fault",
        "Misbehave on chosen requests. Items joined by commas: the selectors function=F, "
        "start=R, nth=N and count=C, and the actions noreply, close, exception=CODE, delay=MS, "
        "cut=BYTES, badcrc and wrongtid. Repeatable.",
        "rule");
    const QCommandLineOption crcMismatch(
        "crc-mismatch",
        "Spoil the running CRC of block BLOCK (from 0) for its first TRIES data writes; either may "
        "be \"all\". TRIES defaults to 1.",
        "block[:tries]");
    const QCommandLineOption paceBaud(
        "pace-baud",
        "Hold each RTU reply back until both frames would have crossed a line "
        "of this many baud (10 bit times a byte).",
        "baud");
    parser.addOptions({listen, port, noTcp, rtu, unit, description, imageFile, logFile, fault,
                       crcMismatch, paceBaud});
    parser.process(app);

    DeviceSimulator simulator;
    simulator.setKeepLog(false);
    QString error;

    int number = 0;
    // Modbus unit addresses run from 1 to 247, so 0 is refused.
    if (!parseNumber(parser.value(unit), 1, 247, &number))
        return fail("--unit needs a number from 1 to 247");
    const int unitAddress = number;
    simulator.setUnit(quint8(unitAddress));
    if (parser.isSet(description)) {
        const QByteArray hex = parser.value(description).toLatin1();
        const QByteArray payload = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so converting back and comparing
        // rejects stray characters and odd digit counts while ignoring case. Empty text gives an
        // empty payload, which is allowed.
        if (payload.toHex() != hex.toLower() || !simulator.setDescription(payload))
            return fail("--description needs 0 to 255 bytes in hex");
    }
    if (parser.isSet(imageFile))
        simulator.setImageFile(parser.value(imageFile));
    if (parser.isSet(logFile) && !simulator.setLogFile(parser.value(logFile), &error))
        return fail(error);
    // Each --fault becomes one rule, added in command-line order, and the first one that fails to
    // parse stops the program.
    for (const QString &text : parser.values(fault)) {
        FaultRule rule;
        if (!FaultRule::parse(text, &rule, &error))
            return fail("--fault: " + error);
        simulator.addFault(rule);
    }
    if (parser.isSet(crcMismatch)) {
        int block = 0;
        // tries 0, which would turn the mismatch off, never comes out of parseCrcMismatch.
        int tries = 0;
        if (!parseCrcMismatch(parser.value(crcMismatch), &block, &tries))
            return fail("--crc-mismatch needs BLOCK[:TRIES], each a number or \"all\"");
        simulator.setCrcMismatch(block, tries);
    }
    if (parser.isSet(paceBaud)) {
        // 10 bit times a byte at up to 10,000,000 baud.
        if (!parseNumber(parser.value(paceBaud), 1, 10000000, &number))
            return fail("--pace-baud needs a positive number");
        simulator.setPaceBaud(number);
    }

    // --rtu alone serves RTU only; without either option TCP is served.
    if (parser.isSet(noTcp) && !parser.isSet(rtu))
        return fail("--no-tcp without --rtu leaves nothing to serve");
    if (!parser.isSet(noTcp)) {
        // A string that is not an IP address gives a null QHostAddress.
        const QHostAddress address(parser.value(listen));
        if (address.isNull())
            return fail("--listen needs an IP address");
        if (!parseNumber(parser.value(port), 1, 65535, &number))
            return fail("--port needs a number from 1 to 65535");
        if (!simulator.listenTcp(address, quint16(number), &error))
            return fail(error);
        // number still holds the port that was just parsed.
        std::printf("Modbus TCP on %s:%d\n", qPrintable(address.toString()), number);
    }
    if (parser.isSet(rtu)) {
        if (!simulator.openPty(&error))
            return fail(error);
        std::printf("Modbus RTU on %s\n", qPrintable(simulator.ptyPath()));
        std::printf("Port name %s\n", qPrintable(simulator.ptyPortName()));
    }
    std::printf("Unit %d\n", unitAddress);
    // Standard output is usually fully buffered when piped, so the lines are pushed out before the
    // loop blocks.
    std::fflush(stdout);
    // Both links are served from the event loop from here on.
    return app.exec();
}
