/*
 * Lays a note over the viewport of an item view: a sentence with a detail line, two links under
 * it, a loading picture above it and a notice at the foot. The setters only store what they are
 * given and end in placeLabel, which works out every text, place and visibility anew from the
 * stored state and the model's row count. That is why they may be called in any order. The model's
 * row and reset signals and the viewport's resize events lead to the same method, so the note
 * follows the list without polling.
 */
#include "views/listnote.h"

#include "views/gifanimation.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

ListNote::ListNote(QAbstractItemView* view) : QObject(view), m_view(view)
{
    // A child of the viewport, so the label is placed in the viewport's coordinates and is deleted
    // with it; the QPointer then turns null, which placeLabel tests for.
    m_label = new QLabel(view->viewport());
    m_label->setObjectName(QStringLiteral("emptyListNote"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText); // the platform's own words are shown as they are
    m_label->setStyleSheet(QStringLiteral("color: #4c4c4c; background: transparent;"));
    m_label->hide();
    // The links under the text, hidden until offered.
    const auto link = [this, view](const char* name, const QString& caption, void (ListNote::*signal)()) {
        // The target "go" is never opened: it only makes the caption a link. linkActivated passes
        // it on, and the signal connected here takes no argument, so it is dropped.
        auto* label = new QLabel(view->viewport());
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral("<a href=\"go\">") + caption + QStringLiteral("</a>"));
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label->setStyleSheet(QStringLiteral("background: transparent;"));
        label->hide();
        connect(label, &QLabel::linkActivated, this, signal);
        return label;
    };
    m_retryLink = link("retryLink", QStringLiteral("再试一次 (F5)"), &ListNote::retryRequested);
    m_clearFiltersLink = link("clearFiltersLink", QStringLiteral("清除筛选"), &ListNote::clearFiltersRequested);
    m_noticeLabel = new QLabel(view->viewport());
    m_noticeLabel->setObjectName(QStringLiteral("listNotice"));
    m_noticeLabel->setAlignment(Qt::AlignCenter);
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->setTextFormat(Qt::PlainText); // it may quote an address from the answer
    m_noticeLabel->setStyleSheet(
        QStringLiteral("color: #7a2e00; background: #fff4d6; border-top: 1px solid #e0c27a; padding: 3px;"));
    m_noticeLabel->hide();
    // Kept so that eventFilter can tell the viewport by comparing pointers, without asking the
    // view.
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
    // Last, because it ends in placeLabel, which needs the labels made above.
    followModel();
}

void ListNote::followModel()
{
    QAbstractItemModel* model = m_view ? m_view->model() : nullptr;
    // The model already followed is not connected a second time, or each of its signals would
    // place the note twice.
    if (model == m_model)
        return;
    // Cuts every connection from the old model to this object, the lambda's included, since it was
    // connected with this as its context.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &ListNote::placeLabel);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ListNote::placeLabel);
        connect(model, &QAbstractItemModel::modelReset, this, &ListNote::placeLabel);
        // A new list: what was said about the last one goes.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { setNotice(QString()); });
    }
    placeLabel();
}

void ListNote::setText(const QString& text)
{
    m_message = text;
    placeLabel();
}

void ListNote::setNotice(const QString& text)
{
    m_notice = text;
    placeLabel();
}

void ListNote::setDetail(const QString& detail)
{
    m_detail = detail;
    placeLabel();
}

void ListNote::setRetryOffered(bool offered)
{
    m_retryOffered = offered;
    placeLabel();
}

void ListNote::setClearFiltersOffered(bool offered)
{
    m_clearFiltersOffered = offered;
    placeLabel();
}

void ListNote::setLoadingPicture(const QByteArray& gif)
{
    // The first picture stays: a later call changes nothing.
    if (!m_view || m_loadingLabel)
        return;
    m_loadingLabel = new QLabel(m_view->viewport());
    m_loadingLabel->setObjectName(QStringLiteral("loadingPicture"));
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    m_loadingLabel->hide();
    m_loadingAnimation = new GifAnimation(gif, m_loadingLabel);
    // setLoading may have come before the picture, so the animation may have to start at once.
    placeLabel();
}

void ListNote::setLoading(bool loading)
{
    m_loading = loading;
    placeLabel();
}

void ListNote::placeLabel()
{
    if (!m_view || !m_label)
        return;
    const QAbstractItemModel* model = m_view->model();
    // A view without a model counts as empty, so the note can show before the list has one.
    const bool empty = !model || model->rowCount() == 0;
    QWidget* viewport = m_view->viewport();
    // The detail goes on a line of its own under the sentence, never inside it.
    m_label->setText(m_detail.isEmpty() || m_message.isEmpty() ? m_message : m_message + u'\n' + m_detail);
    // The label keeps 12 pixels free at each side and is at most 160 high, which holds the text
    // near the top of a tall list. A viewport of 600 x 400 gives a label 576 wide and 160 high,
    // its text centred at 80.
    m_label->setGeometry(12, 0, std::max(0, viewport->width() - 24), std::min(viewport->height(), 160));
    const bool noteShown = empty && !m_message.isEmpty();
    m_label->setVisible(noteShown);
    // Loading alone is enough for the picture: it shows over an empty list even when there is no
    // sentence.
    const bool loadingShown = m_loadingLabel && empty && m_loading;
    // Laid out only where something is placed by it: the links' rich text costs a document layout.
    const int textHeight = noteShown || loadingShown ? std::max(m_label->heightForWidth(m_label->width()), 0) : 0;
    if (m_retryLink) {
        // Just under the text, which sits in the middle of the label.
        const int top = m_label->height() / 2 + textHeight / 2 + 4;
        const bool retryShown = noteShown && m_retryOffered;
        if (retryShown)
            m_retryLink->setGeometry(12, top, m_label->width(), m_retryLink->sizeHint().height());
        m_retryLink->setVisible(retryShown);
        // Under the retry link where both are offered.
        if (noteShown && m_clearFiltersOffered) {
            // bottom() is the link's last pixel row, not the one after it: a retry link at 104
            // that is 16 high ends at 119, so this link starts at 123.
            const int linkTop = retryShown ? m_retryLink->geometry().bottom() + 4 : top;
            m_clearFiltersLink->setGeometry(12, linkTop, m_label->width(), m_clearFiltersLink->sizeHint().height());
        }
        m_clearFiltersLink->setVisible(noteShown && m_clearFiltersOffered);
    }
    if (m_noticeLabel) {
        m_noticeLabel->setText(m_notice);
        const int width = std::max(0, viewport->width());
        // The height depends on the width because the text wraps, so a narrower list gives the
        // notice more lines and a higher top edge.
        const int height = m_noticeLabel->heightForWidth(width);
        m_noticeLabel->setGeometry(0, std::max(0, viewport->height() - height), width, height);
        m_noticeLabel->setVisible(!m_notice.isEmpty());
        // The notice may overlap the other labels in a low viewport, and being raised it stays
        // readable above them.
        m_noticeLabel->raise();
    }
    if (m_loadingLabel) {
        // Just above the text.
        if (loadingShown) {
            m_loadingAnimation->start();
            const int pictureHeight = m_loadingAnimation->frameSize().height();
            // The mirror of the links' place: for the same text of 40 and a picture 32 high, 80 -
            // 20 - 4 - 32 = 24. A picture too tall for the room above the text is held at the top
            // edge.
            const int top = m_label->height() / 2 - textHeight / 2 - 4 - pictureHeight;
            m_loadingLabel->setGeometry(12, std::max(top, 0), m_label->width(), pictureHeight);
        } else {
            // Stopped whenever the picture is hidden, so no frames are played behind a filled
            // list.
            m_loadingAnimation->stop();
        }
        m_loadingLabel->setVisible(loadingShown);
    }
}

bool ListNote::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the viewport also reports its own destruction, when the view around it is
    // already half gone and must not be touched.
    if (event->type() == QEvent::Resize && watched == m_viewport)
        placeLabel();
    // False lets the viewport handle the event itself as well: the filter only listens.
    return false;
}
