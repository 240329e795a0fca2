#include "net/httpclient.h"
#include "tests/appfixture.h"
#include "tests/foldersnapshot.h"
#include "thumbnails/pictureloader.h"
#include "thumbnails/threadhandoff.h"
#include "thumbnails/thumbnailcache.h"
#include "thumbnails/thumbnailfetcher.h"

#include <QBuffer>
#include <QDir>
#include <QHostInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

QByteArray makeJpeg(int seed)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A JPEG whose header claims a picture of width x height over the body of a small one: more than any
// picture may be decoded at.
QByteArray jpegClaiming(int seed, quint16 width, quint16 height)
{
    QByteArray bytes = makeJpeg(seed);
    const qsizetype frame = bytes.indexOf(QByteArray::fromHex("FFC0"));
    if (frame < 0)
        return {};
    // FF C0, length (2), precision (1), height (2), width (2).
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xFF);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xFF);
    return bytes;
}

// The permission bits of a file or folder (0755), -1 when it is not there.
int modeOf(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

std::string toStd(const QByteArray& bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// A picture server on 127.0.0.1 with faults chosen per item id. It records every request path and
// the client port of each, so the number of connections the lists used can be counted.
class PictureServer {
public:
    PictureServer()
    {
        m_server.set_keep_alive_max_count(1000);
        m_server.set_tcp_nodelay(true);
        m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard guard(m_lock);
            m_ports.insert(request.remote_port);
            m_paths.append(QString::fromStdString(request.path));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        m_server.Get(R"(/pic/([^/]*)\.jpg_b\.jpg)",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         serve(QString::fromStdString(request.matches[1]), response);
                     });
        m_server.Get(R"(/plain/([^/]*)\.jpg_b\.jpg)",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         response.set_content(toStd(picture(QString::fromStdString(request.matches[1]))), "image/jpeg");
                     });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is a no-op until the loop runs, so a server stopped too early would never end.
        while (m_port > 0 && !m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PictureServer()
    {
        Quit = true;
        m_server.stop();
        m_thread.join();
    }

    int portNumber() const { return m_port; }
    QString url(const QString& id) const
    {
        return QStringLiteral("http://127.0.0.1:%1/pic/%2.jpg").arg(m_port).arg(id);
    }
    static QByteArray picture(const QString& id) { return makeJpeg(id.toInt()); }
    void setFault(const QString& id, const QString& fault)
    {
        std::lock_guard guard(m_lock);
        m_faults.insert(id, fault);
    }
    // The ids asked for, each once, in the order of their first request (a redirect chain for one id,
    // or one id asked for again, counts once).
    QStringList requestedIds() const
    {
        static const QRegularExpression pattern(QStringLiteral("^/(?:pic|plain)/([^/]*)\\.jpg_b\\.jpg$"));
        std::lock_guard guard(m_lock);
        QStringList ids;
        for (const QString& path : m_paths) {
            const QString id = pattern.match(path).captured(1);
            if (!ids.contains(id))
                ids.append(id);
        }
        return ids;
    }
    int requestCount() const
    {
        std::lock_guard guard(m_lock);
        return int(m_paths.size());
    }
    int connections() const
    {
        std::lock_guard guard(m_lock);
        return int(m_ports.size());
    }

    std::atomic<bool> slowStarted{false};
    std::atomic<bool> slowEnded{false};

private:
    void serve(const QString& id, httplib::Response& response)
    {
        QString fault;
        {
            std::lock_guard guard(m_lock);
            fault = m_faults.value(id);
        }
        const QByteArray jpeg = picture(id);
        if (fault == u"404" || fault == u"500") {
            response.status = fault.toInt();
            response.set_content("no picture here", "text/plain");
        } else if (fault == u"gif") {
            response.set_content(toStd(QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401"
                                                           "0000000002c00000000010001000002024401003b")),
                                 "image/gif");
        } else if (fault == u"delay" || fault == u"long delay") {
            std::this_thread::sleep_for(std::chrono::milliseconds(fault == u"delay" ? 50 : 1000));
            response.set_content(toStd(jpeg), "image/jpeg");
        } else if (fault == u"reset") {
            // The whole length announced, half of it sent, then the connection closed.
            response.set_content_provider(size_t(jpeg.size()), "image/jpeg",
                                          [jpeg](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0)
                                                  sink.write(jpeg.constData(), size_t(jpeg.size() / 2));
                                              return false;
                                          });
        } else if (fault == u"truncated") {
            response.set_content(toStd(jpeg.left(20)), "image/jpeg");
        } else if (fault == u"big") {
            response.set_content(toStd(jpeg + QByteArray(200 * 1024, '\0')), "image/jpeg");
        } else if (fault == u"bigchunked") {
            response.set_chunked_content_provider("image/jpeg", [jpeg](size_t, httplib::DataSink& sink) {
                if (!sink.write(jpeg.constData(), size_t(jpeg.size())))
                    return false;
                const QByteArray padding(8 * 1024, '\0');
                for (int i = 0; i < 25; ++i)
                    if (!sink.write(padding.constData(), size_t(padding.size())))
                        return false;
                sink.done();
                return true;
            });
        } else if (fault == u"slow" || fault == u"stall") {
            const bool trickle = fault == u"slow";
            response.set_chunked_content_provider("image/jpeg", [this, jpeg, trickle](size_t, httplib::DataSink& sink) {
                slowStarted = true;
                for (qsizetype i = 0; !Quit; i = (i + 1) % jpeg.size()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (trickle && !sink.write(jpeg.constData() + i, 1)) {
                        slowEnded = true;
                        return false;
                    }
                }
                return false;
            });
        } else if (fault == u"silent") {
            // Holds the request well past the client's time-out, then gives up.
            for (int i = 0; i < 300 && !Quit; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            response.status = 503;
        } else if (fault == u"moved") {
            response.set_redirect("/plain/" + id.toStdString() + ".jpg_b.jpg");
        } else if (fault == u"loop") {
            response.set_redirect("/pic/" + id.toStdString() + ".jpg_b.jpg");
        } else if (fault.startsWith(u"to ")) {
            response.set_redirect(fault.mid(3).toStdString()); // another server's address

        } else {
            response.set_content(toStd(jpeg), "image/jpeg");
        }
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> Quit{false};
    mutable std::mutex m_lock;
    QHash<QString, QString> m_faults;
    QStringList m_paths;
    std::set<int> m_ports;
};

// A port whose listener never accepts and whose accept queue is full, so the kernel drops further
// connection attempts: a client's connect runs into its time-out.
class SilentPort {
public:
    SilentPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            m_fillers.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int portNumber() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    int m_port = 0;
};

// What one worker reported, written from its thread.
struct ReadyLog {
    std::mutex lock;
    QStringList ids;
    void add(const QString& id)
    {
        std::lock_guard guard(lock);
        ids.append(id);
    }
    QStringList taken()
    {
        std::lock_guard guard(lock);
        return ids;
    }
};

// A fetcher made as the thumbnail cache makes it, plus a token its callback holds: the token expires exactly
// when the worker (and with it the callback) has been released. log holds the ids reported cached, failed
// the ids reported as failed.
struct WorkerProbe {
    ThumbnailFetcher* worker = nullptr;
    std::shared_ptr<ReadyLog> log = std::make_shared<ReadyLog>();
    std::shared_ptr<ReadyLog> failed = std::make_shared<ReadyLog>();
    std::weak_ptr<int> alive;
};

} // namespace

class TestWorkers : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_cacheDir; // ends with a slash, as the cache folder does
    std::unique_ptr<ThumbnailCache> m_cache;
    std::unique_ptr<PictureServer> m_server;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<PictureLoader> m_registry;
    NetworkLimits m_options;
    mode_t m_mask = 022;

    WorkerProbe newWorker(ThumbnailFetcher::ReadyFn extra = {})
    {
        WorkerProbe probe;
        auto token = std::make_shared<int>(0);
        probe.alive = token;
        auto log = probe.log;
        auto failed = probe.failed;
        // The limits a test set take effect for the requests from now on.
        m_http->setLimits(m_options);
        probe.worker = m_registry->newFetcher(
            m_cache.get(),
            [token, log, extra](const QString& id) {
                log->add(id);
                if (extra)
                    extra(id);
            },
            [token, failed](const QString& id) { failed->add(id); });
        return probe;
    }

    // A fetcher for the pictures of ids, queued and started.
    WorkerProbe startedWorker(const QStringList& ids, ThumbnailFetcher::ReadyFn extra = {},
                              ThumbnailFetcher::Older older = ThumbnailFetcher::Older::GiveWay)
    {
        WorkerProbe probe = newWorker(std::move(extra));
        for (const ThumbnailRequest& request : requests(ids))
            probe.worker->enqueue(request);
        probe.worker->start(older);
        return probe;
    }

    QList<ThumbnailRequest> requests(const QStringList& ids) const
    {
        QList<ThumbnailRequest> list;
        for (const QString& id : ids)
            list.append(ThumbnailRequest{id, m_server->url(id)});
        return list;
    }

    // Every entry of the cache folder, hidden ones included, so a stray temporary file shows.
    QStringList cacheEntries() const
    {
        QStringList entries =
            QDir(m_cacheDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        entries.sort();
        return entries;
    }

    static QStringList fileNames(const QStringList& ids)
    {
        QStringList names;
        for (const QString& id : ids)
            if (!names.contains(id + u".jpg"))
                names.append(id + u".jpg");
        return names;
    }

    QByteArray readCache(const QString& id) const
    {
        if (id.isEmpty())
            return {};
        QFile file(m_cacheDir + ThumbnailCache::fileName(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeCache(const QString& id, const QByteArray& bytes) const
    {
        QFile file(m_cacheDir + id + u".jpg");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

    // Waits without running the event loop, so queued calls stay queued.
    static bool waitWithoutEvents(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private Q_SLOTS:
    void init()
    {
        // The usual mask, under which a file made without a mode of its own is readable by everyone.
        m_mask = ::umask(022);
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir(m_root->path()).mkdir(QStringLiteral("temp")));
        m_cacheDir = m_root->path() + QStringLiteral("/temp/");
        m_cache = std::make_unique<ThumbnailCache>(m_cacheDir);
        m_server = std::make_unique<PictureServer>();
        QVERIFY(m_server->portNumber() > 0);
        m_options = NetworkLimits{};
        m_http = std::make_unique<HttpClient>(m_options);
        m_registry = std::make_unique<PictureLoader>(*m_http);
        m_options.maxBodyBytes = 64 * 1024;
    }

    void cleanup()
    {
        m_registry.reset();
        m_http.reset();
        m_cache.reset();
        m_server.reset();
        m_root.reset();
        ::umask(m_mask);
    }

    void runsList_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("cached");    // files present before the run (stale bytes)
        QTest::addColumn<QStringList>("faults");    // "id=fault"
        QTest::addColumn<QStringList>("requested"); // ids the server was asked for
        QTest::addColumn<QStringList>("ready");     // ids reported, as often as they were listed
        QTest::addColumn<QStringList>("stored");    // ids whose file holds the served picture
        QTest::addColumn<bool>("keptConnections");  // no fault closed a connection
        QTest::addColumn<QStringList>("failed");    // ids reported as failed, as often as they were listed

        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten.append(QString::number(5200 + i));
        QStringList nineOfTen = ten;
        nineOfTen.removeAt(2);

        const QStringList none;
        QTest::newRow("ten fresh") << ten << none << none << ten << ten << ten << true << none;
        QTest::newRow("empty list") << none << none << none << none << none << none << true << none;
        QTest::newRow("all cached") << ten.mid(0, 4) << ten.mid(0, 4) << none << none << ten.mid(0, 4) << none << true
                                    << none;
        QTest::newRow("some cached") << ten.mid(0, 5) << QStringList{ten[1], ten[3]} << none
                                     << QStringList{ten[0], ten[2], ten[4]} << ten.mid(0, 5)
                                     << QStringList{ten[0], ten[2], ten[4]} << true << none;
        // The second request for an id waits for the first one's transfer: asked for once, told twice.
        QTest::newRow("same id twice") << QStringList{ten[0], ten[1], ten[0]} << none << none << ten.mid(0, 2)
                                       << QStringList{ten[0], ten[1], ten[0]} << ten.mid(0, 2) << true << none;
        QTest::newRow("redirected") << ten.mid(0, 3) << none << QStringList{ten[1] + u"=moved"} << ten.mid(0, 3)
                                    << ten.mid(0, 3) << ten.mid(0, 3) << true << none;
        // A picture that fails for a list that asks for it twice: both rows hear of it.
        QTest::newRow("same failing id twice")
            << QStringList{ten[0], ten[1], ten[0]} << none << QStringList{ten[0] + u"=500"} << ten.mid(0, 2)
            << QStringList{ten[1]} << QStringList{ten[1]} << true << QStringList{ten[0], ten[0]};

        // The third of ten fails while the others are on their way: only that one is missing, and it
        // is reported as failed.
        const struct {
            const char* name;
            const char* fault;
            bool requested;
            bool keptConnections;
        } thirdFails[] = {
            {"third answers 404", "404", true, true},
            {"third answers 500", "500", true, true},
            {"third is a GIF", "gif", true, true},
            {"third is a cut JPEG header", "truncated", true, true},
            {"third is cut off mid-body", "reset", true, false},
            {"third over the size cap", "big", true, false},
            {"third over the cap, no length", "bigchunked", true, false},
            {"third redirects forever", "loop", true, true},
            {"third has no address", "noaddress", false, true},
            {"third cannot be written", "unwritable", true, true},
        };
        for (const auto& row : thirdFails) {
            QStringList requested = row.requested ? ten : nineOfTen;
            QTest::newRow(row.name) << ten << QStringList() << QStringList{ten[2] + u'=' + QLatin1String(row.fault)}
                                    << requested << nineOfTen << nineOfTen << row.keptConnections
                                    << QStringList{ten[2]};
        }
    }

    void runsList()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, cached);
        QFETCH(QStringList, faults);
        QFETCH(QStringList, requested);
        QFETCH(QStringList, ready);
        QFETCH(QStringList, stored);
        QFETCH(bool, keptConnections);
        QFETCH(QStringList, failed);

        const QByteArray stale("stale bytes that no worker may replace");
        for (const QString& id : cached) {
            writeCache(id, stale);
            if (QTest::currentTestFailed())
                return;
        }
        QList<ThumbnailRequest> list = requests(ids);
        QStringList expectedEntries = fileNames(stored + cached);
        for (const QString& fault : faults) {
            const QString id = fault.section(u'=', 0, 0);
            const QString kind = fault.section(u'=', 1);
            if (kind == u"noaddress") {
                for (ThumbnailRequest& request : list)
                    if (request.id == id)
                        request.pictureUrl.clear();
            } else if (kind == u"unwritable") {
                // A folder where the file should go: the download succeeds, the write cannot.
                QVERIFY(QDir(m_cacheDir).mkdir(id + u".jpg"));
                expectedEntries.append(id + u".jpg");
            } else {
                m_server->setFault(id, kind);
            }
        }

        WorkerProbe probe = newWorker();
        for (const ThumbnailRequest& request : list)
            probe.worker->enqueue(request);
        QCOMPARE(m_registry->count(), std::size_t(1));
        probe.worker->start();

        // The fetcher unregisters itself at the end and is released.
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(probe.alive.expired(), 60000);

        QCOMPARE(sorted(probe.log->taken()), sorted(ready));
        QCOMPARE(sorted(probe.failed->taken()), sorted(failed));
        QCOMPARE(sorted(m_server->requestedIds()), sorted(requested));
        if (keptConnections)
            QVERIFY(m_server->connections() <= int(PictureLoader::kMaxHostConnections));
        for (const QString& id : stored) {
            const QByteArray bytes = readCache(id);
            QCOMPARE(bytes, PictureServer::picture(id));
            QCOMPARE(modeOf(m_cacheDir + ThumbnailCache::fileName(id)), 0600); // what the user looked at is theirs
            QImage image;
            QVERIFY(image.loadFromData(bytes, "JPEG"));
            QCOMPARE(image.size(), QSize(64, 48));
        }
        for (const QString& id : cached)
            QCOMPARE(readCache(id), stale);
        expectedEntries.sort();
        QCOMPARE(cacheEntries(), expectedEntries);
        // Nothing was written beside the cache folder either.
        QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("temp")});
    }

    // Ids that are not digits (today's platform sends opaque text): each picture is stored under a
    // name made from a hash of its id, inside the cache folder, whatever the id holds; an empty id
    // names nothing.
    void oddIdsGetHashedNames()
    {
        const QStringList ids{QStringLiteral("12.5"),
                              QStringLiteral("../5201"),
                              QStringLiteral("..\\5201"),
                              QStringLiteral("a/b"),
                              QStringLiteral("Ab-3_x9KqZ"),
                              QStringLiteral("5201 "),
                              QStringLiteral("\u0661\u0662\u0663"),
                              QString()};
        WorkerProbe probe = newWorker();
        QStringList named, expected;
        for (int i = 0; i < ids.size(); ++i) {
            const QString picture = QString::number(5301 + i);
            probe.worker->enqueue(ThumbnailRequest{ids[i], m_server->url(picture)});
            if (!ids[i].isEmpty()) {
                named.append(ids[i]);
                expected.append(ThumbnailCache::fileName(ids[i]));
            }
        }
        probe.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QCOMPARE(sorted(probe.log->taken()), sorted(named));
        QCOMPARE(m_server->requestCount(), named.size());
        expected.sort();
        QCOMPARE(cacheEntries(), expected);
        for (const QString& name : expected)
            QVERIFY2(QRegularExpression(QStringLiteral("^x[0-9a-f]{32}\\.jpg$")).match(name).hasMatch(),
                     qPrintable(name));
        QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("temp")});
    }

    // The cache folder is used only when it is a real folder of the app folder's owner. In place of a
    // link (to someone's folder, or to nothing), a file, or a folder of another user, the cache says
    // why, fetches nothing, writes nothing and at exit deletes nothing, where it is or where it leads.
    void foreignCacheFolderIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link to a folder") << QStringLiteral("link") << QStringLiteral("是一个链接");
        QTest::newRow("link to nothing") << QStringLiteral("dangling") << QStringLiteral("是一个链接");
        QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("不是文件夹");
        QTest::newRow("another user's folder") << QStringLiteral("other") << QStringLiteral("属于另一个用户");
    }
    void foreignCacheFolderIsLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        tessaly::test::AppFixture fx;
        QVERIFY2(fx.writeAll(), qPrintable(fx.error));
        const QString temp = fx.appPath + QStringLiteral("temp");
        // Someone's folder, with a picture named as the cache would name it and a file of theirs.
        const QString elsewhere = kind == u"other" ? temp : m_root->path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        for (const QString& name : {QStringLiteral("5201.jpg"), QStringLiteral("notes.txt")}) {
            QFile file(elsewhere + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("theirs") == 6);
        }
        if (kind == u"link") {
            QVERIFY(QFile::link(elsewhere, temp));
        } else if (kind == u"dangling") {
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/gone"), temp));
        } else if (kind == u"file") {
            QFile file(temp);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a file") == 6);
        } else if (::chown(QFile::encodeName(temp).constData(), 65534, 65534) != 0) {
            QSKIP("only the superuser can give a folder to another user");
        }
        const QStringList before = tessaly::test::folderSnapshot(elsewhere);
        const QString linkTarget = QFileInfo(temp).symLinkTarget();

        fx.openApp();
        const QString problem = fx.thumbnails->problem();
        const QString cachePath = fx.thumbnails->path(QStringLiteral("5201"));
        ThumbnailFetcher* fetcher = fx.thumbnails->newFetcher();
        for (const ThumbnailRequest& request : requests({QStringLiteral("5201"), QStringLiteral("5202")}))
            fetcher->enqueue(request);
        fetcher->start();
        QTRY_COMPARE_WITH_TIMEOUT(fx.thumbnails->runningFetchers(), std::size_t(0), 60000);
        QCOMPARE(m_server->requestCount(), 0);
        QVERIFY(!fx.settings->cacheEnabled()); // a first run: the cache would be cleared at exit
        fx.closeApp();

        QCOMPARE(tessaly::test::folderSnapshot(elsewhere), before);
        QCOMPARE(QFileInfo(temp).symLinkTarget(), linkTarget);
        QVERIFY(QFileInfo(temp).isSymLink() || QFileInfo::exists(temp));
        QVERIFY2(problem.contains(temp + u' ' + reason), qPrintable(problem));
        QVERIFY(cachePath.isEmpty()); // the rows read no picture from there either
    }

    // A page's forty pictures over at most six connections, several at once, and the next list's
    // over the same connections.
    void listsShareSixKeptConnections()
    {
        QStringList first, second;
        for (int i = 1; i <= 40; ++i) {
            first.append(QString::number(7000 + i));
            second.append(QString::number(7100 + i));
        }
        for (const QString& id : first + second)
            m_server->setFault(id, QStringLiteral("delay"));
        WorkerProbe probe = startedWorker(first);
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QCOMPARE(sorted(probe.log->taken()), sorted(first));
        QCOMPARE(m_server->requestCount(), 40);
        // Forty answers 50 ms late each came back in far fewer than forty turns: several were on
        // their way at once, on at most six connections.
        QVERIFY(m_server->connections() > 1);
        QVERIFY(m_server->connections() <= int(PictureLoader::kMaxHostConnections));
        const int firstConnections = m_server->connections();

        WorkerProbe next = startedWorker(second);
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QCOMPARE(sorted(next.log->taken()), sorted(second));
        QCOMPARE(m_server->requestCount(), 80);
        QCOMPARE(m_server->connections(), firstConnections);
    }

    // A list started while another is still fetching, which it lets go on, goes first: the older
    // list's remaining pictures wait until the newer list's requests have all gone out.
    void newestListGoesFirst()
    {
        QStringList old, fresh;
        for (int i = 1; i <= 30; ++i)
            old.append(QString::number(7200 + i));
        for (int i = 1; i <= 5; ++i)
            fresh.append(QString::number(7300 + i));
        for (const QString& id : old)
            m_server->setFault(id, QStringLiteral("delay"));
        WorkerProbe first = startedWorker(old);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() >= 6, 60000);
        const int before = m_server->requestCount();

        WorkerProbe second = startedWorker(fresh, {}, ThumbnailFetcher::Older::Continue);
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QCOMPARE(sorted(first.log->taken()), sorted(old));
        QCOMPARE(sorted(second.log->taken()), sorted(fresh));

        // Of the old list, only what had arrived or was on its way (six at most) may come before the
        // last of the new list's, plus as many again whose requests crossed on the wire.
        const QStringList order = m_server->requestedIds();
        qsizetype lastOfFresh = 0;
        for (const QString& id : fresh)
            lastOfFresh = std::max(lastOfFresh, order.indexOf(id));
        const qsizetype oldBefore = lastOfFresh - (fresh.size() - 1);
        QVERIFY2(oldBefore <= before + 2 * PictureLoader::kMaxHostConnections,
                 qPrintable(QStringLiteral("%1 of the old list came before the new list's last (%2 had come when "
                                           "it started): %3")
                                .arg(oldBefore)
                                .arg(before)
                                .arg(order.join(u' '))));
        QVERIFY(oldBefore < old.size());
    }

    void unreachableServerFailsItsOwnPictures_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<QString>("host");
        QTest::newRow("connection refused") << true << QStringLiteral("127.0.0.1");
        QTest::newRow("nothing on IPv6 loopback") << true << QStringLiteral("[::1]");
        QTest::newRow("connect times out") << false << QStringLiteral("127.0.0.1");
    }

    // The pictures of a list on one server fail to connect: the rest of that list on that server fails
    // at once without being tried, while its pictures on a server that answers, and another list's
    // beside it, come all the same.
    void unreachableServerFailsItsOwnPictures()
    {
        QFETCH(bool, refuses);
        QFETCH(QString, host);
        int deadPort = 0;
        SilentPort silent;
        if (refuses) {
            PictureServer gone;
            deadPort = gone.portNumber();
        } else {
            deadPort = silent.portNumber();
            QVERIFY(deadPort > 0);
            m_options.connectTimeoutMs = 300;
        }
        const QString dead = QStringLiteral("http://%1:%2/pic/").arg(host).arg(deadPort);
        WorkerProbe probe = newWorker();
        QStringList deadList, liveList;
        for (int i = 1; i <= 2 * PictureLoader::kMaxHostConnections; ++i) {
            const QString id = QString::number(6000 + i);
            probe.worker->enqueue(ThumbnailRequest{id, dead + id + u".jpg"});
            deadList << id;
            // Between them, pictures of a server that answers.
            if (i % 4 == 0) {
                const QString live = QString::number(6100 + i);
                probe.worker->enqueue(ThumbnailRequest{live, m_server->url(live)});
                liveList << live;
            }
        }
        const QStringList others{QStringLiteral("6201"), QStringLiteral("6202"), QStringLiteral("6203")};
        WorkerProbe other = startedWorker(others);
        probe.worker->start(ThumbnailFetcher::Older::Continue);

        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(probe.alive.expired() && other.alive.expired(), 60000);
        QCOMPARE(sorted(probe.log->taken()), liveList);
        // Every picture on the server out of reach is reported failed, once: those that were tried and
        // those failed without a try.
        QCOMPARE(sorted(probe.failed->taken()), deadList);
        QCOMPARE(sorted(other.log->taken()), others);
        QVERIFY(other.failed->taken().isEmpty());
        QCOMPARE(sorted(m_server->requestedIds()), sorted(others + liveList));
        QCOMPARE(cacheEntries(), fileNames(sorted(others + liveList)));
    }

    // With the app folder's picture hosts in force, a list's pictures come from the gateway's own
    // address only (here the picture server's): a local service on another port gets no request,
    // neither asked for at once nor through a redirect from the gateway, and its pictures are
    // reported failed like any that did not come.
    void picturesComeOnlyFromTrustedHosts()
    {
        PictureServer localService;
        const QString gateway = QStringLiteral("127.0.0.1:%1").arg(m_server->portNumber());
        m_options.pictureHosts = TrustedHosts({QStringLiteral("*.alicdn.com")}, gateway, QStringLiteral("http"));
        const QString own = QStringLiteral("7001"), redirected = QStringLiteral("7002"),
                      direct = QStringLiteral("7003"), byName = QStringLiteral("7004"), admin = QStringLiteral("7005");
        m_server->setFault(redirected, u"to " + localService.url(redirected) + QStringLiteral("_b.jpg"));
        WorkerProbe probe = newWorker();
        probe.worker->enqueue(ThumbnailRequest{own, m_server->url(own)});
        probe.worker->enqueue(ThumbnailRequest{redirected, m_server->url(redirected)});
        probe.worker->enqueue(ThumbnailRequest{direct, localService.url(direct)});
        probe.worker->enqueue(ThumbnailRequest{
            byName, QStringLiteral("http://localhost:%1/pic/%2.jpg").arg(localService.portNumber()).arg(byName)});
        probe.worker->enqueue(ThumbnailRequest{
            admin, QStringLiteral("http://127.0.0.1:%1/internal/admin?delete=1&x=").arg(localService.portNumber())});
        probe.worker->start(ThumbnailFetcher::Older::Continue);
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QCOMPARE(probe.log->taken(), QStringList{own});
        QCOMPARE(sorted(probe.failed->taken()), (QStringList{redirected, direct, byName, admin}));
        QCOMPARE(localService.requestCount(), 0);
        QCOMPARE(sorted(m_server->requestedIds()), (QStringList{own, redirected}));
        QCOMPARE(cacheEntries(), fileNames({own}));
    }

    // A trusted name is no way into the local network: the client looks the name up and refuses it
    // when it leads to a loopback or private address, before anything is sent. This machine's own
    // name is such a name.
    void trustedNameLeadingToALocalAddressIsRefused()
    {
        const QString name = QHostInfo::localHostName().toLower();
        const QHostInfo info = QHostInfo::fromName(name);
        QVERIFY2(!info.addresses().isEmpty(), qPrintable(name));
        for (const QHostAddress& address : info.addresses())
            QVERIFY2(!TrustedHosts::isPublicAddress(address), qPrintable(address.toString()));
        m_options.pictureHosts = TrustedHosts({name}, QStringLiteral("gateway.example"), QStringLiteral("http"));
        m_http->setLimits(m_options);
        HttpResult result;
        bool done = false;
        m_http->get(
            QStringLiteral("http://%1/pic/1.jpg").arg(name).toUtf8(),
            [&](const HttpResult& r) {
                result = r;
                done = true;
            },
            HttpClient::Lane::Pictures);
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(result.failure, NetworkFailure::HostRefused);
        QVERIFY2(result.message.contains(QStringLiteral("local or private address")), qPrintable(result.message));
    }

    // A cached thumbnail that does not decode (its header claims 60000 x 60000) is reported failed,
    // not left loading, and goes from the cache: the next list that wants it (F5) fetches it anew
    // and gets a picture.
    void undecodableCachedThumbnailFailsAndIsFetchedAgain()
    {
        const QString id = QStringLiteral("8001");
        writeCache(id, jpegClaiming(8001, 60000, 60000));
        ReadyLog ready, failed;
        m_cache->setThumbnailReady(QSize(80, 80), [&ready](const QString& shown, const QImage& picture) {
            if (!picture.isNull())
                ready.add(shown);
        });
        m_cache->setThumbnailFailed([&failed](const QString& id) { failed.add(id); });
        ThumbnailFetcher* first = m_cache->newFetcher();
        first->enqueue(ThumbnailRequest{id, m_server->url(id)});
        first->start(ThumbnailFetcher::Older::GiveWay);
        QTRY_COMPARE_WITH_TIMEOUT(failed.taken(), QStringList{id}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_cache->runningFetchers(), std::size_t(0), 30000);
        QVERIFY(ready.taken().isEmpty());
        QCOMPARE(m_server->requestCount(), 0); // it was in the cache
        QVERIFY(!m_cache->contains(id));

        ThumbnailFetcher* again = m_cache->newFetcher();
        again->enqueue(ThumbnailRequest{id, m_server->url(id)});
        again->start(ThumbnailFetcher::Older::GiveWay);
        QTRY_COMPARE_WITH_TIMEOUT(ready.taken(), QStringList{id}, 30000);
        QCOMPARE(m_server->requestedIds(), QStringList{id});
        QCOMPARE(failed.taken(), QStringList{id});
        QTRY_COMPARE_WITH_TIMEOUT(m_cache->runningFetchers(), std::size_t(0), 30000);
    }

    void slowAnswerCostsOnePicture_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no answer") << QStringLiteral("silent");
        // Bytes keep coming, so the connection is never idle: the total time-out still ends it.
        QTest::newRow("a body that trickles") << QStringLiteral("slow");
    }

    // A server that takes the connection but gives no whole answer within the total time-out costs
    // that picture only; the others go on around it.
    void slowAnswerCostsOnePicture()
    {
        QFETCH(QString, fault);
        m_options.totalTimeoutMs = 1000;
        const QStringList ids{QStringLiteral("3001"), QStringLiteral("3002"), QStringLiteral("3003")};
        m_server->setFault(ids[1], fault);
        WorkerProbe probe = startedWorker(ids);
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QCOMPARE(sorted(probe.log->taken()), (QStringList{ids[0], ids[2]}));
        QCOMPARE(probe.failed->taken(), QStringList{ids[1]}); // ended by the time-out, and said so
        QCOMPARE(sorted(m_server->requestedIds()), ids);
        QCOMPARE(cacheEntries(), fileNames({ids[0], ids[2]}));
    }

    void stopWorkersAbortsTransfers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("bodies trickle") << QStringLiteral("slow");
        QTest::newRow("bodies stall") << QStringLiteral("stall");
    }

    // Stopped with every place taken by a transfer that does not end and more queued behind them.
    void stopWorkersAbortsTransfers()
    {
        QFETCH(QString, fault);
        QStringList hanging;
        for (int i = 2; i <= 2 * PictureLoader::kMaxHostConnections; ++i) {
            hanging.append(QString::number(8000 + i));
            m_server->setFault(hanging.last(), fault);
        }
        WorkerProbe running = newWorker();
        running.worker->enqueue(requests({QStringLiteral("8001")}).first());
        for (const ThumbnailRequest& request : requests(hanging))
            running.worker->enqueue(request);
        // A list whose answer failed part-way: registered with its queue, never started.
        WorkerProbe idle = newWorker();
        idle.worker->enqueue(requests({QStringLiteral("8100")}).first());
        running.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 1 + PictureLoader::kMaxHostConnections, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->slowStarted.load(), 60000);
        QCOMPARE(m_registry->count(), std::size_t(2));

        m_registry->stopAll();

        // Both released by stopAll itself, before it returned.
        QVERIFY(running.alive.expired());
        QVERIFY(idle.alive.expired());
        QCOMPARE(m_registry->count(), std::size_t(0));
        QCOMPARE(running.log->taken(), QStringList{QStringLiteral("8001")});
        // A stopped list's unfinished pictures did not fail: nobody waits for them any more.
        QVERIFY(running.failed->taken().isEmpty());
        QVERIFY(idle.failed->taken().isEmpty());
        QCOMPARE(cacheEntries(), QStringList{QStringLiteral("8001.jpg")});          // no part file left
        QCOMPARE(m_server->requestCount(), 1 + PictureLoader::kMaxHostConnections); // nothing after the stop
        if (fault == u"slow")
            QTRY_VERIFY_WITH_TIMEOUT(m_server->slowEnded.load(), 60000); // the connections were dropped

        // The loop goes on for the next list.
        WorkerProbe after = newWorker();
        after.worker->enqueue(requests({QStringLiteral("8200")}).first());
        after.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QCOMPARE(after.log->taken(), QStringList{QStringLiteral("8200")});
    }

    // A list that gives way to a newer one which wants one of its pictures: the newer list gets the
    // picture from the transfer already on its way, and the older list hears nothing more.
    void stoppedListHandsOverAWantedPicture()
    {
        const QString shared = QStringLiteral("8301");
        // Still on its way when the second list starts.
        m_server->setFault(shared, QStringLiteral("long delay"));
        WorkerProbe first = newWorker();
        first.worker->enqueue(requests({shared}).first());
        first.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 1, 60000);
        WorkerProbe second = newWorker();
        second.worker->enqueue(requests({shared}).first());
        second.worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QVERIFY(first.log->taken().isEmpty());
        QVERIFY(first.failed->taken().isEmpty());
        QCOMPARE(second.log->taken(), QStringList{shared});
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(readCache(shared), PictureServer::picture(shared));
        QCOMPARE(cacheEntries(), fileNames({shared}));
    }

    // A list the user has left gives way at once: while its six transfers stall on the picture server,
    // a new list's pictures from that server come without waiting for the stalled ones to time out,
    // and the old list asks for nothing more and hears nothing more.
    void newListDoesNotWaitForAStalledOne()
    {
        m_options.totalTimeoutMs = 120000; // far beyond the test's wait: only giving way frees the places
        QStringList stalled, fresh;
        for (int i = 1; i <= 10; ++i) {
            stalled << QString::number(8400 + i);
            m_server->setFault(stalled.last(), QStringLiteral("slow"));
        }
        for (int i = 1; i <= 40; ++i)
            fresh << QString::number(8500 + i);
        WorkerProbe old = startedWorker(stalled);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), PictureLoader::kMaxHostConnections, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->slowStarted.load(), 60000);

        WorkerProbe next = startedWorker(fresh);
        QTRY_COMPARE_WITH_TIMEOUT(sorted(next.log->taken()), sorted(fresh), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 30000);
        QVERIFY(next.failed->taken().isEmpty());
        QVERIFY(old.log->taken().isEmpty());
        QVERIFY(old.failed->taken().isEmpty());
        // Nothing of the old list's queue was asked for, and its stalled transfers were closed.
        QCOMPARE(m_server->requestCount(), PictureLoader::kMaxHostConnections + int(fresh.size()));
        QTRY_VERIFY_WITH_TIMEOUT(m_server->slowEnded.load(), 30000);
        QCOMPARE(cacheEntries(), fileNames(sorted(fresh)));
    }

    void storeKeepsWholeJpegsOnly_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stored");
        const QByteArray jpeg = PictureServer::picture(QStringLiteral("5"));
        QTest::newRow("a JPEG") << QStringLiteral("5") << jpeg << true;
        QTest::newRow("a JPEG, opaque id") << QStringLiteral("../Ab-3") << jpeg << true;
        QTest::newRow("a GIF") << QStringLiteral("5")
                               << QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401"
                                                      "0000000002c00000000010001000002024401003b")
                               << false;
        QTest::newRow("a cut JPEG header") << QStringLiteral("5") << jpeg.left(20) << false;
        QTest::newRow("text") << QStringLiteral("5") << QByteArray("no picture here") << false;
        QTest::newRow("nothing") << QStringLiteral("5") << QByteArray() << false;
        QTest::newRow("no id") << QString() << jpeg << false;
    }

    // What the cache is handed is kept only when it is a JPEG with a size, under the item's own name
    // and for the user alone; anything else leaves the folder as it was.
    void storeKeepsWholeJpegsOnly()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, body);
        QFETCH(bool, stored);
        QCOMPARE(m_cache->store(id, body), stored);
        QCOMPARE(m_cache->contains(id), stored);
        QImage picture;
        QCOMPARE(m_cache->load(id, picture), stored);
        if (!stored) {
            QCOMPARE(cacheEntries(), QStringList());
            return;
        }
        QCOMPARE(cacheEntries(), QStringList{ThumbnailCache::fileName(id)});
        QCOMPARE(readCache(id), body);
        QCOMPARE(modeOf(m_cache->path(id)), 0600);
        QCOMPARE(picture.size(), QSize(64, 48));
    }

    // A picture stored again replaces the file whole: a reader that opened the old file reads the old
    // picture to its end, the next reader gets the new one, and no part file stays behind.
    void storeReplacesTheFileWhole()
    {
        const QString id = QStringLiteral("77");
        const QByteArray first = PictureServer::picture(QStringLiteral("1"));
        const QByteArray second = PictureServer::picture(QStringLiteral("2"));
        QVERIFY(first != second);
        QVERIFY(m_cache->store(id, first));
        QFile reader(m_cache->path(id));
        QVERIFY(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(reader.read(10), first.left(10));

        QVERIFY(m_cache->store(id, second));
        QCOMPARE(reader.readAll(), first.mid(10));
        QCOMPARE(readCache(id), second);
        QCOMPARE(cacheEntries(), QStringList{QStringLiteral("77.jpg")});
    }

    void twoWorkersOnTheSameIds()
    {
        QStringList ids;
        for (int i = 1; i <= 10; ++i)
            ids.append(QString::number(9000 + i));
        WorkerProbe first = newWorker();
        WorkerProbe second = newWorker();
        QVERIFY(first.worker->id() != second.worker->id());
        for (const ThumbnailRequest& request : requests(ids)) {
            first.worker->enqueue(request);
            second.worker->enqueue(request);
        }
        first.worker->start();
        second.worker->start(ThumbnailFetcher::Older::Continue);
        QTRY_COMPARE_WITH_TIMEOUT(m_registry->count(), std::size_t(0), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(first.alive.expired() && second.alive.expired(), 60000);

        // Both report every id once, every file is whole, and no picture was fetched twice.
        QCOMPARE(sorted(first.log->taken()), ids);
        QCOMPARE(sorted(second.log->taken()), ids);
        QCOMPARE(m_server->requestCount(), ids.size());
        for (const QString& id : ids)
            QCOMPARE(readCache(id), PictureServer::picture(id));
        QStringList names = fileNames(ids);
        names.sort();
        QCOMPARE(cacheEntries(), names);
    }

    // The owner's pattern: the loader's pool reports each id, which is posted to a receiver that lives
    // on the UI thread.
    void readyIdsReachTheUiThreadQueued()
    {
        const QStringList ids{QStringLiteral("4001"), QStringLiteral("4002"), QStringLiteral("4003")};
        auto receiver = std::make_unique<QObject>();
        auto delivered = std::make_shared<QStringList>(); // touched on the UI thread only
        auto offThread = std::make_shared<int>(0);
        auto reportedOnUiThread = std::make_shared<std::atomic<int>>(0);
        QObject* target = receiver.get();
        const auto post = [target, delivered, offThread, reportedOnUiThread](const QString& id) {
            if (QThread::currentThread() == qApp->thread())
                ++*reportedOnUiThread;
            // As the program's services hand a report to the UI thread.
            threadhandoff::post(target, [delivered, offThread, id] {
                if (QThread::currentThread() != qApp->thread())
                    ++*offThread;
                delivered->append(id);
            });
        };

        WorkerProbe probe = startedWorker(ids, post);
        QTRY_COMPARE_WITH_TIMEOUT(sorted(*delivered), ids, 60000);
        QCOMPARE(*offThread, 0);
        QCOMPARE(reportedOnUiThread->load(), 0); // reported by the pool, which stored the pictures

        // Calls still queued when their receiver goes are dropped. The pictures are in the cache now,
        // so the pool reports them without the UI thread running its events.
        QTRY_COMPARE(m_registry->count(), std::size_t(0));
        delivered->clear();
        WorkerProbe again = startedWorker(ids, post);
        QVERIFY(waitWithoutEvents([&again] { return again.log->taken().size() == 3; }));
        QCOMPARE(sorted(again.log->taken()), ids);
        receiver.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(delivered->isEmpty());
    }

    // The cache's ready reports carry the picture, read from the finished file and scaled on the
    // fetcher's thread: one cached before the list, one fetched for it.
    void readyReportsCarryTheScaledThumbnail()
    {
        const QString cached = QStringLiteral("4101"), fetched = QStringLiteral("4102");
        const QByteArray blue = tessaly::test::pictureBytes(QStringLiteral("x.jpg"),
                                                            tessaly::test::solidPicture(200, 100, QColor(0, 0, 255)));
        writeCache(cached, blue);
        struct Report {
            QImage thumbnail;
            bool offUiThread = false;
        };
        auto reports = std::make_shared<QHash<QString, Report>>();
        auto lock = std::make_shared<std::mutex>();
        m_cache->setThumbnailReady(QSize(80, 80), [reports, lock](const QString& id, const QImage& thumbnail) {
            std::lock_guard guard(*lock);
            reports->insert(id, Report{thumbnail, QThread::currentThread() != qApp->thread()});
        });
        ThumbnailFetcher* fetcher = m_cache->newFetcher();
        for (const ThumbnailRequest& request : requests({cached, fetched}))
            fetcher->enqueue(request);
        fetcher->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_cache->runningFetchers(), std::size_t(0), 60000);
        std::lock_guard guard(*lock);
        QCOMPARE(reports->size(), 2);
        for (const QString& id : {cached, fetched}) {
            const Report report = reports->value(id);
            // Fitted in 80 x 80, its shape kept: the cached 200 x 100 as 80 x 40.
            const QSize source = QImage::fromData(readCache(id)).size();
            QCOMPARE(qMax(report.thumbnail.width(), report.thumbnail.height()), 80);
            QVERIFY(qAbs(report.thumbnail.height() * source.width() - report.thumbnail.width() * source.height()) <
                    source.width() + source.height());
            if (id == cached)
                QCOMPARE(report.thumbnail.size(), QSize(80, 40));
            QVERIFY(report.offUiThread);
        }
        const QColor centre = reports->value(cached).thumbnail.pixelColor(40, 20);
        QVERIFY2(centre.blue() > 200 && centre.red() < 40 && centre.green() < 40, qPrintable(centre.name()));
        QCOMPARE(readCache(cached), blue); // the cached file was taken as it was
    }
};

QTEST_MAIN(TestWorkers)
#include "tst_workers.moc"
