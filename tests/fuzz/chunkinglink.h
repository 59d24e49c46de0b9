#ifndef CHUNKINGLINK_H
#define CHUNKINGLINK_H

#include "scriptedconnection.h"

#include <QByteArray>
#include <QList>

// A scripted link whose replies arrive whole at the moment of the write but are read one
// chunk at a time, as if each chunk came in its own moment on the line. The chunking of a
// reply then reaches the request engine without any waiting, so a fuzz input decides it
// and every run of the same input reads the same pieces.
class ChunkingLink : public ScriptedConnection
{
public:
    explicit ChunkingLink(LinkType type);

    // Queues the reply to the next write that has none yet; no chunks is no reply.
    // Empty chunks are left out.
    void addChunkedReply(const QList<QByteArray> &chunks);
    // The whole reply taken by the last write that took one.
    QByteArray lastReply() const;

    void close() override;
    bool clear() override;
    bool write(const char *data, int length) override;
    int read(char *buffer, int maxLength) override;

private:
    // Chunk sizes of each queued reply, in step with the replies of the script.
    QList<QList<int>> m_queuedSizes;
    QList<QByteArray> m_queuedReplies;
    // Sizes of the chunks that have arrived and are not read to the end yet.
    QList<int> m_unread;
    QByteArray m_lastReply;
};

#endif // CHUNKINGLINK_H
