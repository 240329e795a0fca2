// tessaly's command line as a shell user meets it. Each run has no display at all: an answer that
// came after the application object was made would fail to connect instead of exiting.
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// One test body, answers(), runs once for each row of answers_data(). A row fixes the arguments,
// the exit code and a pattern for both output streams, so the right text on the wrong stream fails
// too.
class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        // Each row below streams its values in this column order and with these types; QFETCH in
        // answers() looks them up by these names.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a pattern the whole standard output matches
        QTest::addColumn<QString>("err"); // ... and the whole standard error

        // A dot does not match a newline by default, so the (.|\n)* groups are what let the
        // pattern run across the lines of the help text.
        const QString usage = QStringLiteral("^Usage: tessaly \\[options\\]\\n(.|\\n)*--app-dir <DIR>(.|\\n)*$");
        // The version is escaped because its dots would otherwise match any character.
        const QString version = QStringLiteral("^tessaly ") +
                                QRegularExpression::escape(QStringLiteral(TESSALY_VERSION)) + QStringLiteral("\\n$");
        const QString tryHelp = QStringLiteral("\\nTry 'tessaly --help' for more information\\.\\n$");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << usage << QStringLiteral("^$");
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << usage << QStringLiteral("^$");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << version << QStringLiteral("^$");
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << 0 << version << QStringLiteral("^$");
        // Expects 0 where the row for a folder that does not exist expects 2: help has to be
        // answered before the folder is checked.
        QTest::newRow("--help after --app-dir")
            << QStringList{QStringLiteral("--app-dir"), QStringLiteral("/nowhere"), QStringLiteral("--help")} << 0
            << usage << QStringLiteral("^$");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << QStringLiteral("^$")
                                        << QStringLiteral("^tessaly: Unknown option 'bogus'\\.") + tryHelp;
        // The bad option wins over --help: exit code 2, and no usage text on standard output.
        QTest::newRow("unknown option beside --help")
            << QStringList{QStringLiteral("--help"), QStringLiteral("--colour")} << 2 << QStringLiteral("^$")
            << QStringLiteral("^tessaly: Unknown option 'colour'\\.") + tryHelp;
        QTest::newRow("a stray argument") << QStringList{QStringLiteral("extra-arg")} << 2 << QStringLiteral("^$")
                                          << QStringLiteral("^tessaly: Unexpected argument 'extra-arg'\\.") + tryHelp;
        // /tmp is consumed as the option's value, so only extra is left over to be reported.
        QTest::newRow("a stray argument after --app-dir")
            << QStringList{QStringLiteral("--app-dir"), QStringLiteral("/tmp"), QStringLiteral("extra")} << 2
            << QStringLiteral("^$") << QStringLiteral("^tessaly: Unexpected argument 'extra'\\.") + tryHelp;
        // The arguments themselves are well formed and only the value fails, so this pattern ends
        // without the hint to try --help.
        QTest::newRow("--app-dir naming no folder")
            << QStringList{QStringLiteral("--app-dir"), QStringLiteral("/nowhere/at/all")} << 2 << QStringLiteral("^$")
            << QStringLiteral("^tessaly: 找不到程序文件夹 /nowhere/at/all（--app-dir 给出的文件夹不存在）。\\n$");
        QTest::newRow("--app-dir without its folder")
            << QStringList{QStringLiteral("--app-dir")} << 2 << QStringLiteral("^$")
            << QStringLiteral("^tessaly: Missing value after '--app-dir'\\.") + tryHelp;
    }
    void answers()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, since an inherited value such as offscreen would let the
        // application object be made without a display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TESSALY_BIN_DIR "/tessaly"), args);
        // False when the program could not be started, as well as after 30 seconds.
        QVERIFY(p.waitForFinished(30000));
        const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(p.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == exitCode, qPrintable(QStringLiteral("exit %1; %2").arg(p.exitCode()).arg(stdErr)));
        QVERIFY2(QRegularExpression(out).match(stdOut).hasMatch(), qPrintable(stdOut));
        QVERIFY2(QRegularExpression(err).match(stdErr).hasMatch(), qPrintable(stdErr));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
