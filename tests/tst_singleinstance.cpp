// Starting the real program again: on the folder a client already runs, the start hands over to it and
// goes; on another folder it runs beside it; after a crash nothing is left that stops it.
#include "e2erun.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <unistd.h>

#include <memory>

using namespace tessaly::e2e;

class TestSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<E2eRun> m_run;

    QString captionRegex() const { return QStringLiteral("^") + QRegularExpression::escape(kCaption); }

    // A further client on a folder, with the first one's environment; its output goes to the run's log.
    void startOther(QProcess& p, const QString& appDir) const
    {
        p.setProcessEnvironment(m_run->clientEnv);
        p.setStandardOutputFile(m_run->clientLog, QIODevice::Append);
        p.setStandardErrorFile(m_run->clientLog, QIODevice::Append);
        p.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly"), {QStringLiteral("--app-dir"), appDir});
        p.waitForStarted(10000);
    }

    bool begin(bool windowManager = false)
    {
        m_run = std::make_unique<E2eRun>();
        const QString error = m_run->setup();
        if (!error.isEmpty()) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            return false;
        }
        if (windowManager && !m_run->x.startWindowManager()) {
            QTest::qFail("openbox did not start", __FILE__, __LINE__);
            return false;
        }
        m_run->startClient();
        if (const QString why = m_run->firstListFailure(); !why.isEmpty()) {
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void cleanup()
    {
        if (m_run && QTest::currentTestFailed()) {
            m_run->root.setAutoRemove(false);
            qWarning().noquote() << "run folder:" << m_run->root.path();
        }
        m_run.reset();
    }

    // The first window, minimised, comes back when the folder is started again; the second start ends
    // with status 0 and never shows a window of its own.
    void sameFolderHandsOver_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("minimised") << true;
        QTest::newRow("behind another window") << false;
    }
    void sameFolderHandsOver()
    {
        QFETCH(bool, minimised);
        QVERIFY(begin(true));
        E2eRun& run = *m_run;
        QProcess cover; // another program's window over the client, holding the focus
        cover.setProcessEnvironment(run.x.environment());
        QByteArray active;
        const auto activeWindow = [&] {
            run.x.run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}, &active);
            return QString::fromLatin1(active.trimmed());
        };
        if (minimised) {
            // As a person does: once the window manager has framed the window (the first list may be
            // on screen before it has).
            QVERIFY2(poll([&] { return run.x.frameOf(run.mainWindow).size() == QSize(900, 650); }, 10000),
                     "the window manager did not frame the window");
            run.x.run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), run.mainWindow});
            QVERIFY2(run.waitForNoWindow(captionRegex()), "the window did not minimise");
        } else {
            cover.start(QStringLiteral("xmessage"),
                        {QStringLiteral("-geometry"), QStringLiteral("1280x800+0+0"), QStringLiteral("cover")});
            QVERIFY(cover.waitForStarted());
            QVERIFY2(poll([&] { return !activeWindow().isEmpty() && activeWindow() != run.mainWindow; }, 10000),
                     "the cover window did not take the focus");
        }

        QProcess second;
        startOther(second, run.appDir);
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QVERIFY2(poll([&] { return run.visibleWindows(captionRegex()) == QStringList{run.mainWindow}; }, 10000),
                 "the first window is not back on screen, alone");
        QVERIFY(run.clientRunning());
        QVERIFY2(poll([&] { return activeWindow() == run.mainWindow; }, 10000), "the first window is not in front");
        cover.kill();
        cover.waitForFinished();
    }

    void otherFolderRunsBeside()
    {
        QVERIFY(begin());
        E2eRun& run = *m_run;
        const QString otherDir = run.root.filePath(QStringLiteral("other-app"));
        QByteArray out;
        QCOMPARE(run.cli({QStringLiteral("make-app-folder"), otherDir, QStringLiteral("--gateway"),
                          QString::fromLatin1(run.gateway.host()), QStringLiteral("--app-key"),
                          QString::fromLatin1(GatewayProcess::appKey()), QStringLiteral("--app-secret"),
                          QString::fromLatin1(GatewayProcess::appSecret()), QStringLiteral("--caption"), kCaption},
                         &out, false),
                 0);

        QProcess second;
        startOther(second, otherDir);
        QVERIFY2(poll([&] { return run.visibleWindows(captionRegex()).size() == 2; }, 40000),
                 "the client on the other folder shows no window");
        QCOMPARE(second.state(), QProcess::Running);
        QVERIFY(run.clientRunning());
        second.kill();
        second.waitForFinished();
    }

    // Two starts at once on a folder nothing runs on: one takes it, the other waits for its window
    // and hands over to it.
    void startsAtOnceShowOneWindow()
    {
        m_run = std::make_unique<E2eRun>();
        const QString error = m_run->setup();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        E2eRun& run = *m_run;
        QProcess first, second;
        startOther(first, run.appDir);
        startOther(second, run.appDir);
        QProcess* left = nullptr;
        QVERIFY2(poll(
                     [&] {
                         first.waitForFinished(1);
                         second.waitForFinished(1);
                         left = first.state() == QProcess::NotRunning    ? &first
                                : second.state() == QProcess::NotRunning ? &second
                                                                         : nullptr;
                         return left != nullptr;
                     },
                     40000),
                 "neither start handed over");
        QCOMPARE(left->exitStatus(), QProcess::NormalExit);
        QCOMPARE(left->exitCode(), 0);
        QProcess& staying = left == &first ? second : first;
        QVERIFY2(poll([&] { return run.visibleWindows(captionRegex()).size() == 1; }, 40000), "no window shows");
        QThread::msleep(500);
        QCOMPARE(run.visibleWindows(captionRegex()).size(), 1);
        QCOMPARE(staying.state(), QProcess::Running);
        staying.kill();
        staying.waitForFinished();
    }

    // The hand-over socket is in a folder of the user's own: the runtime folder, or without one a folder
    // the client makes in the user's cache folder. A socket another program took first under the name
    // the client would have had in the shared temporary folder neither stops the client nor gets the
    // next start's hand-over, and is left as it is.
    void handOverIsNotSquatted_data()
    {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }
    void handOverIsNotSquatted()
    {
        QFETCH(bool, runtimeFolder);
        m_run = std::make_unique<E2eRun>();
        const QString error = m_run->setup();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        E2eRun& run = *m_run;
        QString socketFolder = run.root.filePath(QStringLiteral("xdg-runtime"));
        if (!runtimeFolder) {
            run.clientEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            run.clientEnv.insert(QStringLiteral("XDG_CACHE_HOME"), run.root.filePath(QStringLiteral("xdg-cache")));
            socketFolder = run.root.filePath(QStringLiteral("xdg-cache/tessaly-sockets"));
        }
        const QByteArray digest =
            QCryptographicHash::hash(QFileInfo(run.appDir).canonicalFilePath().toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(32);
        const QString name = QStringLiteral("tessaly-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
        QLocalServer squatter;
        const QString squatted = QDir::tempPath() + u'/' + name;
        QLocalServer::removeServer(squatted);
        QVERIFY2(squatter.listen(squatted), qPrintable(squatter.errorString()));
        int handedToSquatter = 0;
        connect(&squatter, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket* socket = squatter.nextPendingConnection()) {
                ++handedToSquatter;
                socket->deleteLater();
            }
        });

        run.startClient();
        QVERIFY2(run.waitForFirstList(), qPrintable(run.readText(run.clientLog)));
        QVERIFY2(QFileInfo::exists(squatted), "the client took the other program's socket away");
        const QString own = socketFolder + u'/' + name;
        QVERIFY2(QFileInfo(own).exists() && !QFileInfo(own).isFile() && !QFileInfo(own).isDir(),
                 "no socket in the user's own folder");
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY2(!(QFileInfo(socketFolder).permissions() & others), "the socket's folder is open to others");

        QProcess second;
        startOther(second, run.appDir);
        QVERIFY(poll(
            [&] {
                QCoreApplication::processEvents(); // the squatter answers any connection at once
                second.waitForFinished(1);
                return second.state() == QProcess::NotRunning;
            },
            30000));
        QCOMPARE(second.exitCode(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(handedToSquatter, 0);
        QVERIFY(run.clientRunning());
        QVERIFY(QFileInfo::exists(squatted));
        QVERIFY(squatter.isListening());
    }

    // A killed client leaves its lock file and its socket behind; the next start takes both over.
    void startsAfterACrash()
    {
        QVERIFY(begin());
        E2eRun& run = *m_run;
        run.client.kill();
        QVERIFY(run.client.waitForFinished(10000));
        QVERIFY2(QFile::exists(run.appDir + QStringLiteral("/data/tessaly.lock")), "the kill left no lock to test");
        QVERIFY(run.waitForNoWindow(captionRegex()));

        run.startClient();
        QVERIFY2(run.waitForFirstList(), qPrintable(run.readText(run.clientLog)));
        QCOMPARE(run.visibleWindows(captionRegex()).size(), 1);

        // And it is the one a further start hands over to.
        QProcess third;
        startOther(third, run.appDir);
        QVERIFY(third.waitForFinished(30000));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(run.clientRunning());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
