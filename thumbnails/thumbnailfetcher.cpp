#include "thumbnails/thumbnailfetcher.h"

#include "net/httpclient.h"
#include "thumbnails/pictureloader.h"

ThumbnailFetcher::ThumbnailFetcher(PictureLoader& loader, quint32 id, const ThumbnailCache* cache, ReadyFn ready,
                                   ReadyFn failed)
    : m_loader(loader), m_id(id), m_cache(cache), m_reports(std::make_shared<Reports>())
{
    m_reports->ready = std::move(ready);
    m_reports->failed = std::move(failed);
}

ThumbnailFetcher::~ThumbnailFetcher() = default;

void ThumbnailFetcher::enqueue(ThumbnailRequest request)
{
    Q_ASSERT(!m_started);
    if (!m_cache)
        return; // no cache folder to fill: nothing is fetched
    // Picture addresses arrive as the platform wrote them; blanks and non-ASCII letters are escaped for
    // the wire, while reserved characters and existing escapes pass unchanged.
    QByteArray url =
        thumbnailAddress(request.pictureUrl, request.sizeSuffix).toUtf8().toPercentEncoding("!#$%&'()*+,/:;=?@[]");
    QString host = HttpClient::hostOf(url);
    m_queue.push_back(Queued{std::move(request), std::move(url), std::move(host)});
}

void ThumbnailFetcher::start(Older older)
{
    if (m_started)
        return;
    m_started = true;
    m_loader.start(*this, older);
}

void ThumbnailFetcher::stop()
{
    m_loader.stop(*this);
}
