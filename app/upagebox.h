#pragma once
#include <QComboBox>

// The page box reports the closing of its list, whether or not another entry was picked.
class TPageBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override
    {
        QComboBox::hidePopup();
        Q_EMIT CloseUp();
    }
Q_SIGNALS:
    void CloseUp();
};
