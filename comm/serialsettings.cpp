/*
 * Builds the short framing text of a serial line from its data bits, its parity code and its stop
 * bits.
 */
#include "serialsettings.h"

QString SerialSettings::settingsText() const
{
    QChar letter;
    switch (parity) {
    case 0:
        letter = QLatin1Char('N');
        break;
    case 2:
        letter = QLatin1Char('E');
        break;
    case 3:
        letter = QLatin1Char('O');
        break;
    case 4:
        letter = QLatin1Char('S');
        break;
    case 5:
        letter = QLatin1Char('M');
        break;
    // Any parity code without a case, 1 included, shows as 'U'.
    default:
        letter = QLatin1Char('U');
        break;
    }
    // For example, 7 data bits, parity 2 and 1 stop bit give "7E1".
    return QStringLiteral("%1%2%3").arg(QString::number(dataBits), letter,
                                        QString::number(stopBits));
}
