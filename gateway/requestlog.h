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
    bool Open(const QString& path, QString* error);
    void Write(const QJsonObject& entry);
    bool IsOpen() const { return File.isOpen(); }

private:
    std::mutex Mutex;
    QFile File;
};
