#pragma once
#include "store/appfolders.h"

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// One client per app folder. The first start on a folder holds a lock file in the folder's written half
// and listens on a local socket named after that half; a later start on that folder finds the lock
// taken, asks the holder through the socket to come to the front and stops.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Taken,      // this process runs the folder
        HandedOn,   // the client already on the folder was asked to come to the front
        Refused,    // the lock is held by a client that does not answer (another user's, or a hung one)
        Unwritable, // the lock could not be written (a full disk, a read-only folder): see lockError()
    };

    explicit SingleInstance(const AppFolders& folders, QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // The socket's name: the user and a digest of the canonical folder, so two users and two folders
    // never meet, while two spellings of one folder (a link, a trailing slash) do; a full path in
    // socketFolder(). Empty when there is no such folder: then there is no hand-over.
    static QString serverName(const QString& appPath);
    // Where the socket is: a folder only this user may enter, since whoever listens first on its name
    // receives the next start's hand-over. The user's runtime folder where there is one, else
    // "tessaly-sockets" in the user's cache folder, made rwx------; a folder of that name that is
    // another user's, open to others or a link is not used. Empty when there is none.
    static QString socketFolder();
    // $XDG_RUNTIME_DIR when it is this user's own folder (rwx------); empty otherwise.
    static QString privateRuntimeFolder();
    QString lockPath() const { return m_lock.fileName(); }
    // Why the lock could not be written, for Claim::Unwritable.
    QString lockError() const;

Q_SIGNALS:
    // A later start on this folder asked for the window.
    void raiseRequested();

private:
    bool listen();
    bool handOn() const;

    QString m_serverName;
    QLockFile m_lock;
    bool m_perUser = false;
    QLocalServer* m_server = nullptr;
};
