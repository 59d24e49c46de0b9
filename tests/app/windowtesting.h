#ifndef WINDOWTESTING_H
#define WINDOWTESTING_H

// Shared by the window tests: an isolated settings store and current
// directory, firmware files, label colours and answers to modal dialogs.

#include "version.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>

// A settings store and a current directory of the test's own. The settings
// store's location is fixed by the first QSettings made in the process, so
// setUp must run before any window is built.
class WindowTestEnvironment
{
public:
    bool setUp()
    {
        if (!config.isValid() || !work.isValid())
            return false;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QCoreApplication::setOrganizationName("QuelmLoaderTests");
        QCoreApplication::setApplicationName(
            QFileInfo(QCoreApplication::applicationFilePath()).baseName());
        return QDir::setCurrent(work.path());
    }

    // Empties the settings store and the current directory.
    void reset()
    {
        QSettings settings;
        settings.clear();
        settings.sync();
        QDir dir(work.path());
        for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }

    QString path(const QString &name) const { return work.filePath(name); }

private:
    QTemporaryDir config;
    QTemporaryDir work;
};

// The fields a firmware description file carries.
struct FirmwareFields
{
    int type = 3;
    uint cpu = 1;
    QString hard = "1.0";
    QString boot = "1.2";
    QString soft = "2.5";
    QString date = "26.08.2017";
};

// Writes a firmware description file; a key named in `omit` is left out.
inline bool writeDescription(const QString &path, const FirmwareFields &f,
                             const QString &omit = QString())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QList<QPair<QString, QString>> keys = {{"device/id", QString::number(f.type)},
                                                 {"mcu/id", QString::number(f.cpu)},
                                                 {"hard/version", f.hard},
                                                 {"boot/version", f.boot},
                                                 {"soft/version", f.soft},
                                                 {"soft/date", f.date}};
    QString text;
    for (const auto &key : keys) {
        if (key.first == omit)
            continue;
        const QStringList parts = key.first.split('/');
        text += QString("[%1]\n%2=%3\n").arg(parts[0], parts[1], key.second);
    }
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

inline bool writeImage(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("\x01\x02\x03") == 3;
}

inline Version makeVersion(int major, int minor, int day = 1, int month = 1, int year = 2048)
{
    Version v;
    v.major = quint8(major);
    v.minor = quint8(minor);
    v.date.setDay(uint(day));
    v.date.setMonth(uint(month));
    v.date.setYear(uint(year - 2000));
    return v;
}

// The text colour a label was given for every colour group, or an invalid
// colour when the groups differ (as in a palette nobody set).
inline QColor labelColor(const QWidget *label)
{
    const QPalette &p = label->palette();
    const QRgb active = p.color(QPalette::Active, QPalette::WindowText).rgba();
    if (p.color(QPalette::Inactive, QPalette::WindowText).rgba() != active ||
        p.color(QPalette::Disabled, QPalette::WindowText).rgba() != active)
        return QColor();
    return QColor::fromRgba(active);
}

// Closes a modal dialog as its user would: a message box with its Ok button,
// any other dialog by rejecting it.
inline void closeModal(QWidget *modal)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (box && box->button(QMessageBox::Ok))
        box->button(QMessageBox::Ok)->click();
    else
        QMetaObject::invokeMethod(modal, "reject");
}

// Calls `look` with the next modal dialog once it is open, from inside the
// dialog's own event loop, and then closes the dialog unless `look` has
// already answered it. Watches only while it exists, so that a dialog that
// never came cannot reach a later test.
class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(QWidget *)> look)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, look]() {
            QPointer<QWidget> modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            timer.stop();
            look(modal);
            if (modal && modal->isVisible())
                closeModal(modal);
        });
        timer.start();
    }

private:
    QTimer timer;
};

#endif // WINDOWTESTING_H
