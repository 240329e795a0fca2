#pragma once
#include <QString>
#include <pugixml.hpp>

#include <string>
#include <string_view>

// The text of an element: every character data below it, in document order. The walk keeps no stack
// of its own and makes no recursive call, so an answer nested however deeply (a title holding tens of
// thousands of elements) costs time in proportion to its size and nothing more.
inline QString elementText(const pugi::xml_node& node)
{
    // Nearly every element of an answer holds one run of text or nothing: take it as it is, without
    // gathering it into a buffer first.
    const pugi::xml_node only = node.first_child();
    if (!only)
        return QString::fromUtf8("", 0); // empty, not null: a null text would be stored as NULL
    if (!only.next_sibling() && (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata))
        return QString::fromUtf8(only.value());
    std::string text;
    pugi::xml_node n = only;
    while (n) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            text += n.value();
        } else if (n.type() == pugi::node_element && n.first_child()) {
            n = n.first_child();
            continue;
        }
        // Up to the nearest ancestor below the element that has a next sibling, then on to that sibling.
        while (n && !n.next_sibling()) {
            n = n.parent();
            if (n == node)
                n = pugi::xml_node();
        }
        if (n)
            n = n.next_sibling();
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The platform's refusal in its own words: the "msg" of an error answer, with its "sub_msg" when it has
// one; empty for any other answer.
inline QString errorAnswerText(const pugi::xml_document& doc)
{
    const pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != "error_response")
        return {};
    QString text = elementText(root.child("msg"));
    if (const QString detail = elementText(root.child("sub_msg")); !detail.isEmpty())
        text += QStringLiteral(" (") + detail + u')';
    return text.isEmpty() ? QStringLiteral("code ") + elementText(root.child("code")) : text;
}
