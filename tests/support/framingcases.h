#ifndef FRAMINGCASES_H
#define FRAMINGCASES_H

#include "error.h"

#include <QByteArray>
#include <QtTest>

#include <memory>

// The steps of the table-driven framing tests, which are the same for every framing; only
// the rows differ. A row's function is 3, 4 or 16; any other value stands for function 17.
// Each verify function reads the columns its add function declared, from the current row,
// and takes a probe (ProtocolProbe) of the framing under test.

inline void addBuiltFrameColumns()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("replyLength");
}

// Builds the row's request, unit 1, and compares it and the reply length the framing then
// expects with the row's.
template <typename Probe> void verifyBuiltFrame(Probe &probe)
{
    QFETCH(int, function);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, frame);
    QFETCH(int, replyLength);

    int length = 0;
    int expected = 0;
    switch (function) {
    case 3:
        length = probe.buildReadHoldingRegisters(1, start, count);
        expected = probe.readHoldingRegistersResponseLength(count);
        break;
    case 4:
        length = probe.buildReadInputRegisters(1, start, count);
        expected = probe.readInputRegistersResponseLength(count);
        break;
    case 16:
        length = probe.buildWriteMultipleRegisters(1, start, count, data.constData());
        expected = probe.writeMultipleRegistersResponseLength();
        break;
    default:
        length = probe.buildReportSlaveId(1);
        expected = probe.reportSlaveIdResponseLength();
        break;
    }
    QCOMPARE(length, frame.size());
    QCOMPARE(probe.requestBytes(length).toHex(' '), frame.toHex(' '));
    QCOMPARE(expected, replyLength);
}

inline void addAdjustedLengthColumns()
{
    QTest::addColumn<QByteArray>("receivedSoFar");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("adjusted");
}

// The reply length the framing settles on once the row's bytes have arrived.
template <typename Probe> void verifyAdjustedLength(Probe &probe)
{
    QFETCH(QByteArray, receivedSoFar);
    QFETCH(int, current);
    QFETCH(int, adjusted);

    probe.setResponse(receivedSoFar);
    QCOMPARE(probe.adjustResponseLength(current), adjusted);
}

inline void addReplyCheckColumns()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("out");
}

// Checks the row's reply against a request to unit 1: an accepted one hands out the row's
// data, a refused one gives "Invalid response format". The probe holds whatever request
// the framing must have sent first.
template <typename Probe> void verifyReplyCheck(Probe &probe)
{
    QFETCH(int, function);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, out);

    probe.setResponse(reply);
    QByteArray output(255, '\0');
    int outLength = -1;
    std::unique_ptr<Error> error;
    switch (function) {
    case 3:
        error.reset(probe.checkReadHoldingRegisters(1, count, output.data()));
        break;
    case 4:
        error.reset(probe.checkReadInputRegisters(1, count, output.data()));
        break;
    case 16:
        error.reset(probe.checkWriteMultipleRegisters(1, start, count));
        break;
    default:
        error.reset(probe.checkReportSlaveId(1, output.data(), &outLength));
        break;
    }
    if (!accepted) {
        QVERIFY(error);
        QCOMPARE(error->typeId(), int(ProtocolError::TypeId));
        QCOMPARE(error->code, int(ProtocolError::InvalidResponseFormat));
        QCOMPARE(error->message, QStringLiteral("Invalid response format"));
        return;
    }
    QVERIFY(!error);
    if (function == 17)
        QCOMPARE(outLength, out.size());
    QCOMPARE(output.left(out.size()).toHex(' '), out.toHex(' '));
}

#endif // FRAMINGCASES_H
