#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// Writes the platform's answers: UTF-8, an XML declaration, no indentation, and the host comment the
// platform puts after the root element. Callers open and close elements in order; the writer only
// escapes text.
class XmlWriter {
public:
    XmlWriter() { m_out = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"); }

    void open(const char* name, const char* attributes = nullptr)
    {
        m_out += '<';
        m_out += name;
        if (attributes) {
            m_out += ' ';
            m_out += attributes;
        }
        m_out += '>';
        m_names.append(QByteArray(name));
    }
    void close() { m_out += "</" + m_names.takeLast() + '>'; }
    void element(const char* name, const QString& text)
    {
        m_out += '<';
        m_out += name;
        m_out += '>';
        m_out += escape(text);
        m_out += "</";
        m_out += name;
        m_out += '>';
    }
    // Closes what is still open and appends the host comment.
    QByteArray finish(const char* hostComment = "top010.cm4")
    {
        while (!m_names.isEmpty())
            close();
        m_out += "<!--";
        m_out += hostComment;
        m_out += "-->";
        return m_out;
    }

    // Escapes the five markup characters and drops the control characters XML 1.0 cannot carry.
    static QByteArray escape(const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        QByteArray out;
        out.reserve(utf8.size() + 16);
        for (const char c : utf8) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    break;
                out += c;
            }
        }
        return out;
    }

private:
    QByteArray m_out;
    QList<QByteArray> m_names;
};
