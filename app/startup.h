#ifndef STARTUP_H
#define STARTUP_H

class MainWindow;
class NetThread;

// Wires the window's requests to the worker and the worker's results back to
// the window, by the signatures both sides declare. The worker's signals are
// emitted in its own thread and so arrive queued in the window's.
void connectWindowAndWorker(MainWindow *window, NetThread *worker);

#endif // STARTUP_H
