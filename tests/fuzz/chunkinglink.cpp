#include "chunkinglink.h"

#include <sanitizer/asan_interface.h>

#include <cstring>

ChunkingLink::ChunkingLink(LinkType type) : ScriptedConnection(type) {}

void ChunkingLink::addChunkedReply(const QList<QByteArray> &chunks)
{
    QList<Chunk> script;
    QList<int> sizes;
    QByteArray whole;
    for (const QByteArray &chunk : chunks) {
        if (chunk.isEmpty())
            continue;
        // No delay: the whole reply is there as soon as the request is written.
        script.append(Chunk{chunk, 0});
        sizes.append(chunk.size());
        whole += chunk;
    }
    addReply(script);
    m_queuedSizes.append(sizes);
    m_queuedReplies.append(whole);
}

QByteArray ChunkingLink::lastReply() const
{
    return m_lastReply;
}

void ChunkingLink::close()
{
    ScriptedConnection::close();
    m_unread.clear();
}

bool ChunkingLink::clear()
{
    const bool open = ScriptedConnection::clear();
    m_unread.clear();
    return open;
}

bool ChunkingLink::write(const char *data, int length)
{
    // The script hands a reply to every write that succeeds while one is queued.
    const bool sent = ScriptedConnection::write(data, length);
    if (sent && !m_queuedSizes.isEmpty()) {
        m_unread += m_queuedSizes.takeFirst();
        m_lastReply = m_queuedReplies.takeFirst();
    }
    return sent;
}

int ChunkingLink::read(char *buffer, int maxLength)
{
    const int limit = qMax(0, m_unread.isEmpty() ? maxLength : qMin(maxLength, m_unread.first()));
    QByteArray piece(limit, Qt::Uninitialized);
    const int count = ScriptedConnection::read(piece.data(), limit);
    if (count > 0) {
        // The reader may keep the bytes it has not been given poisoned, so that looking at
        // them is reported; the bytes delivered become readable.
        ASAN_UNPOISON_MEMORY_REGION(buffer, count);
        std::memcpy(buffer, piece.constData(), count);
        m_unread.first() -= count;
        if (m_unread.first() == 0)
            m_unread.removeFirst();
    }
    return count;
}
