#pragma once
#include <QList>
#include <QString>

#include <functional>
#include <utility>

// Files of one folder replaced together, so that a reader finds all of them old or all of them new,
// even when the writer is killed part way: data/site.ini holds the password of data/skin.isn and the
// key of the values stored in it, and one without the other leaves a folder that cannot start.
//
// Each file is written in full under a temporary name beside its final one. Once all are written, a
// journal naming them is moved into place (one rename, so it is there whole or not at all); then
// each file is renamed over its old one, and the journal is removed. Whoever next reads the folder's
// settings calls finish(): a journal found there means every file it names was written in full, so
// the renames it lists are carried out; temporary files without a journal belong to a change that
// never came that far, and are removed, which leaves the old files as they were.
class FolderChange {
public:
    // folder: where every file of the change is, and the journal; it ends with a slash.
    explicit FolderChange(const QString& folder);
    // Removes the temporary files of a change that was not committed.
    ~FolderChange();
    FolderChange(const FolderChange&) = delete;
    FolderChange& operator=(const FolderChange&) = delete;

    // The temporary file for the file named fileName in the folder, made empty and rw------- (the
    // folder's secrets are in these files). Throws TessalyError when it cannot be made.
    QString add(const QString& fileName);
    // Writes data in full to the temporary file of fileName. Throws TessalyError on failure.
    void write(const QString& fileName, const QByteArray& data);

    // Writes the journal, then moves every file into place and removes the journal. afterRename, when
    // given, is called once the journal is in place (with 0) and after each file is moved, with the
    // number moved so far. Throws TessalyError when
    // the journal cannot be written (nothing has changed then) or a rename fails (the next finish()
    // completes the change).
    void commit(const std::function<void(int renamed)>& afterRename = {});

    // Completes a change of folder that was stopped after its journal was written, and removes what a
    // change stopped before that left behind. Throws TessalyError when a journal is there and the
    // change cannot be completed.
    static void finish(const QString& folder);

    static QString journalName() { return QStringLiteral("folder-change"); }

private:
    QString m_folder;
    // Temporary and final file names, in the folder.
    QList<std::pair<QString, QString>> m_files;
};
