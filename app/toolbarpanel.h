#pragma once
#include <QWidget>

#include <utility>
#include <vector>

class PictureButton;
class QLabel;
class WindowActions;
class ZipFile;

// The tool bar under the menu bar: the skin's strip with a picture button for each command of the
// window's table that has one, placed where the table says. A button is a front for its command's
// action: a click triggers it.
class ToolBarPanel : public QWidget {
    Q_OBJECT
public:
    ToolBarPanel(const WindowActions& actions, QWidget* parent = nullptr);

    // Dresses the strip and the buttons in the skin's pictures.
    void dress(ZipFile& archive);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_picture = nullptr;
    std::vector<std::pair<PictureButton*, QString>> m_buttons; // each with its pictures' base name
};
