/*
 * Builds the row menu once and refills its state for each opening. showFor copies the item into
 * the menu, enables the actions its links allow and pops the menu up; a chosen action then emits a
 * signal carrying data from that copy. The menu opens and copies nothing itself.
 */
#include "app/itemmenu.h"

#include "store/qrcode.h"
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
    addSeparator();
    m_sharePasswordAction = addAction(QStringLiteral("复制淘口令"));
    m_sharePasswordAction->setObjectName(QStringLiteral("sharePasswordAction"));
    m_sharePasswordAction->setVisible(false);
    m_qrCodeAction = addAction(QStringLiteral("手机扫码"));
    m_qrCodeAction->setObjectName(QStringLiteral("qrCodeAction"));
    connect(m_sharePasswordAction, &QAction::triggered, this, [this] { Q_EMIT sharePasswordRequested(m_item); });
    connect(m_similarItemsAction, &QAction::triggered, this, &ItemMenu::similarItemsRequested);
    // The link is tested here as well as in showFor, so an empty result from webAddress emits
    // nothing even if the action fires.
    connect(m_qrCodeAction, &QAction::triggered, this, [this] {
        if (!webAddress(m_item.clickUrl).isEmpty())
            Q_EMIT qrCodeRequested(m_item.clickUrl, m_item.title);
    });
    connect(m_goToShopAction, &QAction::triggered, this, [this] {
        if (!webAddress(m_item.shopClickUrl).isEmpty())
            Q_EMIT shopRequested(m_item.shopClickUrl);
    });
    // Runs inside popup, so showFor must store m_afterSearch first. The separator is hidden
    // together with the action above it.
    connect(this, &QMenu::aboutToShow, this, [this] {
        m_similarItemsAction->setVisible(m_afterSearch);
        m_similarItemsSeparator->setVisible(m_afterSearch);
    });
}

void ItemMenu::setSharePasswordOffered(bool offered)
{
    m_sharePasswordAction->setVisible(offered);
}

void ItemMenu::showFor(const Item& item, bool afterSearch, const QPoint& globalPos)
{
    m_item = item;
    m_afterSearch = afterSearch;
    // An answer without the seller leaves no shop to open.
    m_goToShopAction->setEnabled(!webAddress(m_item.shopClickUrl).isEmpty());
    const QUrl link = webAddress(m_item.clickUrl);
    // The limit is compared with the percent-encoded length, where one Chinese character takes
    // nine bytes in UTF-8, not with the shorter readable form.
    m_qrCodeAction->setEnabled(!link.isEmpty() && link.toEncoded().size() <= kQrCodeMostBytes);
    m_sharePasswordAction->setEnabled(!link.isEmpty());
    popup(globalPos);
}
