#include "mainwindow.h"
#include "netthread.h"
#include "startup.h"

#include <QApplication>
#include <QTranslator>

#include <climits>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    NetThread worker;

    // The Russian interface is installed on every system, whatever its language.
    QTranslator translator;
    translator.load(":/ql_ru.qm");
    app.installTranslator(&translator);

    // They name the settings store, which the window reads as it is built.
    QCoreApplication::setOrganizationName("QUORVENTA");
    QCoreApplication::setOrganizationDomain("quorventa.com");
    QCoreApplication::setApplicationName("QuelmLoader");

    MainWindow window;
    window.setWorker(&worker);
    window.show();
    connectWindowAndWorker(&window, &worker);

    const int exitCode = app.exec();
    // An operation cannot be cancelled: a write in progress is allowed to finish,
    // also when the window has been closed.
    worker.wait(ULONG_MAX);
    return exitCode;
}
