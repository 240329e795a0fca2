#pragma once
#include <QString>
#include <stdexcept>

// An error whose message is meant for the user: the core and the readers raise it, the top-level
// event guard shows its text in an error box.
class TessalyError : public std::runtime_error {
public:
    explicit TessalyError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};
