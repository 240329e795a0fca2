#pragma once
#include "store/records.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class PlatformClient;
class Settings;
struct PlatformResult;

// The marketplace's share passwords of the listed items: asked of the platform once per link (the
// platform gives the same link the same password), under the platform client's pacing, and handed
// over as the text a user pastes (shareText).
class SharePasswords : public QObject {
    Q_OBJECT
public:
    using CopyFn = std::function<void(const QString& text)>;
    // Until when the platform asked to be left alone (invalid: it did not).
    using WaitEndsFn = std::function<QDateTime()>;

    // copy receives the finished text (the window puts it on the clipboard); waitEnds tells the
    // platform's flow control as the list's requests met it.
    SharePasswords(PlatformClient& platform, const Settings& settings, CopyFn copy, WaitEndsFn waitEnds,
                   QObject* parent = nullptr);

    // Whether the platform the account speaks makes share passwords.
    bool available() const;
    // The item's text with the password of its link (the coupon's where it has one), at once when it
    // was asked for before, else when the platform answers; noted says how it went either way. While
    // the platform's flow control holds the list's requests back, the request waits its turn too and
    // goes by itself (the last item asked for).
    void copyFor(const Item& item);

Q_SIGNALS:
    // How a request goes, in words: asked, copied.
    void noted(const QString& text);
    // Why there is no password to copy: no link, the platform's refusal, the network's failure.
    void failed(const QString& text);

private:
    void finished(quint64 id, const PlatformResult& result);

    PlatformClient& m_platform;
    const Settings& m_settings;
    CopyFn m_copy;
    WaitEndsFn m_waitEnds;
    QTimer m_waitTimer;
    Item m_waiting;                      // asked for while the platform had asked to wait
    QHash<QString, QString> m_passwords; // by link
    QHash<quint64, Item> m_pending;      // by request
};
