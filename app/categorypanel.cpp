/*
 * Stacks a favourites button, a header picture and the category view in one fixed-width column,
 * and passes clicks on as its own signals without running a query itself. The loading animation
 * exists only once setLoadingPicture has been given a GIF; showLoading works before that, but then
 * only shows or hides the panel.
 */
#include "app/categorypanel.h"

#include "app/panelparts.h"
#include "skin/zipfile.h"
#include "views/categoryview.h"
#include "views/gifanimation.h"
#include "views/listnote.h"
#include "views/picturebutton.h"

#include <QLabel>

CategoryPanel::CategoryPanel(QWidget* parent) : QFrame(parent)
{
    dressAsSkinnedPanel(this, "categoryPanel");
    m_favoritesButton = new PictureButton(this);
    m_favoritesButton->setObjectName(QStringLiteral("favoritesButton"));
    m_favoritesButton->setText(QStringLiteral("我的收藏"));
    m_favoritesButton->setGeometry(3, 2, 199, 36);
    m_headerPicture = new QLabel(this);
    m_view = new CategoryView(this);
    m_view->setObjectName(QStringLiteral("categoryView"));
    m_view->setFrameShape(QFrame::NoFrame);
    // Made after the view, so as a later sibling it is drawn over the view's top rows, where
    // resizeEvent puts it.
    m_loadingPanel = plainPanel(this, "loadingPanel");
    m_loadingPanel->setVisible(false);
    m_loadingPicture = new QLabel(m_loadingPanel);
    m_loadingPicture->setGeometry(0, 0, 197, 47);
    m_note = new ListNote(m_view);

    connect(m_favoritesButton, &QAbstractButton::clicked, this, &CategoryPanel::favoritesRequested);
    connect(m_view, &CategoryView::listRequested, this, &CategoryPanel::categoryRequested);
}

void CategoryPanel::setModel(QAbstractItemModel* model)
{
    m_view->setModel(model);
    m_note->followModel();
}

void CategoryPanel::dress(ZipFile& archive)
{
    QImage picture;
    // A picture that fails to load leaves the earlier header in place.
    if (archive.loadJpeg(QStringLiteral("shopclass"), picture))
        m_headerPicture->setPixmap(QPixmap::fromImage(picture));
    m_favoritesButton->setStatePictures(archive, QStringLiteral("B_sc"));
    m_view->loadParentMark(archive);
}

void CategoryPanel::setLoadingPicture(const QByteArray& gif)
{
    // Read before the delete, so a picture swapped during loading goes on playing.
    const bool playing = m_loadingAnimation && m_loadingAnimation->isRunning();
    delete m_loadingAnimation;
    m_loadingAnimation = new GifAnimation(gif, m_loadingPicture);
    if (playing)
        m_loadingAnimation->start();
}

void CategoryPanel::showLoading(bool loading)
{
    m_loadingPanel->setVisible(loading);
    if (!m_loadingAnimation)
        return;
    if (loading)
        m_loadingAnimation->start();
    else
        m_loadingAnimation->stop();
}

void CategoryPanel::setNote(const QString& text)
{
    m_note->setText(text);
    m_view->viewport()->setToolTip(text);
}

void CategoryPanel::clearChoice()
{
    // Clearing the selection leaves the current index set, so that is reset separately.
    m_view->clearSelection();
    m_view->setCurrentIndex(QModelIndex());
}

void CategoryPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    m_headerPicture->setGeometry(1, 40, 203, 24);
    // At height 500 the view is 435 tall and ends at 498, leaving one pixel row free below.
    m_view->setGeometry(2, 64, 202, height() - 65);
    m_loadingPanel->setGeometry(2, 64, 197, 47);
}
