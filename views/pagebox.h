#pragma once
#include <QAbstractItemView>
#include <QComboBox>

// The page box reports the closing of its list, whether or not another entry was picked.
class PageBox : public QComboBox {
    Q_OBJECT
public:
    explicit PageBox(QWidget* parent = nullptr) : QComboBox(parent)
    {
        // A short list beside the box, with a scroll bar, rather than one as tall as the screen.
        setMaxVisibleItems(8);
    }
    void hidePopup() override
    {
        // Hiding the box (the window closing) also hides the list; only a list that was open closes up.
        const bool open = view() && view()->isVisible();
        QComboBox::hidePopup();
        // The box takes the entry picked only after its list has closed (a click or Return first
        // closes the list, then selects): report the close once that is done, so the page read is
        // the one picked.
        if (open)
            QMetaObject::invokeMethod(this, &PageBox::closeUp, Qt::QueuedConnection);
    }
Q_SIGNALS:
    void closeUp();
};
