<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Device ID</name>
    <message>
        <source>Quelm 3</source>
        <translation>Квелм 3</translation>
    </message>
    <message>
        <source>Quelm 4</source>
        <translation>Квелм 4</translation>
    </message>
    <message>
        <source>uncknown</source>
        <translation>Неизвестное</translation>
    </message>
</context>
<context>
    <name>Factory</name>
    <message>
        <source>QUORVENTA</source>
        <translation>Кворвента</translation>
    </message>
    <message>
        <source>uncknown</source>
        <translation>Неизвестный</translation>
    </message>
</context>
<context>
    <name>MCU</name>
    <message>
        <source>uncknown</source>
        <translation>Неизвестный</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source> from </source>
        <translation> от </translation>
    </message>
    <message>
        <source>000.000.000.000</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>115200</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>192.168.001.010</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>19200</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>38400</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4800</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>57600</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>9600</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About the program</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>QuelmLoader</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application version:</source>
        <translation>Версия прошивки:</translation>
    </message>
    <message>
        <source>Board version:</source>
        <translation>Версия платы:</translation>
    </message>
    <message>
        <source>Boot version:</source>
        <translation>Версия загрузчика:</translation>
    </message>
    <message>
        <source>CPU:</source>
        <translation>Процессор:</translation>
    </message>
    <message>
        <source>Date of manufacture:</source>
        <translation>Дата производства:</translation>
    </message>
    <message>
        <source>Device:</source>
        <translation>Прибор:</translation>
    </message>
    <message>
        <source>Firmware (*.dbf)</source>
        <translation>Прошивки (*.dbf)</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>Прошивка:</translation>
    </message>
    <message>
        <source>Manufacturer:</source>
        <translation>Производитель:</translation>
    </message>
    <message>
        <source>Net adress:</source>
        <translation>Сетевой адрес:</translation>
    </message>
    <message>
        <source>Not run write firmare</source>
        <translation>Запись прошивки не начата</translation>
    </message>
    <message>
        <source>Open firmware</source>
        <translation>Открыть прошивку</translation>
    </message>
    <message>
        <source>Restart device</source>
        <translation>Перезапустить прибор</translation>
    </message>
    <message>
        <source>Save Firmware</source>
        <translation>Записать прошивку</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Серийный номер:</translation>
    </message>
    <message>
        <source>The version of the program: </source>
        <translation>Версия программы: </translation>
    </message>
    <message>
        <source>Type device:</source>
        <translation>Тип устройства:</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
</context>
<context>
    <name>NetThread</name>
    <message>
        <source>No communication with the device</source>
        <translation>Нет связи с устройством</translation>
    </message>
    <message>
        <source>Operation completed successfully</source>
        <translation>Операция успешно завершена</translation>
    </message>
    <message>
        <source>The number of communication errors has been exceeded. Recording is interrupted.</source>
        <translation>Превышено число ошибок связи. Запись прервана.</translation>
    </message>
    <message>
        <source>Cannot open the firmware image %1. Recording is not done.</source>
        <translation>Не удалось открыть образ прошивки %1. Запись не выполнена.</translation>
    </message>
    <message>
        <source>Cannot read the firmware image %1. Recording is not done.</source>
        <translation>Не удалось прочитать образ прошивки %1. Запись не выполнена.</translation>
    </message>
    <message>
        <source>The firmware image %1 is larger than 4 GiB. Recording is not done.</source>
        <translation>Образ прошивки %1 больше 4 ГиБ. Запись не выполнена.</translation>
    </message>
</context>
</TS>