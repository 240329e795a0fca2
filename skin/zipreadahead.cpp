#include "skin/zipreadahead.h"

#include "skin/zipfile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <zip.h>

#include <algorithm>

namespace {

// The one reading ahead that start() began and no ZipFile has taken over yet.
std::mutex startedMutex;
std::weak_ptr<ZipReadAhead> started;

} // namespace

ZipReadAhead::ZipReadAhead(const QString& path, const QByteArray& password, int threads, qint64 maxBytes, Rank rank)
    : m_path(path), m_password(password)
{
    const QFileInfo info(path);
    m_modified = info.lastModified();
    m_size = info.size();

    // The list of entries from a handle of its own, closed again: the threads each open their own.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return; // the owner's own open says why
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    qint64 bytes = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE))
            continue;
        bytes += static_cast<qint64>(std::min<zip_uint64_t>(st.size, static_cast<zip_uint64_t>(maxBytes) + 1));
        if (bytes > maxBytes)
            break;
        Entry entry;
        entry.name = QString::fromUtf8(st.name);
        entry.index = static_cast<quint64>(i);
        entry.rank = rank ? rank(entry.name) : 0;
        m_entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
    threads = std::clamp(threads, 0, static_cast<int>(m_entries.size()));
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

ZipReadAhead::~ZipReadAhead()
{
    stop();
}

void ZipReadAhead::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_done.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

int ZipReadAhead::defaultThreads()
{
    // The calling thread reads too (what no thread has started yet), and has the window to build.
    return std::clamp(QThread::idealThreadCount() - 1, 1, 3);
}

std::shared_ptr<ZipReadAhead> ZipReadAhead::start(const QString& path, const QByteArray& password, Rank rank)
{
    auto readAhead = std::make_shared<ZipReadAhead>(path, password, defaultThreads(), kDefaultMaxBytes, rank);
    std::lock_guard lock(startedMutex);
    started = readAhead;
    return readAhead;
}

std::shared_ptr<ZipReadAhead> ZipReadAhead::adopt(const QString& path, const QByteArray& password)
{
    std::lock_guard lock(startedMutex);
    std::shared_ptr<ZipReadAhead> readAhead = started.lock();
    if (!readAhead)
        return nullptr;
    // Only the same file, unchanged, read with the same password.
    const QFileInfo info(path);
    if (QFileInfo(readAhead->m_path) != info || readAhead->m_password != password ||
        readAhead->m_modified != info.lastModified() || readAhead->m_size != info.size())
        return nullptr;
    started.reset();
    return readAhead;
}

void ZipReadAhead::work()
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(m_path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return; // whatever this thread would have read is read when asked for
    zip_set_default_password(archive, m_password.constData());
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_next < m_entries.size() && m_entries[m_next].state != State::Queued)
            ++m_next;
        if (m_stopping || m_next >= m_entries.size())
            break;
        Entry& entry = m_entries[m_next];
        entry.state = State::Reading;
        lock.unlock();
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadWrite);
        const bool ok = ZipFile::readEntry(archive, m_password, entry.index, buffer);
        buffer.close();
        lock.lock();
        // The vector does not change size once the threads run, so the entry is still where it was.
        entry.ok = ok;
        if (ok)
            entry.bytes = std::move(data);
        entry.state = State::Done;
        m_done.notify_all();
    }
    lock.unlock();
    zip_discard(archive);
}

bool ZipReadAhead::finished()
{
    std::lock_guard lock(m_mutex);
    return std::none_of(m_entries.begin(), m_entries.end(),
                        [](const Entry& e) { return e.state == State::Queued || e.state == State::Reading; });
}

QStringList ZipReadAhead::readingOrder() const
{
    QStringList names; // the list does not change once the threads run
    for (const Entry& entry : m_entries)
        names.append(entry.name);
    return names;
}

ZipReadAhead::Take ZipReadAhead::take(const QString& name, QByteArray& bytes)
{
    std::unique_lock lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.name == name; });
    if (it == m_entries.end() || it->state == State::Taken)
        return Take::Yours;
    if (it->state == State::Queued) {
        // Nobody is on it yet: the caller reads it now rather than wait for a thread.
        it->state = State::Taken;
        return Take::Yours;
    }
    m_done.wait(lock, [&] { return it->state == State::Done; });
    it->state = State::Taken;
    if (!it->ok)
        return Take::Yours; // read again by the caller, whose archive then holds libzip's reason
    bytes = std::move(it->bytes);
    it->bytes = QByteArray();
    return Take::Handed;
}
