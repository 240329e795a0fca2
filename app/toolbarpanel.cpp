/*
 * Builds the tool bar from the window's command table and wires each button's click to its
 * command's action. The constructor makes the strip label before the buttons, so the buttons lie
 * above it, and keeps each button with its pictures' base name. dress() walks that list to load
 * the pictures, and resizeEvent() keeps the strip as large as the panel.
 */
#include "app/toolbarpanel.h"

#include "app/windowactions.h"
#include "skin/zipfile.h"
#include "views/picturebutton.h"

#include <QAction>
#include <QLabel>

#include <algorithm>

ToolBarPanel::ToolBarPanel(const WindowActions& actions, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toolBarPanel"));
    m_picture = new QLabel(this);
    m_picture->setScaledContents(true);

    // Made from left to right, the order in which assistive technology reads them.
    const std::vector<WindowCommand>& commands = windowCommands();
    // Indices into the table rather than copies of rows, because actions.action(i) counts in table
    // order. exitAction has index 0 and x 583, so it is sorted last and still triggers action 0.
    std::vector<std::size_t> withButton;
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (commands[i].button.name)
            withButton.push_back(i);
    std::sort(withButton.begin(), withButton.end(),
              [&commands](std::size_t a, std::size_t b) { return commands[a].button.x < commands[b].button.x; });
    for (const std::size_t i : withButton) {
        const ToolBarButton& place = commands[i].button;
        auto* button = new PictureButton(this);
        button->setObjectName(QString::fromLatin1(place.name));
        button->setText(QString::fromUtf8(place.caption));
        button->setGeometry(place.x, 2, 65, 60);
        connect(button, &QAbstractButton::clicked, actions.action(i), &QAction::trigger);
        m_buttons.emplace_back(button, QString::fromLatin1(place.picture));
    }
}

void ToolBarPanel::dress(ZipFile& archive)
{
    QImage strip;
    // When the strip does not load, the label keeps what it showed before.
    if (archive.loadBitmap(QStringLiteral("img_clienttop"), strip))
        m_picture->setPixmap(QPixmap::fromImage(strip));
    for (const auto& [button, picture] : m_buttons)
        button->setStatePictures(archive, picture);
}

void ToolBarPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_picture->setGeometry(rect());
}
