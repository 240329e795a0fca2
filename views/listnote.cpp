#include "views/listnote.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

ListNote::ListNote(QAbstractItemView* view) : QObject(view), View(view)
{
    Label = new QLabel(view->viewport());
    Label->setObjectName(QStringLiteral("emptyListNote"));
    Label->setAlignment(Qt::AlignCenter);
    Label->setWordWrap(true);
    Label->setTextFormat(Qt::PlainText); // the platform's own words are shown as they are
    Label->setStyleSheet(QStringLiteral("color: #4c4c4c; background: transparent;"));
    Label->hide();
    view->viewport()->installEventFilter(this);
    if (QAbstractItemModel* model = view->model()) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &ListNote::Update);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ListNote::Update);
        connect(model, &QAbstractItemModel::modelReset, this, &ListNote::Update);
    }
}

void ListNote::SetText(const QString& text)
{
    Message = text;
    Update();
}

void ListNote::Update()
{
    if (!View || !Label)
        return;
    const QAbstractItemModel* model = View->model();
    const bool empty = !model || model->rowCount() == 0;
    QWidget* viewport = View->viewport();
    Label->setText(Message);
    Label->setGeometry(12, 0, std::max(0, viewport->width() - 24), std::min(viewport->height(), 160));
    Label->setVisible(empty && !Message.isEmpty());
}

bool ListNote::eventFilter(QObject* watched, QEvent* event)
{
    if (View && watched == View->viewport() && event->type() == QEvent::Resize)
        Update();
    return false;
}
