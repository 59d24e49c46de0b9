#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "devicedescription.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QColor;
class QProgressBar;
class QThread;
class Ui_MainWindow;

// The program's only window: the choice of firmware file and link, the firmware's
// and the device's descriptions side by side, and the requests to the worker.
// It talks to the worker only through its signals and slots; a request is always
// the link settings, then the operation, then the start of the worker thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The worker thread. While it runs, no request starts it and no firmware
    // write is begun; without a worker nothing counts as running.
    void setWorker(const QThread *worker);

    // Where the serial port names offered in cbxCom come from. The list is read
    // while the window is built; an empty function restores the system's list.
    using PortLister = std::function<QStringList()>;
    static void setPortLister(PortLister lister);

signals:
    void startConnect();
    void setDeviceSetting(int typedev, int baud, uint8_t netadr, bool TCPIpEn, const QString &tcpip,
                          const QString &portname);
    void writefile(const QString &filename);
    void rstdev();
    void writeProgress(int perc);
    void getDevDescript();

public slots:
    void SetErrMsg(const QString &mess);
    void EndOperation(const QString &mess);
    void DevDescript(DeviceDescription *DevDesc);

private slots:
    void on_pbOpen_clicked();
    void on_pbFileUpdate_clicked();
    void on_pbHelp_clicked();
    void on_pbSaveFirmware_clicked();
    void on_pbRestart_clicked();
    void on_rbtTCP_IP_toggled(bool checked);
    void on_pbDevUpdate_clicked();

private:
    void setFirmwareFileState(bool invalid);
    void fillFirmwareLabels();
    void fillDeviceLabels();
    void setLabelColor(QWidget *widget, const QColor &color);
    void compareDescriptions();
    void fillPortList(const QString &portName);
    void saveSettings();
    void readSettings();
    void readTimeSettings();
    void sendDeviceSetting();
    void startWorker();
    bool workerRunning() const;
    static QString imagePath(const QString &descriptionPath);

    Ui_MainWindow *ui;
    bool fileValid;
    bool devValid;
    bool typesMatch;
    int timeoutSetting = 300;
    int errorCountSetting = 3;
    DeviceDescription fileDesc;
    DeviceDescription devDesc;
    QProgressBar *progressBar;
    const QThread *worker = nullptr;
};

#endif // MAINWINDOW_H
