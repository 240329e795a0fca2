#include "gateway/requestlog.h"

#include <QJsonDocument>

bool RequestLog::open(const QString& path, QString* error)
{
    if (path.isEmpty())
        return true;
    m_file.setFileName(path);
    // Appending keeps whatever the file held; a fresh run is told apart by its times.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = QStringLiteral("cannot open log file %1: %2").arg(path, m_file.errorString());
        return false;
    }
    return true;
}

void RequestLog::write(const QJsonObject& entry)
{
    std::lock_guard lock(m_mutex);
    if (!m_file.isOpen())
        return;
    QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    line += '\n';
    m_file.write(line);
    m_file.flush();
}
