#include "app/program.h"

#include "app/guardedapplication.h"
#include "app/panelparts.h"
#include "app/singleinstance.h"
#include "skin/skin.h"
#include "skin/zipreadahead.h"
#include "store/pictureformat.h"
#include "store/sitesettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPixmap>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QStyleOption>
#include <QTranslator>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The application's style, except that the tool bar extension arrows, which every menu bar makes at
// once, are read from Qt's own pictures as the PNGs they are: Qt's style reads them by file name, which
// has Qt load every image plugin there is (and its libraries) to ask whether it reads PNG.
class KnownFormatIconStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        const bool rightToLeft = (option ? option->direction : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
        QString stem;
        std::array<int, 3> sizes{};
        if (which == SP_ToolBarHorizontalExtensionButton) {
            stem = rightToLeft ? QStringLiteral("toolbar-ext-h-rtl-") : QStringLiteral("toolbar-ext-h-");
            sizes = {8, 16, 32};
        } else if (which == SP_ToolBarVerticalExtensionButton) {
            stem = QStringLiteral("toolbar-ext-v-");
            sizes = {5, 10, 20};
        } else {
            return QProxyStyle::standardIcon(which, option, widget);
        }
        QIcon icon;
        for (const int size : sizes) {
            const QImage picture = readPictureFile(
                QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1%2.png").arg(stem).arg(size), "png");
            if (!picture.isNull())
                icon.addPixmap(QPixmap::fromImage(picture));
        }
        // Another Qt may keep them elsewhere: its style then finds them as before.
        return icon.isNull() ? QProxyStyle::standardIcon(which, option, widget) : icon;
    }
};

// The executable's folder, found as QCoreApplication::applicationDirPath() finds it, before there is an
// application to ask; empty when the system does not tell.
QString executableFolder()
{
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return executable.isEmpty() ? QString() : QFileInfo(executable).absolutePath();
}

// Starts reading ahead the skin of the app folder that programFolder resolves to. A folder whose
// settings cannot be read starts nothing: the program says what is wrong once it has a window system.
std::shared_ptr<ZipReadAhead> readSkinAhead(const QString& programFolder)
{
    if (programFolder.isEmpty())
        return nullptr;
    try {
        const AppFolders folders = AppFolders::resolve(programFolder);
        const SiteSettings site = SiteSettings::load(folders.settingsFolder());
        return ZipReadAhead::start(folders.skinPath(), site.archivePasswordBytes(), &Skin::readingRank);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program by its normal path, so the tear-down still runs: workers
// stopped, the flag file written, the cache cleared when it is switched off.
void quitOnSignals(QObject* owner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Qt's own options, which QApplication takes off the command line. The command line is read before
// there is an application, so that --help, --version and a mistyped option need no display; these
// must then be known here, and stay out of the help text.
constexpr const char* kQtValueOptions[] = {"platform",      "platformpluginpath",
                                           "platformtheme", "plugin",
                                           "display",       "qwindowgeometry",
                                           "geometry",      "qwindowtitle",
                                           "title",         "qwindowicon",
                                           "icon",          "style",
                                           "stylesheet",    "session",
                                           "name",          "qmljsdebugger"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "visual"};

struct CommandLine {
    bool run = false;
    int exitCode = 0;
    QString appDir; // empty: the folder the program is in
};

CommandLine readCommandLine(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Tessaly: the desktop client of the affiliate platform."));
    // Qt's own help and version options read the application object, which is not there yet.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the program's version."));
    parser.addOption(help);
    parser.addOption(version);
    const QCommandLineOption appDir(QStringLiteral("app-dir"),
                                    QStringLiteral("The app folder (settings, skin, favourites, thumbnail cache); "
                                                   "by default the folder the program is in."),
                                    QStringLiteral("DIR"));
    parser.addOption(appDir);
    for (const char* name : kQtValueOptions) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption qtOption(QString::fromLatin1(name));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    CommandLine line;
    const auto refuse = [&line](const QString& why) {
        std::fprintf(stderr, "tessaly: %s\nTry 'tessaly --help' for more information.\n", qPrintable(why));
        line.exitCode = 2;
    };
    if (!parser.parse(args)) {
        refuse(parser.errorText());
    } else if (!parser.positionalArguments().isEmpty()) {
        // The program takes no file or word of its own: a stray one is a mistyped option or a folder
        // given without --app-dir, and running on without it would surprise.
        refuse(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    } else if (parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("tessaly"));
        std::fputs(qPrintable(text), stdout);
    } else if (parser.isSet(version)) {
        std::printf("tessaly %s\n", TESSALY_VERSION);
    } else if (parser.isSet(appDir) && !QFileInfo(parser.value(appDir)).isDir()) {
        // Said here, before any window: there is nothing to run on.
        std::fprintf(stderr, "tessaly: %s\n",
                     qPrintable(QStringLiteral("找不到程序文件夹 %1（--app-dir 给出的文件夹不存在）。")
                                    .arg(QDir::toNativeSeparators(parser.value(appDir)))));
        line.exitCode = 2;
    } else {
        line.run = true;
        line.appDir = parser.value(appDir);
    }
    return line;
}

} // namespace

Program::Program(const AppFolders& folders, MainWindowHooks hooks)
    : m_services(folders, hooks.message), m_window(m_services, std::move(hooks))
{
}

bool loadQtTranslations(QCoreApplication& app, const QString& folder)
{
    // Qt's own texts (a message box's buttons, the standard dialogs) in the language of the rest.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void applySkinStyle(QApplication& app)
{
    Q_INIT_RESOURCE(resources); // the resources live in a static library
    if (!dynamic_cast<KnownFormatIconStyle*>(QApplication::style()))
        QApplication::setStyle(new KnownFormatIconStyle(QApplication::style()->name()));
    QFile skin(QStringLiteral(":/tessaly/skin.qss"));
    if (skin.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(skin.readAll()));
}

int runTessaly(int argc, char** argv)
{
    const CommandLine line = readCommandLine(argc, argv);
    if (!line.run)
        return line.exitCode;

    // Every entry of the skin archive costs a key derivation of its own, and the window reads many of
    // them while it is built: they are read on the other cores from here on, while the application
    // connects to the display and the window's controls are made. The window's skin takes this reading
    // over only if it opens the same archive, unchanged, with the same password.
    const QString programFolder = line.appDir.isEmpty() ? executableFolder() : line.appDir;
    std::shared_ptr<ZipReadAhead> skinReadAhead = readSkinAhead(programFolder);

    GuardedApplication app(argc, argv);
    loadQtTranslations(app, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // The same folder, unless the system would not tell the executable's before the application existed.
    const AppFolders folders =
        AppFolders::resolve(programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder);
    QString preparationError;
    try {
        folders.prepareStateFolder();
    } catch (const std::exception& e) {
        preparationError = QString::fromUtf8(e.what());
    }

    // Declared before the program, so the folder stays claimed until its tear-down is over.
    // Claimed while the application still bears its executable's name: the lock records that name,
    // and QLockFile holds a lock stale when the process of its pid runs under another.
    SingleInstance instance(folders);
    // A written half that could not be made is not claimed: the error box below says why.
    const SingleInstance::Claim claim = preparationError.isEmpty() ? instance.claim() : SingleInstance::Claim::Taken;
    if (claim == SingleInstance::Claim::HandedOn)
        return 0;

    QApplication::setApplicationName(QStringLiteral("tessaly"));
    // The caption is the window's own text; the program's name goes to the desktop entry and boxes.
    QApplication::setApplicationDisplayName(QString());
    applySkinStyle(app); // also makes the program's resources known
    QApplication::setWindowIcon(programIcon());

    if (claim == SingleInstance::Claim::Unwritable) {
        GuardedApplication::showError(
            QStringLiteral("无法写入锁文件 %1（%2），程序无法确认这个文件夹没有被另一个程序使用，"
                           "因此不能启动。请腾出磁盘空间或检查文件夹的权限后再试。")
                .arg(QDir::toNativeSeparators(instance.lockPath()), instance.lockError()));
        return 1;
    }
    if (claim == SingleInstance::Claim::Refused) {
        GuardedApplication::showError(QStringLiteral("另一个程序正在使用这个文件夹：") + instance.lockPath());
        return 1;
    }

    if (!preparationError.isEmpty()) {
        GuardedApplication::showError(preparationError);
        return 2;
    }
    std::unique_ptr<Program> program;
    try {
        program = std::make_unique<Program>(folders);
    } catch (const std::exception& e) {
        // The program cannot run without its archive and store: say why and stop.
        GuardedApplication::showError(QString::fromUtf8(e.what()));
        return 2;
    }
    // The program's skin has taken the reading over; one it did not take is of no use any more.
    skinReadAhead.reset();
    MainWindow& window = program->window();
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, &MainWindow::restoreFromTray);
    quitOnSignals(&app);
    window.show();
    const int rc = app.exec();
    program.reset();
    return rc;
}
