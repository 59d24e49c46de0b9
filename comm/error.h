#ifndef ERROR_H
#define ERROR_H

#include <QString>

// The error a failed request returns. It is made on the heap by the protocol object and
// handed to the caller, who owns it and deletes it through the virtual destructor. The
// texts are fixed English texts and are never translated.
class Error
{
public:
    Error(int code, const QString &message);
    virtual ~Error() = default;
    // Tells the class apart: 0 here, a value of its own in each subclass.
    virtual int typeId() const;

    int code;
    QString message;
};

// A reply that did not come in time, or came corrupted or malformed.
class ProtocolError : public Error
{
public:
    enum
    {
        TypeId = 0x1000
    };
    enum Code
    {
        Timeout = 0,
        InvalidChecksum = 1,
        InvalidResponseFormat = 2
    };

    using Error::Error;
    int typeId() const override;
};

// The link could not be opened or did not take the whole request.
class ConnectionError : public Error
{
public:
    enum
    {
        TypeId = 0x1010
    };
    enum Code
    {
        CouldNotOpenPort = 0,
        PortError = 1
    };

    using Error::Error;
    int typeId() const override;
};

// The device answered with a Modbus exception; code is the exception code, 1 to 8, or 0
// for any code the table does not know.
class ModbusError : public Error
{
public:
    enum
    {
        TypeId = 0x2000
    };

    using Error::Error;
    int typeId() const override;
};

// A ConnectionError of code c takes entry c, a ProtocolError of code c entry c + 2.
extern const char *const communicationErrorText[5];
// Indexed by the exception code; entry 0 serves every code outside 1 to 8.
extern const char *const modbusExceptionText[9];

#endif // ERROR_H
