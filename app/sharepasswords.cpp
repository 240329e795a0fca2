/*
 * Turns a listed item's link into share text holding a password and passes it to the copy
 * callback. A request first looks for a remembered password, then for the same link already on its
 * way, then for a wait the platform imposed, and only then goes out. Answers are matched by
 * request id, remembered by link and copied. A wait parks one item, and a timer sends it through
 * the same checks again.
 */
#include "app/sharepasswords.h"

#include "api/platformclient.h"
#include "api/platformdialect.h"
#include "app/querycontroller.h"
#include "store/errors.h"
#include "store/settings.h"
#include "store/sharetext.h"
#include "store/webaddress.h"

#include <algorithm>

namespace {

// Links asked for in one session are few; a session that asks for many more starts over.
constexpr qsizetype kMostKept = 500;

} // namespace

SharePasswords::SharePasswords(PlatformClient& platform, const Settings& settings, CopyFn copy, WaitEndsFn waitEnds,
                               QObject* parent)
    : QObject(parent), m_platform(platform), m_settings(settings), m_copy(std::move(copy)),
      m_waitEnds(std::move(waitEnds))
{
    connect(&m_platform, &PlatformClient::finished, this, &SharePasswords::finished);
    m_waitTimer.setSingleShot(true);
    // The parked item is read when the timer fires, so a later one replaces an earlier one and
    // restarts the wait.
    connect(&m_waitTimer, &QTimer::timeout, this, [this] { copyFor(m_waiting); });
}

bool SharePasswords::available() const
{
    return !m_platform.dialect().sharePasswordMethod().isEmpty();
}

void SharePasswords::copyFor(const Item& item)
{
    // This encoded form is also the key of m_passwords; finished() must build it the same way or
    // remembered passwords are never found.
    const QString link = webAddress(item.clickUrl).toString(QUrl::FullyEncoded);
    if (link.isEmpty()) {
        Q_EMIT failed(QStringLiteral("这件宝贝没有可以分享的链接"));
        return;
    }
    // Comes before the wait check, so a remembered password is copied even during flow control.
    if (const auto known = m_passwords.constFind(link); known != m_passwords.cend()) {
        m_copy(shareText(item, known.value()));
        Q_EMIT noted(QStringLiteral("淘口令已复制，可以粘贴到聊天或手机淘宝里"));
        return;
    }
    for (const Item& waiting : std::as_const(m_pending)) {
        if (waiting.clickUrl == item.clickUrl)
            return; // asked already: the answer copies it
    }
    const QDateTime waitEnds = m_waitEnds ? m_waitEnds() : QDateTime();
    // With 1500 ms left the timer runs 1550 ms and the notice says 2 seconds; the extra 50 ms lets
    // the retry find the wait over.
    if (const qint64 ms = waitEnds.isValid() ? QDateTime::currentDateTimeUtc().msecsTo(waitEnds) : 0; ms > 0) {
        m_waiting = item;
        m_waitTimer.start(std::chrono::milliseconds(ms + 50));
        Q_EMIT noted(QStringLiteral("平台要求稍候，%1 秒后生成淘口令").arg((ms + 999) / 1000));
        return;
    }
    QByteArray query;
    try {
        query = m_platform.dialect().sharePasswordQuery(m_settings.platformAccount(), link);
    } catch (const TessalyError& e) {
        Q_EMIT failed(QStringLiteral("无法生成淘口令：") + QString::fromUtf8(e.what()));
        return;
    }
    if (query.isEmpty()) {
        Q_EMIT failed(QStringLiteral("这个平台不提供淘口令"));
        return;
    }
    m_pending.insert(m_platform.requestSharePassword(query), item);
    Q_EMIT noted(QStringLiteral("正在生成淘口令…"));
}

void SharePasswords::finished(quint64 id, const PlatformResult& result)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return; // not ours
    // Copied before the erase invalidates the iterator; with the entry gone, a failed link can be
    // asked for again.
    const Item item = it.value();
    m_pending.erase(it);
    switch (result.outcome) {
    case PlatformResult::Outcome::Rows: {
        if (m_passwords.size() >= kMostKept)
            m_passwords.clear();
        m_passwords.insert(webAddress(item.clickUrl).toString(QUrl::FullyEncoded), result.sharePassword);
        m_copy(shareText(item, result.sharePassword));
        Q_EMIT noted(QStringLiteral("淘口令已复制，可以粘贴到聊天或手机淘宝里"));
        return;
    }
    case PlatformResult::Outcome::NothingFound:
        Q_EMIT failed(QStringLiteral("平台没有为这个链接生成淘口令"));
        return;
    case PlatformResult::Outcome::Refused:
        if (result.refusal.kind == PlatformRefusal::Kind::FlowControl) {
            // Asked again by itself once the time the platform named has passed (a second where it
            // named none), within the longest wait the lists honour.
            const int seconds = int(std::clamp<qint64>(result.refusal.waitSeconds, 1, QueryController::kLongestWait));
            // A named wait of 0 becomes 1 second, 900 becomes 300; the retry then checks
            // m_waitEnds anew and may wait longer.
            m_waiting = item;
            m_waitTimer.start(std::chrono::seconds(seconds));
            Q_EMIT noted(QStringLiteral("平台要求稍候，%1 秒后生成淘口令").arg(seconds));
            return;
        }
        Q_EMIT failed(QStringLiteral("平台拒绝生成淘口令：") + result.refusal.text());
        return;
    case PlatformResult::Outcome::Failed:
        break;
    }
    Q_EMIT failed(QStringLiteral("无法生成淘口令：") + result.failure);
}
