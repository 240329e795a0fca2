#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Reads the entries of a password-protected archive ahead, on background threads, each with its own
// libzip handle: a WinZip AES entry costs a key derivation of its own (a thousand rounds of
// PBKDF2), which one thread would do entry after entry. An entry's bytes are held until the archive's
// owner asks for them once, then handed over and dropped; an entry read ahead with an error is not
// handed over, so the owner reads it itself and gets libzip's own account of what is wrong.
class ZipReadAhead {
public:
    // When an entry is wanted: entries of a lower rank are read ahead first, those of one rank in the
    // archive's order.
    using Rank = int (*)(const QString& name);

    // Starts threads threads on the archive at path; entries by rank (all of one rank without a
    // ranking), at most maxBytes of them (stated sizes, in the archive's order) ahead of the owner; the
    // rest are read when asked for.
    ZipReadAhead(const QString& path, const QByteArray& password, int threads, qint64 maxBytes, Rank rank = nullptr);
    // Stops and waits for the threads.
    ~ZipReadAhead();
    ZipReadAhead(const ZipReadAhead&) = delete;
    ZipReadAhead& operator=(const ZipReadAhead&) = delete;

    // Starts reading an app's skin archive ahead before anything has opened it, as early in the start
    // as its password is known. The next ZipFile on the same file with the same password, unchanged
    // since, takes the reading over (adopt); until then the returned object keeps it going.
    static std::shared_ptr<ZipReadAhead> start(const QString& path, const QByteArray& password, Rank rank = nullptr);
    // The reading ahead that start() began on this file with this password, or null.
    static std::shared_ptr<ZipReadAhead> adopt(const QString& path, const QByteArray& password);

    enum class Take {
        Yours,  // not read ahead (or not yet started, and now left to the caller): read it yourself
        Handed, // bytes holds the entry, read and checked
    };
    // The entry's bytes once its reading ahead is over; waits for a thread that is on it.
    Take take(const QString& name, QByteArray& bytes);

    // Whether every entry to be read ahead has been (or has been left to the owner).
    bool finished();
    // The names of the entries to be read ahead, in the order the threads take them up.
    QStringList readingOrder() const;

    // The threads to use: one fewer than the cores the process may run on, at least one and at most
    // three. More made start-up slower, not faster, on a machine of 15 cores: each thread's own open of
    // the archive converts every entry's time through the C library's time zone code, under one lock
    // the window's own open then waits for, and the key derivations contend in OpenSSL's shared state.
    static int defaultThreads();
    // What may be read ahead of the owner, in stated sizes; the rest is read when asked for.
    static constexpr qint64 kDefaultMaxBytes = 4 * 1024 * 1024;

private:
    enum class State { Queued, Reading, Done, Taken };
    struct Entry {
        QString name;
        quint64 index = 0;
        int rank = 0;
        State state = State::Queued;
        bool ok = false;
        QByteArray bytes;
    };

    void work();
    void stop();

    QString m_path;
    QByteArray m_password;
    QDateTime m_modified;
    qint64 m_size = -1;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<Entry> m_entries; // guarded by m_mutex
    size_t m_next = 0;            // the first entry that may still be queued
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
