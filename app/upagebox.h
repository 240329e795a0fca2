#pragma once
#include <QAbstractItemView>
#include <QComboBox>

// The page box reports the closing of its list, whether or not another entry was picked.
class TPageBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override
    {
        // Hiding the box (the window closing) also hides the list; only a list that was open closes up.
        const bool open = view() && view()->isVisible();
        QComboBox::hidePopup();
        if (open)
            Q_EMIT CloseUp();
    }
Q_SIGNALS:
    void CloseUp();
};
