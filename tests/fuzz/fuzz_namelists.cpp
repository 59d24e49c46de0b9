// Hostile name lists: the input is the text of both "device_id.ini" and "mcu_id.ini". The
// lists are read into maps once per program; emptying the maps lets every input be read.

#include "devicenames.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

bool groupChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '-';
}

// Every group prefix is gone: no slash is left directly after a letter, digit, '_' or '-'.
bool noGroupPrefix(const QMap<QString, quint32> &names)
{
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        const QString &name = it.key();
        for (int i = 1; i < name.size(); ++i) {
            if (name[i] == QLatin1Char('/') && groupChar(name[i - 1]))
                return false;
        }
    }
    return true;
}

// The lists are looked up in the current directory, a new one for every input. The fuzzer's
// own paths are relative to the directory it started in, so that one is back before the
// input's run ends.
class ListDirectory
{
public:
    explicit ListDirectory(const QString &folder) : home(QDir::currentPath()), path(folder)
    {
        if (!QDir().mkpath(path) || !QDir::setCurrent(path))
            std::abort();
    }
    ~ListDirectory()
    {
        QDir::setCurrent(home);
        QDir(path).removeRecursively();
    }

private:
    const QString home;
    const QString path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ListDirectory here(newInputPath(QStringLiteral("%1")));
    if (!writeInput(QStringLiteral("device_id.ini"), data, size) ||
        !writeInput(QStringLiteral("mcu_id.ini"), data, size))
        std::abort();

    deviceNames.clear();
    mcuNames.clear();
    const QString device = deviceName(3);
    mcuName(0);
    if (!noGroupPrefix(deviceNames) || !noGroupPrefix(mcuNames))
        std::abort();

    // A list that was read is not read again.
    if (!deviceNames.isEmpty()) {
        QFile::remove(QStringLiteral("device_id.ini"));
        if (deviceName(3) != device)
            std::abort();
    }
    return 0;
}
