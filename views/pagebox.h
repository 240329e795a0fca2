#pragma once
#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QWheelEvent>

// The page box shows the page listed, always. A page is chosen only in its open list (a click on an
// entry, or Return), which QComboBox reports as activated, also when the entry is the page shown;
// closing the list without a choice (Escape, a click beside it) changes nothing. On the closed box
// the wheel does nothing and the arrow keys open the list, so that the box never moves to a page
// that nobody asked for.
class PageBox : public QComboBox {
    Q_OBJECT
public:
    explicit PageBox(QWidget* parent = nullptr) : QComboBox(parent)
    {
        // A short list beside the box, with a scroll bar, rather than one as tall as the screen.
        setMaxVisibleItems(8);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            if (event->modifiers() & Qt::AltModifier)
                break; // Alt+Up and Alt+Down open and close the list as in any drop-down
            showPopup();
            return;
        case Qt::Key_Space:
            break;
        default:
            // Typing on the closed box would move it to the page typed without listing it.
            if (!event->text().isEmpty() && event->text().front().isPrint()) {
                event->ignore();
                return;
            }
            break;
        }
        QComboBox::keyPressEvent(event);
    }
};
