#include "views/ulistnote.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

TListNote::TListNote(QAbstractItemView* view) : QObject(view), View(view)
{
    Label = new QLabel(view->viewport());
    Label->setObjectName(QStringLiteral("emptyListNote"));
    Label->setAlignment(Qt::AlignCenter);
    Label->setWordWrap(true);
    Label->setTextFormat(Qt::PlainText); // the platform's own words are shown as they are
    Label->setStyleSheet(QStringLiteral("color: #4c4c4c; background: transparent;"));
    Label->hide();
    Viewport = view->viewport();
    Viewport->installEventFilter(this);
    if (QAbstractItemModel* model = view->model()) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &TListNote::Update);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TListNote::Update);
        connect(model, &QAbstractItemModel::modelReset, this, &TListNote::Update);
    }
}

void TListNote::SetText(const QString& text)
{
    Message = text;
    Update();
}

void TListNote::Update()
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

bool TListNote::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the viewport also reports its own destruction, when the view around it is
    // already half gone and must not be touched.
    if (event->type() == QEvent::Resize && watched == Viewport)
        Update();
    return false;
}
