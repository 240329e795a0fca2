#pragma once
#include "store/itemmodel.h"

#include <QMenu>

class QAction;

// The item list's row menu: items like the keyword searched for, and the shop of the row the menu
// was opened on.
class ItemMenu : public QMenu {
    Q_OBJECT
public:
    explicit ItemMenu(QWidget* parent = nullptr);

    // Whether the row's menu offers the share password (the account's platform makes them).
    void setSharePasswordOffered(bool offered);
    // Opens the menu at globalPos for item. The similar items are offered only after a search.
    void showFor(const Item& item, bool afterSearch, const QPoint& globalPos);
    // The item the menu was last opened on.
    const Item& item() const { return m_item; }

Q_SIGNALS:
    void similarItemsRequested();
    // The shop's address as the answer gave it, a web address; its host is checked where it is opened.
    void shopRequested(const QString& address);
    // The item's link (its coupon's where it has one), a web address, to be shown as a QR code.
    void qrCodeRequested(const QString& address, const QString& title);
    void sharePasswordRequested(const Item& item);

private:
    Item m_item;
    bool m_afterSearch = false;
    QAction *m_similarItemsAction = nullptr, *m_similarItemsSeparator = nullptr, *m_goToShopAction = nullptr,
            *m_qrCodeAction = nullptr, *m_sharePasswordAction = nullptr;
};
