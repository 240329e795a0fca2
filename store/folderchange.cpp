#include "store/folderchange.h"

#include "store/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kJournalHeader[] = "tessaly folder change 1";

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Written to the disk before the next step relies on it, so a crash of the machine as well as of the
// program leaves whole files behind.
bool syncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool renameFile(const QString& from, const QString& to)
{
    // rename() replaces the old file in one step, so a reader sees the old or the new one.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A name of a file in the folder itself: a journal is not trusted to point elsewhere.
bool plainName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\0');
}

QString temporaryName(const QString& fileName)
{
    return fileName + QStringLiteral(".tmp-") + QString::number(QCoreApplication::applicationPid());
}

} // namespace

FolderChange::FolderChange(const QString& folder) : m_folder(folder) {}

FolderChange::~FolderChange()
{
    for (const auto& [temp, final] : m_files)
        QFile::remove(m_folder + temp);
}

QString FolderChange::add(const QString& fileName)
{
    const QString temp = m_folder + temporaryName(fileName);
    QFile::remove(temp);
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        throw TessalyError(QStringLiteral("Cannot write %1: %2").arg(temp, f.errorString()));
    m_files.append({temporaryName(fileName), fileName});
    return temp;
}

void FolderChange::write(const QString& fileName, const QByteArray& data)
{
    QFile f(add(fileName));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size() || !f.flush())
        throw TessalyError(QStringLiteral("Cannot write %1: %2").arg(f.fileName(), f.errorString()));
    f.close();
    if (f.error() != QFileDevice::NoError)
        throw TessalyError(QStringLiteral("Cannot write %1: %2").arg(f.fileName(), f.errorString()));
}

void FolderChange::commit(const std::function<void(int renamed)>& afterRename)
{
    QByteArray journal = QByteArray(kJournalHeader) + '\n';
    for (const auto& [temp, final] : m_files) {
        if (!syncFile(m_folder + temp))
            throw TessalyError(QStringLiteral("Cannot write %1: %2").arg(m_folder + temp, systemError()));
        journal += QFile::encodeName(temp) + '\t' + QFile::encodeName(final) + '\n';
    }
    // Until the journal is in place nothing has changed; once it is, the change is as good as made.
    const QString journalPath = m_folder + journalName();
    const QString journalTemp = m_folder + temporaryName(journalName());
    {
        QFile f(journalTemp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner) ||
            f.write(journal) != journal.size() || !f.flush() || ::fsync(f.handle()) != 0) {
            const QString reason = f.errorString();
            f.close();
            QFile::remove(journalTemp);
            throw TessalyError(QStringLiteral("Cannot write %1: %2").arg(journalTemp, reason));
        }
    }
    if (!renameFile(journalTemp, journalPath)) {
        const QString reason = systemError();
        QFile::remove(journalTemp);
        throw TessalyError(QStringLiteral("Cannot move %1 into place: %2").arg(journalPath, reason));
    }
    syncFile(m_folder);
    if (afterRename)
        afterRename(0);

    int renamed = 0;
    while (!m_files.isEmpty()) {
        const auto [temp, final] = m_files.first();
        if (!renameFile(m_folder + temp, m_folder + final))
            throw TessalyError(QStringLiteral("Cannot move %1 into place: %2").arg(m_folder + final, systemError()));
        m_files.removeFirst();
        ++renamed;
        if (afterRename)
            afterRename(renamed);
    }
    syncFile(m_folder);
    QFile::remove(journalPath);
}

void FolderChange::finish(const QString& folder)
{
    const QString journalPath = folder + journalName();
    QFile journal(journalPath);
    if (journal.open(QIODevice::ReadOnly)) {
        const auto fail = [&](const QString& why) {
            throw TessalyError(QStringLiteral("The change of the files in %1 that stopped part way cannot be "
                                              "finished (%2). Make the folder again with tessaly-cli "
                                              "make-app-folder.")
                                   .arg(QDir::toNativeSeparators(folder), why));
        };
        // Only a few short lines: a larger file is not a journal of ours.
        const QByteArray text = journal.read(64 * 1024);
        journal.close();
        QList<QByteArray> lines = text.split('\n');
        if (lines.isEmpty() || lines.takeFirst() != kJournalHeader || !text.endsWith('\n'))
            fail(QStringLiteral("%1 is not a journal of this program").arg(journalPath));
        lines.removeLast(); // after the last line end
        for (const QByteArray& line : lines) {
            const QList<QByteArray> names = line.split('\t');
            const QString temp = names.size() == 2 ? QFile::decodeName(names[0]) : QString();
            const QString final = names.size() == 2 ? QFile::decodeName(names[1]) : QString();
            if (!plainName(temp) || !plainName(final) || !temp.startsWith(final + QStringLiteral(".tmp-")))
                fail(QStringLiteral("%1 is not a journal of this program").arg(journalPath));
            // A file moved already is not there under its temporary name any more.
            if (QFileInfo::exists(folder + temp) && !renameFile(folder + temp, folder + final))
                fail(QStringLiteral("cannot move %1 into place: %2").arg(folder + final, systemError()));
        }
        syncFile(folder);
        if (!QFile::remove(journalPath) && QFileInfo::exists(journalPath))
            fail(QStringLiteral("cannot remove %1").arg(journalPath));
    }

    // Temporary files of a writer that is gone and never wrote its journal: the old files stand.
    static const QRegularExpression temporary(QStringLiteral("^.+\\.tmp-([0-9]{1,9})$"));
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = temporary.match(name);
        if (!match.hasMatch())
            continue;
        const auto pid = static_cast<pid_t>(match.captured(1).toInt());
        if (pid != QCoreApplication::applicationPid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            QFile::remove(folder + name);
    }
}
