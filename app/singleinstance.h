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
        Taken,    // this process runs the folder
        HandedOn, // the client already on the folder was asked to come to the front
        Refused,  // the lock is held by a client that does not answer (another user's, or a hung one)
    };

    explicit SingleInstance(const AppFolders& folders, QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // The socket's name: the user and a digest of the canonical folder, so two users and two folders
    // never meet, while two spellings of one folder (a link, a trailing slash) do. A full path in the
    // user's runtime folder ($XDG_RUNTIME_DIR) where there is one.
    static QString serverName(const QString& appPath);
    // $XDG_RUNTIME_DIR when it is this user's own folder (rwx------); empty otherwise.
    static QString privateRuntimeFolder();
    QString lockPath() const { return m_lock.fileName(); }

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
