#include "views/listnote.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

ListNote::ListNote(QAbstractItemView* view) : QObject(view), m_view(view)
{
    m_label = new QLabel(view->viewport());
    m_label->setObjectName(QStringLiteral("emptyListNote"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText); // the platform's own words are shown as they are
    m_label->setStyleSheet(QStringLiteral("color: #4c4c4c; background: transparent;"));
    m_label->hide();
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
    if (QAbstractItemModel* model = view->model()) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &ListNote::placeLabel);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ListNote::placeLabel);
        connect(model, &QAbstractItemModel::modelReset, this, &ListNote::placeLabel);
    }
}

void ListNote::setText(const QString& text)
{
    m_message = text;
    placeLabel();
}

void ListNote::placeLabel()
{
    if (!m_view || !m_label)
        return;
    const QAbstractItemModel* model = m_view->model();
    const bool empty = !model || model->rowCount() == 0;
    QWidget* viewport = m_view->viewport();
    m_label->setText(m_message);
    m_label->setGeometry(12, 0, std::max(0, viewport->width() - 24), std::min(viewport->height(), 160));
    m_label->setVisible(empty && !m_message.isEmpty());
}

bool ListNote::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the viewport also reports its own destruction, when the view around it is
    // already half gone and must not be touched.
    if (event->type() == QEvent::Resize && watched == m_viewport)
        placeLabel();
    return false;
}
