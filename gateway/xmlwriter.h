#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// Writes the platform's answers: UTF-8, an XML declaration, no indentation, and the host comment the
// platform puts after the root element. Callers open and close elements in order; the writer only
// escapes text.
class XmlWriter {
public:
    XmlWriter() { Out = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"); }

    void Open(const char* name, const char* attributes = nullptr)
    {
        Out += '<';
        Out += name;
        if (attributes) {
            Out += ' ';
            Out += attributes;
        }
        Out += '>';
        Names.append(QByteArray(name));
    }
    void Close() { Out += "</" + Names.takeLast() + '>'; }
    void Element(const char* name, const QString& text)
    {
        Out += '<';
        Out += name;
        Out += '>';
        Out += Escape(text);
        Out += "</";
        Out += name;
        Out += '>';
    }
    // Closes what is still open and appends the host comment.
    QByteArray Finish(const char* hostComment = "top010.cm4")
    {
        while (!Names.isEmpty())
            Close();
        Out += "<!--";
        Out += hostComment;
        Out += "-->";
        return Out;
    }

    // Escapes the five markup characters and drops the control characters XML 1.0 cannot carry.
    static QByteArray Escape(const QString& text)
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
    QByteArray Out;
    QList<QByteArray> Names;
};
