#pragma once
#include <QFile>
#include <QJsonObject>
#include <QString>

#include <mutex>

// The request log: one JSON object a line, flushed line by line so that a test reading the file
// after its answer arrived sees the request.
class RequestLog {
public:
    // An empty path keeps no log. Returns false with a message when the file cannot be opened.
    bool open(const QString& path, QString* error);
    void write(const QJsonObject& entry);
    bool isOpen() const { return m_file.isOpen(); }

private:
    std::mutex m_mutex;
    QFile m_file;
};
