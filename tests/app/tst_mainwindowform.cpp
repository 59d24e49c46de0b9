/*
 * Checks the form that the generated Ui_MainWindow builds on a bare QMainWindow, without
 * MainWindow's own logic. It covers the widgets it creates, their cells in the grid, their
 * starting values, fonts, size policies and icons, and the fixed placement of the grid. init runs
 * before every test function: it builds a fresh window and applies setupUi to it. cleanup destroys
 * that window afterwards, so no test sees changes made by another. The one resize test shows the
 * window; every other test only reads properties of a window that is never shown.
 */
#include "ui_mainwindow.h"

#include <QFont>
#include <QGridLayout>
#include <QLayoutItem>
#include <QMainWindow>
#include <QRect>
#include <QSizePolicy>
#include <QStringList>
#include <QTest>

#include <memory>

// The form on a plain QMainWindow: what it builds, where, and with which
// settings, independent of the window's logic.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keepsAGivenWindowName();
    void gridHoldsEveryItemInItsCell();
    void startsWithTheFormsValues();
    void netAddressIsLimited_data();
    void netAddressIsLimited();
    void valueAndTitleLabelsAreBold();
    void iconButtonsHaveFixedSizeAndCompiledInIcons();
    void gridKeepsItsGeometryWhenTheWindowIsResized();

private:
    std::unique_ptr<QMainWindow> window;
    // Holds pointers into the current window's widgets, so it is only valid between init and
    // cleanup; each init overwrites every pointer through setupUi.
    Ui_MainWindow ui;
};

void TestMainWindowForm::init()
{
    window = std::make_unique<QMainWindow>();
    ui.setupUi(window.get());
}

void TestMainWindowForm::cleanup()
{
    window.reset();
}

void TestMainWindowForm::keepsAGivenWindowName()
{
    // setupUi names an unnamed window "MainWindow"; the second half uses a separate window and
    // form object to show that a name set beforehand is kept.
    QCOMPARE(window->objectName(), QString("MainWindow"));

    QMainWindow named;
    named.setObjectName("Loader");
    Ui_MainWindow other;
    other.setupUi(&named);
    QCOMPARE(named.objectName(), QString("Loader"));
}

void TestMainWindowForm::gridHoldsEveryItemInItsCell()
{
    struct Cell
    {
        const char *name;
        int row, column, rows, columns;
    };
    // In creation order, which is also the order in which the grid holds them.
    const Cell cells[] = {
        {"label_24", 8, 6, 1, 2},
        {"label_23", 7, 6, 1, 2},
        {"label_19", 3, 6, 1, 2},
        {"label_22", 6, 6, 1, 2},
        {"label_20", 4, 6, 1, 2},
        {"label_21", 5, 6, 1, 2},
        {"lblSerialxx", 9, 6, 1, 2},
        {"label_26", 10, 6, 1, 2},
        {"pbSaveFirmware", 12, 8, 1, 3},
        {"cbxCom", 1, 6, 1, 1},
        {"pbRestart", 12, 7, 1, 1},
        {"", 12, 6, 1, 1},
        {"label_2", 0, 6, 1, 1},
        {"leTCP_IP", 1, 7, 1, 1},
        {"rbtTCP_IP", 0, 7, 1, 1},
        {"leFirmware", 1, 0, 1, 3},
        {"pbHelp", 12, 0, 1, 1},
        {"line", 11, 0, 1, 11},
        {"", 12, 1, 1, 4},
        {"lblManufacturer", 8, 8, 1, 3},
        {"lblAppVersDev", 7, 8, 1, 3},
        {"lblDate", 10, 8, 1, 3},
        {"pbFileUpdate", 1, 4, 1, 1},
        {"line_2", 0, 5, 11, 1},
        {"label", 0, 0, 1, 2},
        {"lblTypeDev", 3, 8, 1, 3},
        {"line_4", 2, 6, 1, 5},
        {"pbOpen", 1, 3, 1, 1},
        {"line_3", 2, 0, 1, 5},
        {"label_3", 3, 0, 1, 2},
        {"lblTypeFirm", 3, 2, 1, 3},
        {"lblBoardVersFirm", 5, 2, 1, 3},
        {"label_4", 4, 0, 1, 2},
        {"lblCpuFirm", 4, 2, 1, 3},
        {"label_7", 7, 0, 1, 2},
        {"lblCpuDev", 4, 8, 1, 3},
        {"lblBoardVersDev", 5, 8, 1, 3},
        {"label_6", 6, 0, 1, 2},
        {"label_5", 5, 0, 1, 2},
        {"lblSerial", 9, 8, 1, 3},
        {"lblBootVersDev", 6, 8, 1, 3},
        {"lblAppVersFirm", 7, 2, 1, 3},
        {"lblBootVersFirm", 6, 2, 1, 3},
        {"pbDevUpdate", 1, 10, 1, 1},
        {"label_8", 0, 8, 1, 1},
        {"spbNetAdr", 0, 9, 1, 2},
        {"cbxBaud", 1, 8, 1, 2},
    };
    QGridLayout *grid = ui.gridLayout_2;
    // Checking the count first keeps the loop from indexing past the end of cells when the form
    // gains or loses an item.
    QCOMPARE(grid->count(), int(std::size(cells)));
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem *item = grid->itemAt(i);
        // Spacer items have no widget, so their expected name in the table is the empty string:
        // the entries at (12,6) and (12,1) spanning four columns.
        const QString name = item->widget() ? item->widget()->objectName() : QString();
        // Every item is either a widget or a spacer, so a nested layout would fail here, reported
        // with its index.
        QVERIFY2(item->widget() || item->spacerItem(), qPrintable(QString::number(i)));
        QCOMPARE(name, QString(cells[i].name));
        // No item carries its own alignment; each fills its cell as the layout sizes it.
        QCOMPARE(item->alignment(), Qt::Alignment());
        int row, column, rows, columns;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        // Packing the four values into one QRect compares position and span in a single check and
        // prints all four on a mismatch.
        QCOMPARE(QRect(column, row, columns, rows),
                 QRect(cells[i].column, cells[i].row, cells[i].columns, cells[i].rows));
        // The grid's widgets are children of layoutWidget, not of centralWidget directly.
        if (item->widget())
            QCOMPARE(item->widget()->parentWidget(), ui.layoutWidget);
    }
    QCOMPARE(ui.horizontalSpacer->sizeHint(), QSize(40, 20));
    QCOMPARE(ui.horizontalSpacer_2->sizeHint(), QSize(268, 20));
    QCOMPARE(ui.horizontalSpacer_2->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(ui.line_2->frameShape(), QFrame::VLine);
    QCOMPARE(ui.line->frameShape(), QFrame::HLine);
    QCOMPARE(ui.line->frameShadow(), QFrame::Sunken);
}

void TestMainWindowForm::startsWithTheFormsValues()
{
    QCOMPARE(window->size(), QSize(712, 353));
    QCOMPARE(window->windowTitle(), QString("QuelmLoader"));
    QCOMPARE(window->centralWidget(), ui.centralWidget);
    // centralWidget has no layout, so layoutWidget keeps the geometry the form gives it instead of
    // following the window; the resize test at the end depends on this.
    QVERIFY(!ui.centralWidget->layout());
    QCOMPARE(window->statusBar(), ui.statusBar);

    QCOMPARE(ui.cbxBaud->count(), 6);
    const QStringList rates = {"4800", "9600", "19200", "38400", "57600", "115200"};
    for (int i = 0; i < rates.size(); ++i)
        QCOMPARE(ui.cbxBaud->itemText(i), rates[i]);
    // Index 5 is "115200", the last of the six rates listed above.
    QCOMPARE(ui.cbxBaud->currentIndex(), 5);
    QVERIFY(!ui.cbxBaud->isEditable());
    QCOMPARE(ui.cbxCom->count(), 0);
    QCOMPARE(ui.leFirmware->text(), QString());
    QCOMPARE(ui.leTCP_IP->inputMask(), QString("000.000.000.000"));
    // The mask's "0" positions accept an optional digit, and the form's text fills all twelve, so
    // the display shows no blanks.
    QCOMPARE(ui.leTCP_IP->displayText(), QString("192.168.001.010"));
    QCOMPARE(ui.spbNetAdr->value(), 1);
    QVERIFY(!ui.rbtTCP_IP->isChecked());
    QCOMPARE(ui.rbtTCP_IP->text(), QString("TCP/IP"));
    QCOMPARE(ui.pbHelp->text(), QString("?"));
    QCOMPARE(ui.label_8->text(), QString("Net adress:"));
    QCOMPARE(ui.pbSaveFirmware->text(), QString("Save Firmware"));

    for (QLabel *value :
         {ui.lblTypeFirm, ui.lblCpuFirm, ui.lblBoardVersFirm, ui.lblBootVersFirm, ui.lblAppVersFirm,
          ui.lblTypeDev, ui.lblCpuDev, ui.lblBoardVersDev, ui.lblBootVersDev, ui.lblAppVersDev,
          ui.lblManufacturer, ui.lblSerial, ui.lblDate})
        QVERIFY2(value->text().isEmpty(), qPrintable(value->objectName()));
    // Only the direct children of layoutWidget, which are the grid's widgets. The check uses
    // isHidden because the window is never shown, so isVisible would be false for all of them.
    for (QWidget *widget :
         ui.layoutWidget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
        QVERIFY2(!widget->isHidden(), qPrintable(widget->objectName()));
    }
}

void TestMainWindowForm::netAddressIsLimited_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("shown");
    // QSpinBox clamps setValue to its range, which these rows show is 1 to 240: 0 becomes 1 and
    // 241 becomes 240.
    QTest::newRow("below the range") << 0 << 1;
    QTest::newRow("lowest") << 1 << 1;
    QTest::newRow("highest") << 240 << 240;
    QTest::newRow("above the range") << 241 << 240;
}

void TestMainWindowForm::netAddressIsLimited()
{
    QFETCH(int, set);
    QFETCH(int, shown);
    ui.spbNetAdr->setValue(set);
    QCOMPARE(ui.spbNetAdr->value(), shown);
}

void TestMainWindowForm::valueAndTitleLabelsAreBold()
{
    QVERIFY(ui.label->font().bold());
    // 75 is QFont::Bold on Qt 5's weight scale, so these two compare the exact weight rather than
    // only bold().
    QCOMPARE(ui.label_2->font().weight(), 75);
    QCOMPARE(ui.lblDate->font().weight(), 75);
    QVERIFY(ui.lblTypeFirm->font().bold());
    QVERIFY(!ui.label_3->font().bold());
    QVERIFY(!ui.label_8->font().bold());
}

void TestMainWindowForm::iconButtonsHaveFixedSizeAndCompiledInIcons()
{
    for (QPushButton *button : {ui.pbHelp, ui.pbFileUpdate, ui.pbOpen, ui.pbDevUpdate}) {
        QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    // pbSaveFirmware is the only button here whose width may grow with its text span; the four
    // icon buttons keep their size.
    QCOMPARE(ui.pbSaveFirmware->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);

    // A missing resource would give a null icon.
    for (QPushButton *button : {ui.pbFileUpdate, ui.pbOpen, ui.pbDevUpdate}) {
        QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
        QVERIFY(button->text().isEmpty());
    }
    // Equal cache keys mean the two buttons share one icon, while pbOpen's differs; pbHelp shows
    // the text "?" and no icon.
    QCOMPARE(ui.pbDevUpdate->icon().cacheKey(), ui.pbFileUpdate->icon().cacheKey());
    QVERIFY(ui.pbOpen->icon().cacheKey() != ui.pbFileUpdate->icon().cacheKey());
    QVERIFY(ui.pbHelp->icon().isNull());
}

void TestMainWindowForm::gridKeepsItsGeometryWhenTheWindowIsResized()
{
    window->show();
    // Geometry is only settled once the window is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect grid(10, 10, 691, 301);
    QCOMPARE(ui.layoutWidget->geometry(), grid);
    const QRect saveButton = ui.pbSaveFirmware->geometry();

    for (const QSize &size : {QSize(1100, 700), QSize(400, 200)}) {
        window->resize(size);
        // A shown window can apply a resize asynchronously, so this waits until the new size is
        // reached before comparing.
        QTRY_COMPARE(window->size(), size);
        QCOMPARE(ui.layoutWidget->geometry(), grid);
        QCOMPARE(ui.pbSaveFirmware->geometry(), saveButton);
    }
}

QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
