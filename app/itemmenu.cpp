#include "app/itemmenu.h"

#include "store/webaddress.h"

#include <QAction>

ItemMenu::ItemMenu(QWidget* parent) : QMenu(parent)
{
    setObjectName(QStringLiteral("itemMenu"));
    m_similarItemsAction = addAction(QStringLiteral("相近商品"));
    m_similarItemsAction->setObjectName(QStringLiteral("similarItemsAction"));
    m_similarItemsSeparator = addSeparator();
    m_similarItemsSeparator->setObjectName(QStringLiteral("similarItemsSeparator"));
    m_goToShopAction = addAction(QStringLiteral("进入店铺"));
    m_goToShopAction->setObjectName(QStringLiteral("goToShopAction"));
    connect(m_similarItemsAction, &QAction::triggered, this, &ItemMenu::similarItemsRequested);
    connect(m_goToShopAction, &QAction::triggered, this, [this] {
        if (!webAddress(m_item.shopClickUrl).isEmpty())
            Q_EMIT shopRequested(m_item.shopClickUrl);
    });
    connect(this, &QMenu::aboutToShow, this, [this] {
        m_similarItemsAction->setVisible(m_afterSearch);
        m_similarItemsSeparator->setVisible(m_afterSearch);
    });
}

void ItemMenu::showFor(const Item& item, bool afterSearch, const QPoint& globalPos)
{
    m_item = item;
    m_afterSearch = afterSearch;
    // An answer without the seller leaves no shop to open.
    m_goToShopAction->setEnabled(!webAddress(m_item.shopClickUrl).isEmpty());
    popup(globalPos);
}
