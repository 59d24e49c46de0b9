#include <QCoreApplication>
#include <QSerialPortInfo>

#include <cstdio>

// Prints the serial port names that Qt finds on this machine, one a line: the names
// that QuelmLoader offers in its port list.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        std::printf("%s\n", qPrintable(port.portName()));
    return 0;
}
