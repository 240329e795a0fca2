#pragma once
#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractItemView;
class QLabel;
class GifAnimation;

// One line of text in the middle of an empty list that says why it is empty: no answer from the
// server, the platform's refusal, or nothing found. It shows only while the list has no rows, so a
// list with rows never carries it.
class ListNote : public QObject {
    Q_OBJECT
public:
    // The view and its model stay owned by the caller; the note's label lives on the view's viewport.
    explicit ListNote(QAbstractItemView* view);
    // Follows the rows of the view's model as it is now: a view given its model after the note was
    // made calls this, so the note comes back when the last row goes.
    void followModel();

    void setText(const QString& text);
    QString text() const { return m_message; }
    // A line at the foot of the list, over its rows too, for what the user just asked and did not get
    // (a link that was not opened); it goes with the next list, or an empty text.
    void setNotice(const QString& text);
    QString notice() const { return m_notice; }
    // A line under the text, apart from it: what the platform itself said, in its own words.
    void setDetail(const QString& detail);
    QString detail() const { return m_detail; }
    // Offers, under the text, a link that asks for the same list again (retryRequested).
    void setRetryOffered(bool offered);
    bool retryOffered() const { return m_retryOffered; }
    // Offers, under the text, a link that clears the filters that found nothing
    // (clearFiltersRequested).
    void setClearFiltersOffered(bool offered);
    // The animation shown above the text while the list loads (a GIF's bytes); none by default.
    void setLoadingPicture(const QByteArray& gif);
    // While a list loads the note shows the loading picture above its text.
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    void retryRequested();
    void clearFiltersRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeLabel();

    QPointer<QAbstractItemView> m_view;
    QPointer<QAbstractItemModel> m_model; // the model whose rows the note follows
    QObject* m_viewport = nullptr;        // compared only, never followed
    QPointer<QLabel> m_label;
    QPointer<QLabel> m_retryLink;
    QPointer<QLabel> m_clearFiltersLink;
    QPointer<QLabel> m_loadingLabel;
    QPointer<QLabel> m_noticeLabel;
    GifAnimation* m_loadingAnimation = nullptr; // the loading label's
    bool m_loading = false;
    QString m_message;
    QString m_notice;
    QString m_detail;
    bool m_retryOffered = false;
    bool m_clearFiltersOffered = false;
};
