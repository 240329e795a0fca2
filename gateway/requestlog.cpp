#include "gateway/requestlog.h"

#include <QJsonDocument>

bool RequestLog::Open(const QString& path, QString* error)
{
    if (path.isEmpty())
        return true;
    File.setFileName(path);
    // Appending keeps whatever the file held; a fresh run is told apart by its times.
    if (!File.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = QStringLiteral("cannot open log file %1: %2").arg(path, File.errorString());
        return false;
    }
    return true;
}

void RequestLog::Write(const QJsonObject& entry)
{
    std::lock_guard lock(Mutex);
    if (!File.isOpen())
        return;
    QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    line += '\n';
    File.write(line);
    File.flush();
}
