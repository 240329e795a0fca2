#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The resource archive's entries, every picture drawn here at the size of the control it dresses.
struct SkinEntry {
    QString name; // as stored in the archive, extension included
    QByteArray data;
};

// The 82 stored names, in the order the archive holds them.
QStringList skinEntryNames();

// Draws every picture and adds the settings text as "config.ini": 82 entries in skinEntryNames()
// order. Throws TessalyError when no installed font has Chinese characters.
QList<SkinEntry> drawSkinEntries(const QByteArray& configIni);
