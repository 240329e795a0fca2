#pragma once
#include <QString>
#include <pugixml.hpp>

// The text of an element: every character data below it, in document order.
inline QString ElementText(const pugi::xml_node& node)
{
    std::string text;
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
        else if (n.type() == pugi::node_element)
            text += ElementText(n).toStdString();
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
