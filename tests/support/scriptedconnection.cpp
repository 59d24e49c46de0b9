/*
 * Plays a scripted peer on a private clock. Each successful write takes the next queued reply and
 * schedules its chunks at due times that add up. collect moves the chunks that are due into the
 * input buffer unless replies are held, and read drains that buffer. Public counters and the
 * writes list record the calls for tests to check. close drops both scheduled and arrived bytes,
 * while clear drops only what has arrived so far.
 */
#include "scriptedconnection.h"

#include <QThread>

#include <cstring>

ScriptedConnection::ScriptedConnection(LinkType type) : Connection(type)
{
    // Every due time is measured from here, so it is relative to the connection's creation.
    m_clock.start();
}

void ScriptedConnection::addReply(const QList<Chunk> &chunks)
{
    m_replies.append(chunks);
}

void ScriptedConnection::addReply(const QByteArray &bytes, int delayMs)
{
    m_replies.append({Chunk{bytes, delayMs}});
}

void ScriptedConnection::failOpens(int count)
{
    m_openFailures = count;
}

void ScriptedConnection::failWrites(int count)
{
    m_writeFailures = count;
}

void ScriptedConnection::holdReplies()
{
    m_held = true;
}

void ScriptedConnection::releaseReplies()
{
    m_held = false;
}

bool ScriptedConnection::open()
{
    ++openCalls;
    // A positive count fails this call and uses one up; at zero every open succeeds.
    if (m_openFailures > 0) {
        --m_openFailures;
        return false;
    }
    m_open = true;
    return true;
}

void ScriptedConnection::close()
{
    ++closeCalls;
    m_open = false;
    m_onTheWay.clear();
    m_input.clear();
}

bool ScriptedConnection::isOpen()
{
    return m_open;
}

bool ScriptedConnection::flush()
{
    return m_open;
}

bool ScriptedConnection::clear()
{
    ++clearCalls;
    // Collecting first discards the bytes due by now as well; chunks due later stay scheduled and
    // can still arrive after the clear.
    collect();
    m_input.clear();
    return m_open;
}

bool ScriptedConnection::write(const char *data, int length)
{
    // Recorded before any check, so writes on a closed link or scripted to fail show up too.
    writes.append(QByteArray(data, length));
    if (!m_open)
        return false;
    if (m_writeFailures > 0) {
        --m_writeFailures;
        return false;
    }
    if (!m_replies.isEmpty()) {
        // Delays add up from the write: chunks of 5 and 10 ms written at 100 ms fall due at 105
        // and 115.
        qint64 due = m_clock.elapsed();
        for (const Chunk &chunk : m_replies.takeFirst()) {
            due += chunk.delayMs;
            // Kept in order of arrival, also when an earlier reply is still on its way.
            auto at = m_onTheWay.end();
            // Walks back only past later arrivals, so chunks with equal due times keep the order
            // they were added.
            while (at != m_onTheWay.begin() && (at - 1)->dueMs > due)
                --at;
            m_onTheWay.insert(at, Arrival{due, chunk.bytes});
        }
    }
    return true;
}

int ScriptedConnection::read(char *buffer, int maxLength)
{
    if (!m_open)
        return 0;
    collect();
    if (m_input.isEmpty()) {
        // A real link waits a little for bytes rather than return at once.
        QThread::msleep(1);
        collect();
    }
    const int count = qMin(maxLength, m_input.size());
    if (count > 0) {
        std::memcpy(buffer, m_input.constData(), count);
        m_input.remove(0, count);
    }
    return count;
}

void ScriptedConnection::moveToThread(QThread *thread)
{
    ++moveToThreadCalls;
    movedTo = thread;
}

void ScriptedConnection::collect()
{
    if (m_held)
        return;
    const qint64 now = m_clock.elapsed();
    while (!m_onTheWay.isEmpty() && m_onTheWay.first().dueMs <= now)
        m_input.append(m_onTheWay.takeFirst().bytes);
}
