#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "devicenames.h"
#include "version.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QSerialPortInfo>
#include <QSettings>
#include <QThread>

namespace {

const char programVersion[] = "2.0";
const char programDate[] = "26.08.2017";

// Colours of the comparison: a match, a device type or CPU that differs, and a
// version that differs or is not newer.
const QColor black(Qt::black);
const QColor red(Qt::red);
const QColor darkRed = QColor(Qt::red).darker(200);

MainWindow::PortLister portLister;

QStringList availablePortNames()
{
    if (portLister)
        return portLister();
    QStringList names;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        names.append(port.portName());
    return names;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), fileValid(false), devValid(false),
      typesMatch(false), progressBar(nullptr)
{
    ui->setupUi(this);
    readSettings();
    readTimeSettings();
    ui->pbSaveFirmware->setEnabled(false);
    // Offered once a firmware write has ended.
    ui->pbRestart->hide();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::setWorker(const QThread *worker)
{
    this->worker = worker;
}

void MainWindow::setPortLister(PortLister lister)
{
    portLister = std::move(lister);
}

void MainWindow::SetErrMsg(const QString &mess)
{
    ui->statusBar->showMessage(mess, 4000);
}

void MainWindow::EndOperation(const QString &mess)
{
    if (progressBar) {
        disconnect(this, &MainWindow::writeProgress, progressBar, &QProgressBar::setValue);
        ui->statusBar->removeWidget(progressBar);
        delete progressBar;
        progressBar = nullptr;
    }
    ui->statusBar->showMessage(mess, 4000);
    ui->pbRestart->setVisible(true);
}

void MainWindow::DevDescript(DeviceDescription *DevDesc)
{
    // The record belongs to the worker and is overwritten by its next read.
    devDesc = *DevDesc;
    devValid = true;
    fillDeviceLabels();
    compareDescriptions();
}

void MainWindow::on_pbOpen_clicked()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Open firmware"), QString(), tr("Firmware (*.dbf)"));
    if (fileName.isEmpty())
        return;
    ui->leFirmware->setText(fileName);
    on_pbFileUpdate_clicked();
    readTimeSettings();
}

void MainWindow::on_pbFileUpdate_clicked()
{
    const QString path = ui->leFirmware->text();
    const bool valid =
        QFileInfo::exists(path) && QFile::exists(imagePath(path)) && fileDesc.loadFromIni(path);
    fileValid = valid;
    setFirmwareFileState(!valid);
    if (fileValid)
        fillFirmwareLabels();
    compareDescriptions();
}

void MainWindow::on_pbHelp_clicked()
{
    QMessageBox::about(this, tr("About the program"),
                       tr("The version of the program: ") + programVersion + tr(" from ") +
                           programDate);
}

void MainWindow::on_pbSaveFirmware_clicked()
{
    saveSettings();
    compareDescriptions();
    if (!typesMatch) {
        QMessageBox::warning(this, tr("Warning"), tr("Not run write firmare"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        return;
    }

    // A finished write may still have its end message queued for this window;
    // take it now, so that its bar is gone before the new one is added. A
    // description that was still queued is compared on delivery, and a device
    // of another type must not get this firmware.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (!typesMatch || workerRunning())
        return;

    progressBar = new QProgressBar;
    // The status bar is as tall as a line of its text unless a widget needs more;
    // a taller bar would grow it and push the form's bottom row out of the window.
    progressBar->setMaximumHeight(ui->statusBar->fontMetrics().height());
    ui->statusBar->addWidget(progressBar, 0);
    connect(this, &MainWindow::writeProgress, progressBar, &QProgressBar::setValue);

    sendDeviceSetting();
    emit writefile(imagePath(ui->leFirmware->text()));
    startWorker();
}

void MainWindow::on_pbRestart_clicked()
{
    sendDeviceSetting();
    emit rstdev();
    startWorker();
}

void MainWindow::on_rbtTCP_IP_toggled(bool checked)
{
    ui->cbxBaud->setVisible(!checked);
    ui->cbxCom->setVisible(!checked);
    ui->leTCP_IP->setVisible(checked);
}

void MainWindow::on_pbDevUpdate_clicked()
{
    // The shown description stays until the new one arrives, but no write may
    // rely on it before then.
    devValid = false;
    sendDeviceSetting();
    emit getDevDescript();
    startWorker();
}

void MainWindow::setFirmwareFileState(bool invalid)
{
    QPalette palette = ui->leFirmware->palette();
    const QColor color = invalid ? red : QGuiApplication::palette().color(QPalette::Text);
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(color));
    ui->leFirmware->setPalette(palette);
    if (invalid) {
        ui->lblTypeFirm->clear();
        ui->lblCpuFirm->clear();
        ui->lblBootVersFirm->clear();
        ui->lblBoardVersFirm->clear();
        ui->lblAppVersFirm->clear();
    }
}

void MainWindow::fillFirmwareLabels()
{
    ui->lblTypeFirm->setText(deviceName(fileDesc.type));
    ui->lblCpuFirm->setText(mcuName(fileDesc.cpu));
    ui->lblBoardVersFirm->setText(versionText(fileDesc.hard));
    ui->lblBootVersFirm->setText(versionText(fileDesc.boot));
    ui->lblAppVersFirm->setText(versionDateText(fileDesc.soft));
}

void MainWindow::fillDeviceLabels()
{
    ui->lblTypeDev->setText(deviceName(devDesc.type));
    ui->lblCpuDev->setText(mcuName(devDesc.cpu));
    ui->lblBoardVersDev->setText(versionText(devDesc.hard));
    ui->lblBootVersDev->setText(versionText(devDesc.boot));
    ui->lblAppVersDev->setText(versionDateText(devDesc.soft));
    ui->lblManufacturer->setText(factoryName(devDesc.manufacturer));
    ui->lblSerial->setText(QString::number(devDesc.serial, 10));
    ui->lblDate->setText(dateText(devDesc.dateOfManufacture));
}

void MainWindow::setLabelColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(color));
    widget->setPalette(palette);
}

void MainWindow::compareDescriptions()
{
    if (fileValid && devValid) {
        typesMatch = fileDesc.type == devDesc.type;
        const QColor &typeColor = typesMatch ? black : red;
        setLabelColor(ui->lblTypeFirm, typeColor);
        setLabelColor(ui->lblTypeDev, typeColor);

        const QColor &cpuColor = fileDesc.cpu == devDesc.cpu ? black : red;
        setLabelColor(ui->lblCpuFirm, cpuColor);
        setLabelColor(ui->lblCpuDev, cpuColor);

        const QColor &boardColor = sameMajorMinor(fileDesc.hard, devDesc.hard) ? black : darkRed;
        setLabelColor(ui->lblBoardVersFirm, boardColor);
        setLabelColor(ui->lblBoardVersDev, boardColor);

        const QColor &bootColor = sameMajorMinor(fileDesc.boot, devDesc.boot) ? black : darkRed;
        setLabelColor(ui->lblBootVersFirm, bootColor);
        setLabelColor(ui->lblBootVersDev, bootColor);

        // Only a firmware that counts as newer than the device's is shown as fine.
        const QColor &appColor = isNewer(fileDesc.soft, devDesc.soft) ? black : darkRed;
        setLabelColor(ui->lblAppVersFirm, appColor);
        setLabelColor(ui->lblAppVersDev, appColor);
    } else {
        typesMatch = false;
        setLabelColor(ui->lblTypeFirm, black);
        setLabelColor(ui->lblTypeDev, black);
        setLabelColor(ui->lblCpuFirm, black);
        setLabelColor(ui->lblCpuDev, black);
    }
    // Only the device type decides whether the firmware may be written.
    ui->pbSaveFirmware->setEnabled(typesMatch);
}

void MainWindow::fillPortList(const QString &portName)
{
    ui->cbxCom->clear();
    for (const QString &name : availablePortNames()) {
        ui->cbxCom->addItem(name);
        if (name == portName)
            ui->cbxCom->setCurrentIndex(ui->cbxCom->count() - 1);
    }
}

void MainWindow::saveSettings()
{
    QSettings settings;
    settings.setValue("Geometry", saveGeometry());
    settings.setValue("Firmware/Path", ui->leFirmware->text());
    settings.setValue("Port/TCPEn", ui->rbtTCP_IP->isChecked());
    settings.setValue("Port/Name", ui->cbxCom->currentText());
    settings.setValue("Port/Rate", ui->cbxBaud->currentText().toInt(nullptr, 10));
    settings.setValue("Port/IPAdr", ui->leTCP_IP->text());
    settings.setValue("Port/NetAdr", ui->spbNetAdr->value());
}

void MainWindow::readSettings()
{
    QSettings settings;
    restoreGeometry(settings.value("Geometry").toByteArray());
    ui->leFirmware->setText(settings.value("Firmware/Path", QString()).toString());
    ui->rbtTCP_IP->setChecked(settings.value("Port/TCPEn", false).toBool());
    fillPortList(settings.value("Port/Name", "Com1").toString());
    // A rate that is not offered leaves the form's choice.
    ui->cbxBaud->setCurrentText(QString("%1").arg(settings.value("Port/Rate", 57600).toInt()));
    ui->leTCP_IP->setText(settings.value("Port/IPAdr", "192.168.1.10").toString());
    ui->spbNetAdr->setValue(settings.value("Port/NetAdr", 1).toInt());
    // Setting the check state emits toggled only when it changes.
    on_rbtTCP_IP_toggled(ui->rbtTCP_IP->isChecked());
}

void MainWindow::readTimeSettings()
{
    QSettings settings("dev_timesetting.ini", QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return;
    settings.beginGroup(deviceName(devDesc.type));
    timeoutSetting = settings.value("timeout", 300).toInt();
    errorCountSetting = settings.value("errorcount", 3).toInt();
}

void MainWindow::sendDeviceSetting()
{
    // Both links' values are sent whichever is chosen; the worker picks its own.
    emit setDeviceSetting(devDesc.type, ui->cbxBaud->currentText().toInt(nullptr, 10),
                          uint8_t(ui->spbNetAdr->value() & 0xFF), ui->rbtTCP_IP->isChecked(),
                          ui->leTCP_IP->text(), ui->cbxCom->currentText());
}

void MainWindow::startWorker()
{
    // A start while the worker runs would be ignored by the thread anyway.
    if (workerRunning())
        return;
    // A finished run may still have results queued for this window (its
    // description, its end message). They refer to the worker's record, so
    // they are taken before a new run can start and overwrite it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    emit startConnect();
}

bool MainWindow::workerRunning() const
{
    return worker && worker->isRunning();
}

QString MainWindow::imagePath(const QString &descriptionPath)
{
    // The image lies beside the description and is named up to the first dot:
    // fw/board.new.dbf goes with fw/board.cbf.
    const QFileInfo info(descriptionPath);
    return info.absolutePath() + "/" + info.baseName() + ".cbf";
}
