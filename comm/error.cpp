/*
 * Defines the fixed texts the errors carry and the type numbers that let a caller holding a base
 * pointer tell an Error's class apart before reading its code.
 */
#include "error.h"

const char *const communicationErrorText[5] = {
    "Could not open port", "Port error", "Timeout", "Invalid checksum", "Invalid response format",
};

const char *const modbusExceptionText[9] = {
    "Modbus: uncknown error",
    "Modbus: code of the function is not supported",
    "Modbus: data address specified in the request is not available",
    "Modbus: value contained in the data request is not a valid value",
    "Modbus: unrecoverable error",
    "Modbus: request is accepted and processed",
    "Modbus: slave device is busy, replay request later",
    "Modbus: function can not be processed",
    "Modbus: parity error in cleared of extended memory",
};

Error::Error(int code, const QString &message) : code(code), message(message) {}

int Error::typeId() const
{
    // The base class answers 0, which matches none of the subclasses' TypeId values.
    return 0;
}

int ProtocolError::typeId() const
{
    return TypeId;
}

int ConnectionError::typeId() const
{
    return TypeId;
}

int ModbusError::typeId() const
{
    return TypeId;
}
