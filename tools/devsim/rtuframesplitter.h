#ifndef RTUFRAMESPLITTER_H
#define RTUFRAMESPLITTER_H

#include <QByteArray>

namespace devsim {

// Cuts the bytes that arrive on a serial line into request frames. A frame is
// complete once the length its function code gives has arrived; the frames of
// other functions end only when the line falls silent.
class RtuFrameSplitter
{
public:
    // More than any Modbus RTU frame; a line that runs on without a frame
    // boundary is dropped rather than buffered without end.
    static constexpr int MaxBuffered = 512;

    // False when the bytes would overflow the buffer; the buffer is then emptied.
    bool append(const QByteArray &bytes);
    // Takes the next frame of known length that has fully arrived.
    bool takeFrame(QByteArray *frame);
    // Takes what is left once the line is silent: a frame of a function whose
    // length is not known, or the start of a frame that never finished.
    QByteArray takeRest();
    // Whether `rest` from takeRest can be a whole frame.
    static bool lengthUnknown(const QByteArray &rest);

private:
    // The request length for the function in head[1]; 0 while the bytes that
    // tell it have not arrived, -1 when the function does not tell it.
    static int frameLength(const QByteArray &head);

    QByteArray buffer;
};

} // namespace devsim

#endif // RTUFRAMESPLITTER_H
